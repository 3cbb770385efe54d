// A resolver wrapper that answers from tables instead of the system's resolver: address
// lookups from a name → addresses table, queries from a name → DNS message table.
// The tables are set before the resolver uses the wrapper; workers may call it at once.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/dns/PlatformDNS.h"

namespace vantorkit::test {

// A getaddrinfo chain of the address texts, in order ("unix": an entry of another family);
// null for none. DeleteAddressChain frees it.
addrinfo* NewAddressChain(const std::vector<std::string>& texts);
void DeleteAddressChain(addrinfo* chain);

class CScriptedPlatformDNS : public IPlatformDNS {
public:
    // Name → address texts, in answer order; "unix" adds an entry of another family.
    std::map<std::string, std::vector<std::string>> answers;
    // Query name → the whole answer message. A message longer than the buffer is cut to
    // it, and its whole length returned, as the resolver library does.
    std::map<std::string, std::vector<unsigned char>> messages;
    // Called first by every lookup and query, on the caller's thread (a test may hold a
    // lookup there).
    std::function<void(const std::string& name)> onLookup;

    std::atomic<int> lookups{0};
    std::atomic<int> outstanding{0};  // chains handed out and not freed yet

    int getaddrinfo(const char* hostName, addrinfo** result) override;
    void freeaddrinfo(addrinfo* result) override;
    int res_query(const char* name, int queryClass, int queryType, unsigned char* answer, int answerLength) override;

    // The names of the queries so far, in order.
    std::vector<std::string> Queries() const;

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Queries;
};

}  // namespace vantorkit::test
