/*
 * Passes a host's A records to the native DNS delegator found by the reporter's token.
 */
#include "kalvorn/VTDNSARecordReporter.h"

#include "base/dns/DNSDelegator.h"
#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/internal/DNSReporting.h"

std::shared_ptr<VTDNSARecordReporter> VTDNSARecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNSARecordReporter>(new VTDNSARecordReporter(token));
}

void VTDNSARecordReporter::reportARecords(const std::vector<std::string>& records, bool error) const
{
    const auto delegator = vantorkit::CDNSDelegator::FromToken(token());
    // With no delegator for the token the report is dropped without a word to the host.
    if (!delegator) {
        return;
    }
    // The error flag becomes the status -1, or 0 for success; the records are passed along in both
    // cases.
    delegator->ReportARecs(vantorkit::objc::RequestHandleOf(*this), error ? -1 : 0, records);
}

std::string VTDNSARecordReporter::description() const
{
    return vantorkit::objc::VTPropertyListDescription(*this, {});
}
