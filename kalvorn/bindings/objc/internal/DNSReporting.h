// What the DNS reporters share: the request handle a reporter stands for, and the
// host's record values as native records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/TransportAddress.h"
#include "base/dns/DNSDelegator.h"
#include "base/dns/DNSRecords.h"
#include "kalvorn/VTDNSRecordReporter.h"

class VTDNSTransportAddress;
class VTNAPTRRecord;
class VTSRVRecord;

namespace vantorkit::objc {

// The reporter's identity, the handle of the request it answers.
std::uint64_t RequestHandleOf(const VTDNSRecordReporter& reporter);

// Transport 1 TLS, 2 TCP, 3 and above UDP, 0 as 3; the numbers cut to 32 bits.
CNAPTRRecord NativeNAPTRRecord(const VTNAPTRRecord& record);
CSRVRecord NativeSRVRecord(const VTSRVRecord& record);
// The low 16 bits of the port; transport 0 UDP, 1 TCP, any other TLS; the family from
// the address text (the default address when it is none).
CTransportAddress NativeTransportAddress(const VTDNSTransportAddress& address);

// Gives the host's values, converted in their order (nil ones skipped), to the delegator
// the reporter's token names, when it lives, with the reporter's handle and error code -1
// when error is true (else 0).
template <class Value, class Native>
void ReportToDelegator(const VTDNSRecordReporter& reporter, const std::vector<std::shared_ptr<Value>>& values,
                       bool error, Native (*convert)(const Value&),
                       void (CDNSDelegator::*report)(std::uint64_t, int, std::vector<Native>))
{
    const std::shared_ptr<CDNSDelegator> delegator = CDNSDelegator::FromToken(reporter.token());
    if (!delegator) {
        return;
    }
    std::vector<Native> natives;
    natives.reserve(values.size());
    for (const std::shared_ptr<Value>& value : values) {
        if (value) {
            natives.push_back(convert(*value));
        }
    }
    ((*delegator).*report)(RequestHandleOf(reporter), error ? -1 : 0, std::move(natives));
}

}  // namespace vantorkit::objc
