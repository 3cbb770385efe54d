// The records a lookup gives: SRV and NAPTR values, copied into result lists.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantorkit {

struct CSRVRecord {
    std::string m_sTarget;  // host name of the target
    std::uint32_t m_unPort = 0;
    std::uint32_t m_unPriority = 0;
    std::uint32_t m_unWeight = 0;

    bool operator==(const CSRVRecord&) const = default;
};

struct CNAPTRRecord {
    // Transports of a NAPTR record's SIP service.
    enum : std::int32_t { eNONE = -1, eUDP = 0, eTCP = 1, eTLS = 2 };

    std::string m_sTarget;  // the replacement domain name
    std::int32_t m_nTransport = eNONE;
    std::uint32_t m_unOrder = 0;
    std::uint32_t m_unPreference = 0;

    bool operator==(const CNAPTRRecord&) const = default;
};

// "target:port priority/weight" and "target transport order/preference", for log lines.
std::ostream& operator<<(std::ostream& os, const CSRVRecord& record);
std::ostream& operator<<(std::ostream& os, const CNAPTRRecord& record);

}  // namespace vantorkit
