/*
 * Holds one NAPTR record of a DNS answer: initWithTarget fills it, the getters read it, and
 * description() renders it as text for people to read.
 */
#include "bindings/objc/VTNAPTRRecordImpl.h"

#include "bindings/objc/VTUtilities.h"

VTNAPTRRecord::VTNAPTRRecord() : m_pImpl(std::make_unique<Impl>()) {}
VTNAPTRRecord::~VTNAPTRRecord() = default;

std::shared_ptr<VTNAPTRRecord> VTNAPTRRecord::initWithTarget(std::string target, std::uint64_t transport,
                                                             std::uint64_t order, std::uint64_t preference)
{
    // The numbers are kept in 64 bits as given, without a check, although DNS itself carries order
    // and preference in 16 bits each.
    std::shared_ptr<VTNAPTRRecord> record(new VTNAPTRRecord());
    Impl& impl = *record->m_pImpl;
    impl.m_sTarget = std::move(target);
    impl.m_ullTransport = transport;
    impl.m_ullOrder = order;
    impl.m_ullPreference = preference;
    return record;
}

std::string VTNAPTRRecord::description() const
{
    // The pairs are listed by hand, so a new field appears in the text only when it is added here
    // too. The names match the getters.
    return vantorkit::objc::VTPropertyListDescription(*this, {{"target", m_pImpl->m_sTarget},
                                                              {"transport", m_pImpl->m_ullTransport},
                                                              {"order", m_pImpl->m_ullOrder},
                                                              {"preference", m_pImpl->m_ullPreference}});
}

const std::string& VTNAPTRRecord::target() const { return m_pImpl->m_sTarget; }
std::uint64_t VTNAPTRRecord::transport() const { return m_pImpl->m_ullTransport; }
std::uint64_t VTNAPTRRecord::order() const { return m_pImpl->m_ullOrder; }
std::uint64_t VTNAPTRRecord::preference() const { return m_pImpl->m_ullPreference; }
