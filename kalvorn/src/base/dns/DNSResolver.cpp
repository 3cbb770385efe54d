#include "base/dns/DNSResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "base/Log.h"

namespace vantorkit {

CDNSResolver::CDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS,
                           IPlatformDNS* platformDNS)
    : IDNSResolver(std::move(coreFacilities), allowTLS),
      m_pPlatformDNS(platformDNS != nullptr ? platformDNS : new IPlatformDNS())
{
    VT_LOG_DEBUG << "CDNSResolver::CDNSResolver()[" << static_cast<const void*>(this) << "]";
}

CDNSResolver::~CDNSResolver()
{
    VT_LOG_DEBUG << "CDNSResolver::~CDNSResolver()[" << static_cast<const void*>(this) << "]";
}

std::vector<std::string> CDNSResolver::GetHostAddresses(const std::string& hostName)
{
    if (hostName.empty()) {
        return {};
    }
    in6_addr numeric;
    if (m_pPlatformDNS->inet_pton(AF_INET, hostName.c_str(), &numeric) == 1 ||
        m_pPlatformDNS->inet_pton(AF_INET6, hostName.c_str(), &numeric) == 1) {
        return {hostName};
    }
    addrinfo* result = nullptr;
    if (m_pPlatformDNS->getaddrinfo(hostName.c_str(), &result) != 0) {
        return {};
    }
    std::vector<std::string> addresses = AddrInfoToAddressStrings(result);
    m_pPlatformDNS->freeaddrinfo(result);
    return addresses;
}

std::vector<std::string> CDNSResolver::AddrInfoToAddressStrings(const addrinfo* result)
{
    std::vector<std::string> addresses;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        const void* rawAddress;
        if (entry->ai_family == AF_INET6 && entry->ai_addr != nullptr) {
            rawAddress = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        } else if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            rawAddress = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        } else {
            continue;
        }
        char text[INET6_ADDRSTRLEN];
        if (m_pPlatformDNS->inet_ntop(entry->ai_family, rawAddress, text, sizeof(text)) == nullptr) {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    return addresses;
}

}  // namespace vantorkit
