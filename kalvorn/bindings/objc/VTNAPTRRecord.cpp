#include "kalvorn/VTNAPTRRecord.h"

#include "bindings/objc/VTUtilities.h"

std::shared_ptr<VTNAPTRRecord> VTNAPTRRecord::initWithTarget(std::string target, std::uint64_t transport,
                                                             std::uint64_t order, std::uint64_t preference)
{
    std::shared_ptr<VTNAPTRRecord> record(new VTNAPTRRecord());
    record->m_sTarget = std::move(target);
    record->m_ullTransport = transport;
    record->m_ullOrder = order;
    record->m_ullPreference = preference;
    return record;
}

std::string VTNAPTRRecord::description() const
{
    return vantorkit::objc::VTPropertyListDescription(*this, {{"target", m_sTarget},
                                                              {"transport", m_ullTransport},
                                                              {"order", m_ullOrder},
                                                              {"preference", m_ullPreference}});
}
