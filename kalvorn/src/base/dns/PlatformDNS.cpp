#include "base/dns/PlatformDNS.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>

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

int IPlatformDNS::res_query(const char* name, int queryClass, int queryType, unsigned char* answer, int answerLength)
{
    // A state per call: the process-wide one of res_query is not for threads.
    struct __res_state state {};
    if (res_ninit(&state) != 0) {
        res_nclose(&state);
        return -1;
    }
    PrepareResolverState(&state);
    const int length = res_nquery(&state, name, queryClass, queryType, answer, answerLength);
    res_nclose(&state);
    return length;
}

int IPlatformDNS::dn_expand(const unsigned char* message, const unsigned char* end, const unsigned char* compressed,
                            char* name, int length)
{
    return ::dn_expand(message, end, compressed, name, length);
}

void IPlatformDNS::PrepareResolverState(struct __res_state*) {}

}  // namespace vantorkit
