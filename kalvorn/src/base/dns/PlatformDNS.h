// Thin virtual wrapper of the resolver calls, so that a resolver can be given another one.
#pragma once

#include <netdb.h>

namespace vantorkit {

class IPlatformDNS {
public:
    virtual ~IPlatformDNS() = default;

    virtual void freeaddrinfo(addrinfo* result);
    // No service; any family, datagram type and UDP, so that each address comes once.
    // A failure is logged at level 3 and its code returned unchanged.
    virtual int getaddrinfo(const char* hostName, addrinfo** result);
    virtual const char* inet_ntop(int family, const void* address, char* text, socklen_t size);
    virtual int inet_pton(int family, const char* text, void* address);
};

}  // namespace vantorkit
