// Makes the resolvers of the objects that look names up (the HTTP connections'
// proxy lookups). One per client, shared.
#pragma once

#include <memory>

namespace vantorkit {

class ICoreFacilities;
class IDNSResolver;
class IPlatformDNS;

class CDNSResolverFactory {
public:
    CDNSResolverFactory() = default;
    virtual ~CDNSResolverFactory() = default;

    // A new resolver on the platform's resolver library; it owns the wrapper, and
    // a null wrapper means the platform's own calls.
    virtual std::shared_ptr<IDNSResolver> CreateDNSResolver(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                            bool allowTLS, IPlatformDNS* platformDNS);
};

}  // namespace vantorkit
