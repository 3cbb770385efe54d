/*
 * Converts the host's DNS records and addresses to native values, and derives a reporter's request
 * handle. The converters keep no state and share one shape, which lets ReportToDelegator take them
 * as its convert argument.
 */
#include "bindings/objc/internal/DNSReporting.h"

#include "kalvorn/VTDNSRecordReporter.h"
#include "kalvorn/VTDNSTransportAddress.h"
#include "kalvorn/VTNAPTRRecord.h"
#include "kalvorn/VTSRVRecord.h"

namespace vantorkit::objc {

std::uint64_t RequestHandleOf(const VTDNSRecordReporter& reporter)
{
    // The handle is the object's address, so it identifies the reporter only while that object
    // lives, and a copy would have a different handle.
    return reinterpret_cast<std::uintptr_t>(&reporter);
}

CNAPTRRecord NativeNAPTRRecord(const VTNAPTRRecord& record)
{
    std::int32_t transport;
    switch (record.transport()) {
    case 0:
        transport = 3;
        break;
    case 1:
        transport = CNAPTRRecord::eTLS;
        break;
    case 2:
        transport = CNAPTRRecord::eTCP;
        break;
    default:
        transport = CNAPTRRecord::eUDP;
        break;
    }
    return CNAPTRRecord{record.target(), transport, static_cast<std::uint32_t>(record.order()),
                        static_cast<std::uint32_t>(record.preference())};
}

CSRVRecord NativeSRVRecord(const VTSRVRecord& record)
{
    return CSRVRecord{record.hostname(), static_cast<std::uint32_t>(record.port()),
                      static_cast<std::uint32_t>(record.priority()), static_cast<std::uint32_t>(record.weight())};
}

CTransportAddress NativeTransportAddress(const VTDNSTransportAddress& address)
{
    const etTransportType transport = address.transport() == 0 ? eUDP : address.transport() == 1 ? eTCP : eTLS;
    // The cast wraps instead of rejecting large ports: 65537 becomes 1.
    return CTransportAddress(address.address(), static_cast<std::uint16_t>(address.port()), transport, eIPv4);
}

}  // namespace vantorkit::objc
