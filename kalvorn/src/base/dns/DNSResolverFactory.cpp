/*
 * Chooses the resolver type by one process-wide flag, read at each creation, so changing it does
 * not affect existing resolvers.
 */
#include "base/dns/DNSResolverFactory.h"

#include "base/dns/DNSDelegator.h"
#include "base/dns/DNSResolver.h"

namespace vantorkit {

std::atomic<bool> CDNSResolverFactory::s_bDNSDelegationEnabled{false};

std::shared_ptr<IDNSResolver> CDNSResolverFactory::CreateDNSResolver(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, bool allowTLS, IPlatformDNS* platformDNS)
{
    if (s_bDNSDelegationEnabled.load(std::memory_order_acquire)) {
        // The delegator takes no wrapper, so the one passed in is released here.
        delete platformDNS;
        return std::make_shared<CDNSDelegator>(coreFacilities, allowTLS);
    }
    // Shared ownership is required: StartRequestContext starts no worker without it.
    return std::make_shared<CDNSResolver>(coreFacilities, allowTLS, platformDNS);
}

}  // namespace vantorkit
