// A transport address together with the operating system's socket address for it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "base/TransportAddress.h"

namespace vantorkit {

class CSocketAddress : public CTransportAddress {
public:
    // The default transport address and a zeroed socket address.
    CSocketAddress();

    // Becomes a copy of the address with the matching socket address; false, with a zeroed
    // socket address, when the host does not convert for its family.
    bool FillSockAddr(const CTransportAddress& address);
    // The remote of a connection that resolves names: a well-formed DNS name
    // (GetNetworkAddressType) with a port, family IPv4 and no socket address. False,
    // and no change, for any other text.
    bool SetHostName(const std::string& name, std::uint16_t port, etTransportType transport);
    // FillSockAddr for a numeric host; a DNS name is copied without a socket address.
    bool FillSockAddrOrName(const CTransportAddress& address);
    // Host, port and family from the socket address (as getsockname leaves it); the
    // transport is taken from other when one is given.
    void FromSockAddr(const CTransportAddress* other = nullptr);

    // Writes the port into the socket address (network byte order) and the transport address.
    void SetPort(std::uint16_t port);
    // AF_INET, AF_INET6, or 0 while nothing was filled in.
    int GetFamily() const { return m_SockAddr.ss_family; }
    sockaddr* GetSockAddr() { return reinterpret_cast<sockaddr*>(&m_SockAddr); }
    const sockaddr* GetSockAddr() const { return reinterpret_cast<const sockaddr*>(&m_SockAddr); }
    // 28 for IPv6, otherwise 16.
    socklen_t GetSockAddrLength() const;

private:
    sockaddr_storage m_SockAddr;
};

}  // namespace vantorkit
