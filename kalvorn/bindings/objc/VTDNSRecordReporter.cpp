#include "kalvorn/VTDNSRecordReporter.h"

#include "bindings/objc/VTUtilities.h"

std::shared_ptr<VTDNSRecordReporter> VTDNSRecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNSRecordReporter>(new VTDNSRecordReporter(token));
}

std::string VTDNSRecordReporter::description() const
{
    return vantorkit::objc::VTPropertyListDescription(*this, {{"token", m_ullToken}});
}
