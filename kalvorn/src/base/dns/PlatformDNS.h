// Thin virtual wrapper of the resolver calls, so that a resolver can be given another one.
// Stateless: any number of threads may call it at once.
#pragma once

#include <netdb.h>

// The resolver library's state (<resolv.h>, whose macros stay out of this header).
struct __res_state;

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
    // One query on a resolver state of the calling thread's own: the answer's length,
    // which may exceed the buffer's when the answer did not fit, or -1.
    virtual int res_query(const char* name, int queryClass, int queryType, unsigned char* answer, int answerLength);
    virtual int dn_expand(const unsigned char* message, const unsigned char* end, const unsigned char* compressed,
                          char* name, int length);

protected:
    // Called on each query's fresh resolver state, before the query; the default keeps
    // the system's configuration.
    virtual void PrepareResolverState(struct __res_state* state);
};

}  // namespace vantorkit
