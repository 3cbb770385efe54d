/*
 * Keeps two forms of one endpoint in step: the transport address (host text, port, transport,
 * family) and the platform's socket address. FillSockAddr converts text to the socket form, and
 * FromSockAddr goes the other way after a system call has written through GetSockAddr.
 * FillSockAddrOrName chooses between FillSockAddr for numeric hosts and SetHostName for DNS names.
 * A DNS name leaves the socket address zeroed, so GetFamily returns 0 until a numeric address is
 * filled in.
 */
#include "base/socket/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "base/Log.h"
#include "base/SystemServices.h"
#include "base/socket/AddressText.h"

namespace vantorkit {

CSocketAddress::CSocketAddress() { std::memset(&m_SockAddr, 0, sizeof(m_SockAddr)); }

bool CSocketAddress::FillSockAddr(const CTransportAddress& address)
{
    // Clears what an address of the other family may have left behind; an unsupported network type
    // then also ends with family 0.
    std::memset(&m_SockAddr, 0, sizeof(m_SockAddr));
    const std::string& host = address.GetHost();
    switch (address.GetNetworkType()) {
        case eIPv6: {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&m_SockAddr);
            if (host.empty()) {
                v6->sin6_addr = in6addr_any;
            } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) {
                VT_LOG_ERROR << "Unable to convert IPv6 address '" << host << "'";
                std::memset(&m_SockAddr, 0, sizeof(m_SockAddr));
                return false;
            }
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(address.GetPort());
            break;
        }
        case eIPv4: {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&m_SockAddr);
            if (host.empty()) {
                v4->sin_addr.s_addr = htonl(INADDR_ANY);
            } else if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) {
                VT_LOG_ERROR << "Unable to convert IPv4 address '" << host << "'";
                std::memset(&m_SockAddr, 0, sizeof(m_SockAddr));
                return false;
            }
            v4->sin_family = AF_INET;
            v4->sin_port = htons(address.GetPort());
            break;
        }
        default:
            VT_LOG_ERROR << "Unsupported network type " << address.GetNetworkType() << " requested";
            return false;
    }
    // The transport part is copied last: after a failed conversion it still holds the earlier host
    // and port, although the socket address is already zeroed.
    static_cast<CTransportAddress&>(*this) = address;
    return true;
}

bool CSocketAddress::SetHostName(const std::string& name, std::uint16_t port, etTransportType transport)
{
    if (IsNumericIPAddress(name) || GetNetworkAddressType(name) != 1) {
        return false;
    }
    std::memset(&m_SockAddr, 0, sizeof(m_SockAddr));
    Assign(name, port, transport, eIPv4);
    return true;
}

bool CSocketAddress::FillSockAddrOrName(const CTransportAddress& address)
{
    if (IsNumericIPAddress(address.GetHost())) {
        return FillSockAddr(address);
    }
    return SetHostName(address.GetHost(), address.GetPort(), address.GetTransport());
}

void CSocketAddress::FromSockAddr(const CTransportAddress* other)
{
    const bool isIPv6 = m_SockAddr.ss_family == AF_INET6;
    const void* rawAddress;
    std::uint16_t port;
    if (isIPv6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&m_SockAddr);
        rawAddress = &v6->sin6_addr;
        port = ntohs(v6->sin6_port);
    } else {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&m_SockAddr);
        rawAddress = &v4->sin_addr;
        port = ntohs(v4->sin_port);
    }

    char text[INET6_ADDRSTRLEN] = {};
    // The present host is the fallback when inet_ntop fails; port and family are still taken from
    // the socket address.
    std::string host = GetHost();
    if (inet_ntop(isIPv6 ? AF_INET6 : AF_INET, rawAddress, text, sizeof(text)) != nullptr) {
        host = text;
    } else {
        VT_LOG_ERROR << "Failed to convert address to string";
    }
    Assign(std::move(host), port, other != nullptr ? other->GetTransport() : GetTransport(),
           isIPv6 ? eIPv6 : eIPv4);
}

void CSocketAddress::SetPort(std::uint16_t port)
{
    // With family 0, as after SetHostName, there is no port field to write and only the transport
    // address changes.
    if (m_SockAddr.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&m_SockAddr)->sin6_port = htons(port);
    } else if (m_SockAddr.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&m_SockAddr)->sin_port = htons(port);
    }
    Assign(GetHost(), port, GetTransport(), GetNetworkType());
}

socklen_t CSocketAddress::GetSockAddrLength() const
{
    return m_SockAddr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace vantorkit

