/*
 * Passes the transport addresses a host has resolved to the native DNS delegator, using the shared
 * ReportToDelegator helper.
 */
#include "kalvorn/VTDNS3263RecordReporter.h"

#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/internal/DNSReporting.h"

std::shared_ptr<VTDNS3263RecordReporter> VTDNS3263RecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNS3263RecordReporter>(new VTDNS3263RecordReporter(token));
}

void VTDNS3263RecordReporter::report3263Records(const std::vector<std::shared_ptr<VTDNSTransportAddress>>& records,
                                                bool error) const
{
    // The helper gets two functions: one that converts an address to its native form and the
    // delegator method that receives the result, so the two must agree on the record type.
    vantorkit::objc::ReportToDelegator(*this, records, error, &vantorkit::objc::NativeTransportAddress,
                                       &vantorkit::CDNSDelegator::Report3263Addrs);
}

std::string VTDNS3263RecordReporter::description() const
{
    return vantorkit::objc::VTPropertyListDescription(*this, {});
}
