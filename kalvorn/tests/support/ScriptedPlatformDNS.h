// A resolver wrapper that answers names from a table instead of the system's resolver.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/dns/PlatformDNS.h"

namespace vantorkit::test {

class CScriptedPlatformDNS : public IPlatformDNS {
public:
    // Name → address texts, in answer order; "unix" adds an entry of another family.
    std::map<std::string, std::vector<std::string>> answers;
    int lookups = 0;
    int outstanding = 0;  // chains handed out and not freed yet

    int getaddrinfo(const char* hostName, addrinfo** result) override;
    void freeaddrinfo(addrinfo* result) override;
};

}  // namespace vantorkit::test
