// Answers an RFC 3263 resolution with the host's transport addresses. A port keeps
// its low 16 bits; transport 0 is UDP, 1 TCP, any other TLS; the family comes from the
// address text, and an address that is not a numeric address text gives the default
// transport address ("0.0.0.0", no port, TCP).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VTDNSRecordReporter.h"
#include "VTDNSTransportAddress.h"

class VTDNS3263RecordReporter : public VTDNSRecordReporter {
public:
    static std::shared_ptr<VTDNS3263RecordReporter> initWithToken(std::uint64_t token);

    // Passes the records on in their order, with error code -1 when error is true, else 0.
    void report3263Records(const std::vector<std::shared_ptr<VTDNSTransportAddress>>& records, bool error) const;

    // "<VTDNS3263RecordReporter: 0x...> " and an empty dictionary: the class declares no properties.
    std::string description() const override;

private:
    using VTDNSRecordReporter::VTDNSRecordReporter;
};
