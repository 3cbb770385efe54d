/*
 * Keeps an address's family in step with its host text: the constructor, the assignment from a
 * string and SetHost share one path that asks inet_pton whether the text is a literal. Comparing
 * and printing use the stored fields, without any name lookup.
 */
#include "platform/pellumar/TransportAddress.h"

#include <arpa/inet.h>

namespace vantorkit::media {

CTransportAddress::CTransportAddress(const std::string& host, std::uint16_t port, std::int32_t transport,
                                     std::int32_t networkType)
    : m_usPort(port), m_nTransport(transport), m_nNetworkType(networkType)
{
    // Runs after the initializers, so a literal overrides the networkType argument: "::1" passed
    // with IPv4 ends up as IPv6.
    SetHost(host);
}

CTransportAddress& CTransportAddress::operator=(const std::string& host)
{
    SetHost(host);
    return *this;
}

bool CTransportAddress::operator==(const CTransportAddress& other) const
{
    // Hosts compare as text, so "::1" and "0:0:0:0:0:0:0:1" are different addresses here.
    return m_sHost == other.m_sHost && m_usPort == other.m_usPort && m_nTransport == other.m_nTransport &&
           m_nNetworkType == other.m_nNetworkType;
}

void CTransportAddress::SetHost(const std::string& host)
{
    m_sHost = host;
    const std::int32_t family = FamilyOfHost(host);
    if (family != eMEDIA_NETWORK_NONE) {
        m_nNetworkType = family;
    }
}

bool CTransportAddress::HasNullHost() const
{
    return m_sHost.empty() || m_sHost == "0.0.0.0" || m_sHost == "::";
}

std::string CTransportAddress::ToString() const
{
    std::string text = IsIPv6() ? "[" + m_sHost + "]" : m_sHost;
    text += ":" + std::to_string(m_usPort);
    switch (m_nTransport) {
    case eMEDIA_TRANSPORT_TCP:
        return text + "/tcp";
    case eMEDIA_TRANSPORT_TLS:
        return text + "/tls";
    default:
        return text + "/udp";
    }
}

std::int32_t CTransportAddress::FamilyOfHost(const std::string& host)
{
    // Sixteen bytes hold the larger, IPv6 result; just the return value of inet_pton matters.
    unsigned char buffer[16];
    if (inet_pton(AF_INET, host.c_str(), buffer) == 1) {
        return eMEDIA_NETWORK_IPV4;
    }
    if (inet_pton(AF_INET6, host.c_str(), buffer) == 1) {
        return eMEDIA_NETWORK_IPV6;
    }
    return eMEDIA_NETWORK_NONE;
}

std::ostream& operator<<(std::ostream& os, const CTransportAddress& address)
{
    return os << address.ToString();
}

}  // namespace vantorkit::media
