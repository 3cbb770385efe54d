#include "kalvorn/VTDNSNAPTRRecordReporter.h"

#include "base/dns/DNSDelegator.h"
#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/internal/DNSReporting.h"

std::shared_ptr<VTDNSNAPTRRecordReporter> VTDNSNAPTRRecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNSNAPTRRecordReporter>(new VTDNSNAPTRRecordReporter(token));
}

void VTDNSNAPTRRecordReporter::reportNAPTRRecords(const std::vector<std::shared_ptr<VTNAPTRRecord>>& records, bool error) const
{
    const auto delegator = vantorkit::CDNSDelegator::FromToken(token());
    if (!delegator) {
        return;
    }
    std::vector<vantorkit::CNAPTRRecord> native;
    native.reserve(records.size());
    for (const auto& record : records) {
        if (record) {
            native.push_back(vantorkit::objc::NativeNAPTRRecord(*record));
        }
    }
    delegator->ReportNAPTRRecs(vantorkit::objc::RequestHandleOf(*this), error ? -1 : 0, std::move(native));
}

std::string VTDNSNAPTRRecordReporter::description() const { return vantorkit::objc::VTPropertyListDescription(*this, {}); }
