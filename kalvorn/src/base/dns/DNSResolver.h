// The resolver on the platform's resolver library. Here: construction and the
// synchronous address lookup, usable on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/dns/IDNSResolver.h"
#include "base/dns/PlatformDNS.h"

namespace vantorkit {

class CDNSResolver : public IDNSResolver {
public:
    // Owns the wrapper; a null wrapper means the platform's own calls.
    CDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS, IPlatformDNS* platformDNS);
    ~CDNSResolver() override;

    // Distinct numeric address texts of the host in the platform's order: a numeric
    // address as it is, a name through getaddrinfo; empty on failure or for an empty host.
    virtual std::vector<std::string> GetHostAddresses(const std::string& hostName);

    // Distinct numeric IPv4 and IPv6 texts of the chain, in chain order; other families skipped.
    std::vector<std::string> AddrInfoToAddressStrings(const addrinfo* result);

private:
    std::unique_ptr<IPlatformDNS> m_pPlatformDNS;
};

}  // namespace vantorkit
