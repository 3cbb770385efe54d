#include "kalvorn/VTDNSSRVRecordReporter.h"

#include "base/dns/DNSDelegator.h"
#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/internal/DNSReporting.h"

std::shared_ptr<VTDNSSRVRecordReporter> VTDNSSRVRecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNSSRVRecordReporter>(new VTDNSSRVRecordReporter(token));
}

void VTDNSSRVRecordReporter::reportSRVRecords(const std::vector<std::shared_ptr<VTSRVRecord>>& records, bool error) const
{
    const auto delegator = vantorkit::CDNSDelegator::FromToken(token());
    if (!delegator) {
        return;
    }
    std::vector<vantorkit::CSRVRecord> native;
    native.reserve(records.size());
    for (const auto& record : records) {
        if (record) {
            native.push_back(vantorkit::objc::NativeSRVRecord(*record));
        }
    }
    delegator->ReportSRVRecs(vantorkit::objc::RequestHandleOf(*this), error ? -1 : 0, std::move(native));
}

std::string VTDNSSRVRecordReporter::description() const { return vantorkit::objc::VTPropertyListDescription(*this, {}); }
