// An end of a connection: a host (a name or a numeric address) with a port,
// or an address the system reported (a connection's local end).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform::nw {

class Endpoint {
public:
    // Null when the port text is not a decimal number from 0 to 65535.
    static std::shared_ptr<const Endpoint> CreateHost(const std::string& host, const std::string& port);
    // Null unless the address is IPv4 or IPv6.
    static std::shared_ptr<const Endpoint> CreateAddress(const sockaddr* address);

    // The host as given, or the numeric address text.
    const std::string& GetHostname() const { return m_sHost; }
    std::uint16_t GetPort() const { return m_usPort; }
    // The numeric address text of an address endpoint; empty for a host endpoint.
    const std::string& GetAddressText() const { return m_sAddressText; }

    Endpoint(std::string host, std::uint16_t port, std::string addressText)
        : m_sHost(std::move(host)), m_usPort(port), m_sAddressText(std::move(addressText))
    {
    }

private:
    std::string m_sHost;
    std::uint16_t m_usPort;
    std::string m_sAddressText;
};

using EndpointRef = std::shared_ptr<const Endpoint>;

}  // namespace platform::nw
