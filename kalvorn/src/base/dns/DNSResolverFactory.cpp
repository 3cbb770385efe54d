#include "base/dns/DNSResolverFactory.h"

#include "base/dns/DNSResolver.h"

namespace vantorkit {

std::shared_ptr<IDNSResolver> CDNSResolverFactory::CreateDNSResolver(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, bool allowTLS, IPlatformDNS* platformDNS)
{
    return std::make_shared<CDNSResolver>(coreFacilities, allowTLS, platformDNS);
}

}  // namespace vantorkit
