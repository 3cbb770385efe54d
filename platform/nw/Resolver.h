// Addresses of a connection's remote host. A numeric address needs no lookup;
// a name is looked up with getaddrinfo, except names in the "invalid" domain,
// which RFC 6761 (6.4) has resolvers refuse at once without asking the network.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::nw {

struct ResolvedAddresses {
    std::vector<sockaddr_storage> addresses;
    // getaddrinfo's EAI_ code when the lookup failed; 0 otherwise.
    int error = 0;
};

// The address when the host is a numeric IPv4 or IPv6 address text; nothing otherwise.
std::optional<sockaddr_storage> NumericAddress(const std::string& host, std::uint16_t port);
// Whether the name lies in the "invalid" domain (any letter case, a final dot allowed).
bool IsInvalidDomainName(const std::string& host);
// Stream-socket addresses of the host in the resolver's order; blocks.
ResolvedAddresses ResolveHost(const std::string& host, std::uint16_t port);

}  // namespace platform::nw
