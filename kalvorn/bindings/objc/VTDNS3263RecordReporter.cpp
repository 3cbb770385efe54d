#include "kalvorn/VTDNS3263RecordReporter.h"

#include "base/dns/DNSDelegator.h"
#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/internal/DNSReporting.h"

std::shared_ptr<VTDNS3263RecordReporter> VTDNS3263RecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNS3263RecordReporter>(new VTDNS3263RecordReporter(token));
}

void VTDNS3263RecordReporter::report3263Records(const std::vector<std::shared_ptr<VTDNSTransportAddress>>& records, bool error) const
{
    const auto delegator = vantorkit::CDNSDelegator::FromToken(token());
    if (!delegator) {
        return;
    }
    std::vector<vantorkit::CTransportAddress> native;
    native.reserve(records.size());
    for (const auto& record : records) {
        if (record) {
            native.push_back(vantorkit::objc::NativeTransportAddress(*record));
        }
    }
    delegator->Report3263Addrs(vantorkit::objc::RequestHandleOf(*this), error ? -1 : 0, std::move(native));
}

std::string VTDNS3263RecordReporter::description() const { return vantorkit::objc::VTPropertyListDescription(*this, {}); }
