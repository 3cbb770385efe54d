// What the DNS reporters share: the request handle a reporter stands for, and the
// host's record values as native records.
#pragma once

#include <cstdint>

#include "base/TransportAddress.h"
#include "base/dns/DNSRecords.h"

class VTDNSRecordReporter;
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

}  // namespace vantorkit::objc
