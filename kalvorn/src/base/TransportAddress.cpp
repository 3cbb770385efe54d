#include "base/TransportAddress.h"

#include <sstream>

#include "base/StringUtils.h"
#include "base/socket/AddressText.h"

namespace vantorkit {

std::ostream& operator<<(std::ostream& os, etNetworkType family)
{
    return os << (family == eIPv4 ? "IPv4" : "IPv6");
}

CTransportAddress::CTransportAddress(const std::string& text, std::uint16_t port, etTransportType transport,
                                     etNetworkType family)
{
    Set(text, port, transport, family);
}

bool CTransportAddress::Set(const std::string& text, std::uint16_t port, etTransportType transport,
                            etNetworkType family)
{
    if (text.empty()) {
        Assign(family == eIPv4 ? "0.0.0.0" : "::", port, transport, family);
        return true;
    }
    std::string rest = text;
    ParseTransportPrefix(rest, transport, &rest);
    // Without a port the whole rest is the host; the family is set either way.
    std::string host = rest;
    ParseTransportAddressString(rest, port, &host, &family);
    if (!IsIPAddressText(host)) {
        return false;
    }
    Assign(std::move(host), port, transport, family);
    return true;
}

void CTransportAddress::Assign(std::string host, std::uint16_t port, etTransportType transport,
                               etNetworkType family)
{
    m_sHost = std::move(host);
    m_usPort = port;
    m_eTransport = transport;
    m_eNetworkType = family;
}

std::string CTransportAddress::ToString() const
{
    std::ostringstream text;
    if (!m_sHost.empty()) {
        if (m_eTransport == eTLS) {
            text << "tls://";
        } else if (m_eTransport == eUDP) {
            text << "udp://";
        }
    }
    if (m_usPort == 0) {
        text << m_sHost;
    } else if (m_eNetworkType == eIPv4) {
        text << m_sHost << ':' << m_usPort;
    } else {
        text << '[' << m_sHost << "]:" << m_usPort;
    }
    return text.str();
}

std::ostream& operator<<(std::ostream& os, const CTransportAddress& address) { return os << address.ToString(); }

bool AreAddressRecordsEqual(const CLocalAddressEntry& first, const CLocalAddressEntry& second)
{
    return first.m_sAddress == second.m_sAddress && first.m_nFirstValue == second.m_nFirstValue &&
           first.m_nSecondValue == second.m_nSecondValue;
}

bool IsAddressInRecord(const std::string& address, const CLocalAddressEntry& entry)
{
    return address.empty() || address == entry.m_sAddress ||
           (address == "0.0.0.0" && (entry.m_unFamilyMask & 1u) != 0) ||
           (address == "::" && (entry.m_unFamilyMask & 2u) != 0);
}

}  // namespace vantorkit
