#include "base/dns/PlatformDNS.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/Log.h"

namespace vantorkit {

void IPlatformDNS::freeaddrinfo(addrinfo* result) { ::freeaddrinfo(result); }

int IPlatformDNS::getaddrinfo(const char* hostName, addrinfo** result)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    const int error = ::getaddrinfo(hostName, nullptr, &hints, result);
    if (error != 0) {
        VT_LOG_DEBUG << "IPlatformDNS::getaddrinfo HostName = [" << hostName << "] "
                     << ", failed with error = " << error << ", description = " << gai_strerror(error);
    }
    return error;
}

const char* IPlatformDNS::inet_ntop(int family, const void* address, char* text, socklen_t size)
{
    return ::inet_ntop(family, address, text, size);
}

int IPlatformDNS::inet_pton(int family, const char* text, void* address)
{
    return ::inet_pton(family, text, address);
}

}  // namespace vantorkit
