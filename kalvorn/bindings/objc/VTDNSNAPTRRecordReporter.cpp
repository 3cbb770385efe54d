/*
 * Passes a host's NAPTR records to the native DNS delegator, using the shared ReportToDelegator
 * helper.
 */
#include "kalvorn/VTDNSNAPTRRecordReporter.h"

#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/internal/DNSReporting.h"

std::shared_ptr<VTDNSNAPTRRecordReporter> VTDNSNAPTRRecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNSNAPTRRecordReporter>(new VTDNSNAPTRRecordReporter(token));
}

void VTDNSNAPTRRecordReporter::reportNAPTRRecords(const std::vector<std::shared_ptr<VTNAPTRRecord>>& records,
                                                  bool error) const
{
    // NativeNAPTRRecord converts the records and ReportNAPTRRecs receives them; a change to the
    // native record type has to be made in both, or the call no longer fits.
    vantorkit::objc::ReportToDelegator(*this, records, error, &vantorkit::objc::NativeNAPTRRecord,
                                       &vantorkit::CDNSDelegator::ReportNAPTRRecs);
}

std::string VTDNSNAPTRRecordReporter::description() const
{
    return vantorkit::objc::VTPropertyListDescription(*this, {});
}
