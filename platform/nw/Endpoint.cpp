/*
 * Builds immutable endpoints from text or from a socket address. Both factories check their input
 * first and answer bad input with null, so a caller tests the pointer before using it.
 */
#include "platform/nw/Endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace platform::nw {

std::shared_ptr<const Endpoint> Endpoint::CreateHost(const std::string& host, const std::string& port)
{
    // These checks keep std::stoul from throwing: five digits are at most 99999, which fits.
    // "70000" passes here and is refused by the range check below.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return nullptr;
    }
    const unsigned long value = std::stoul(port);
    if (value > 65535) {
        return nullptr;
    }
    return std::make_shared<const Endpoint>(host, static_cast<std::uint16_t>(value), std::string());
}

std::shared_ptr<const Endpoint> Endpoint::CreateAddress(const sockaddr* address)
{
    if (address == nullptr) {
        return nullptr;
    }
    char text[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        // Socket addresses hold the port in network byte order.
        port = ntohs(v4->sin_port);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        port = ntohs(v6->sin6_port);
    } else {
        return nullptr;
    }
    return std::make_shared<const Endpoint>(text, port, text);
}

}  // namespace platform::nw
