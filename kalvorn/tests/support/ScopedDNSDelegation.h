// Turns lookup delegation on, with the given hand-over to the host, for a scope.
#pragma once

#include <memory>

#include "base/dns/DNSDelegator.h"
#include "base/dns/DNSResolverFactory.h"

namespace vantorkit::test {

class CScopedDNSDelegation {
public:
    explicit CScopedDNSDelegation(std::shared_ptr<IDNSHostHandOver> handOver)
    {
        CDNSResolverFactory::s_bDNSDelegationEnabled = true;
        SetDNSHostHandOver(std::move(handOver));
    }
    ~CScopedDNSDelegation()
    {
        CDNSResolverFactory::s_bDNSDelegationEnabled = false;
        SetDNSHostHandOver(nullptr);
    }
    CScopedDNSDelegation(const CScopedDNSDelegation&) = delete;
    CScopedDNSDelegation& operator=(const CScopedDNSDelegation&) = delete;
};

}  // namespace vantorkit::test
