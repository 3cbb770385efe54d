/*
 * Passes a host's SRV records to the native DNS delegator, using the shared ReportToDelegator
 * helper.
 */
#include "kalvorn/VTDNSSRVRecordReporter.h"

#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/internal/DNSReporting.h"

std::shared_ptr<VTDNSSRVRecordReporter> VTDNSSRVRecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNSSRVRecordReporter>(new VTDNSSRVRecordReporter(token));
}

void VTDNSSRVRecordReporter::reportSRVRecords(const std::vector<std::shared_ptr<VTSRVRecord>>& records,
                                              bool error) const
{
    // NativeSRVRecord and ReportSRVRecs belong together: the first makes the native records that
    // the second takes, so neither can be swapped alone.
    vantorkit::objc::ReportToDelegator(*this, records, error, &vantorkit::objc::NativeSRVRecord,
                                       &vantorkit::CDNSDelegator::ReportSRVRecs);
}

std::string VTDNSSRVRecordReporter::description() const
{
    return vantorkit::objc::VTPropertyListDescription(*this, {});
}
