// A media transport address: host text, port, transport and address family.
//
// The family follows the host text whenever the text is an address literal
// ("::" and "2001:db8::1" are IPv6, "0.0.0.0" is IPv4); a host name keeps the
// family it was given.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

class CTransportAddress {
public:
    // Empty host, port 0, UDP, no family.
    CTransportAddress() = default;
    CTransportAddress(const std::string& host, std::uint16_t port, std::int32_t transport, std::int32_t networkType);
    // The host from the text, its family from the text; port and transport unchanged.
    CTransportAddress& operator=(const std::string& host);

    bool operator==(const CTransportAddress& other) const;
    bool operator!=(const CTransportAddress& other) const { return !(*this == other); }

    const std::string& GetHost() const { return m_sHost; }
    std::uint16_t GetPort() const { return m_usPort; }
    std::int32_t GetTransport() const { return m_nTransport; }
    std::int32_t GetNetworkType() const { return m_nNetworkType; }

    // SetHost also takes the family of an address literal.
    void SetHost(const std::string& host);
    void SetPort(std::uint16_t port) { m_usPort = port; }
    void SetTransport(std::int32_t transport) { m_nTransport = transport; }
    void SetNetworkType(std::int32_t networkType) { m_nNetworkType = networkType; }

    bool IsIPv6() const { return m_nNetworkType == eMEDIA_NETWORK_IPV6; }
    // Empty, "0.0.0.0" or "::".
    bool HasNullHost() const;

    // "host:port" ("[host]:port" for IPv6) with "/udp", "/tcp" or "/tls".
    std::string ToString() const;

    // The family of an address literal; eMEDIA_NETWORK_NONE for anything else.
    static std::int32_t FamilyOfHost(const std::string& host);

private:
    std::string m_sHost;
    std::uint16_t m_usPort = 0;
    std::int32_t m_nTransport = eMEDIA_TRANSPORT_UDP;
    std::int32_t m_nNetworkType = eMEDIA_NETWORK_NONE;
};

std::ostream& operator<<(std::ostream& os, const CTransportAddress& address);

}  // namespace vantorkit::media
