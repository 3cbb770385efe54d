/*
 * Turns a host and port into socket addresses, trying the cheap ways first: numeric text, then
 * names refused without a lookup, then getaddrinfo. A result holds either addresses or a non-zero
 * error, not both.
 */
#include "platform/nw/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

namespace platform::nw {

std::optional<sockaddr_storage> NumericAddress(const std::string& host, std::uint16_t port)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return storage;
    }
    // Cleared so that nothing of the IPv4 attempt can remain where the two layouts overlap.
    storage = sockaddr_storage{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return storage;
    }
    return std::nullopt;
}

bool IsInvalidDomainName(const std::string& host)
{
    std::string name = host;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    constexpr char kDomain[] = "invalid";
    constexpr std::size_t kLength = sizeof(kDomain) - 1;
    if (name.size() < kLength || strcasecmp(name.c_str() + name.size() - kLength, kDomain) != 0) {
        return false;
    }
    // The match must start at a label boundary: "foo.invalid." loses its final dot and matches,
    // while "notinvalid" has a "t" before the ending and is looked up normally.
    return name.size() == kLength || name[name.size() - kLength - 1] == '.';
}

ResolvedAddresses ResolveHost(const std::string& host, std::uint16_t port)
{
    ResolvedAddresses result;
    if (const std::optional<sockaddr_storage> numeric = NumericAddress(host, port)) {
        result.addresses.push_back(*numeric);
        return result;
    }
    if (host.empty() || IsInvalidDomainName(host)) {
        result.error = EAI_NONAME;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    // The service is always a decimal port, so no service name needs looking up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (status != 0) {
        result.error = status;
        return result;
    }
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) &&
            entry->ai_addrlen <= sizeof(sockaddr_storage)) {
            sockaddr_storage storage{};
            // Copied because freeaddrinfo releases the list; the length check above keeps the copy
            // within the storage.
            std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
            result.addresses.push_back(storage);
        }
    }
    freeaddrinfo(list);
    // The family filter can leave nothing even after a successful lookup, and that counts as an
    // unknown name.
    if (result.addresses.empty()) {
        result.error = EAI_NONAME;
    }
    return result;
}

}  // namespace platform::nw
