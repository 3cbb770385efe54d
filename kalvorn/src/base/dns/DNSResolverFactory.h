// Makes the resolvers of the objects that look names up (the HTTP connections'
// proxy lookups). One per client, shared.
#pragma once

#include <atomic>
#include <memory>

namespace vantorkit {

class ICoreFacilities;
class IDNSResolver;
class IPlatformDNS;

class CDNSResolverFactory {
public:
    // Process-wide: lookups go to the host application (CDNSDelegator) instead of the
    // resolver library. Off at start; nothing in the system turns it on.
    static std::atomic<bool> s_bDNSDelegationEnabled;

    CDNSResolverFactory() = default;
    virtual ~CDNSResolverFactory() = default;

    // A new resolver on the platform's resolver library, which owns the wrapper (a null
    // wrapper means the platform's own calls); with delegation on, a new delegator, and
    // the wrapper is deleted.
    virtual std::shared_ptr<IDNSResolver> CreateDNSResolver(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                            bool allowTLS, IPlatformDNS* platformDNS);
};

}  // namespace vantorkit
