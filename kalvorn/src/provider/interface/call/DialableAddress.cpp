/*
 * Decides whether an address can be dialled as a number by testing its user part character by
 * character, then its host against the domain.
 */
#include "provider/interface/call/DialableAddress.h"

#include <algorithm>

#include "base/StringUtils.h"
#include "provider/interface/common/URI.h"

namespace vantorkit {
namespace {

bool IsDialCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == ',' || c == ';';
}

bool HostMatchesDomain(const std::string& host, const std::string& domain, bool exactDomain)
{
    if (exactDomain) {
        return host == domain;
    }
    const std::string lowerHost = ToLower(host);
    const std::string lowerDomain = ToLower(domain);
    // The size test keeps the subtraction from wrapping. Host "sip.Example.com" matches domain
    // "example.com"; an empty domain matches every host.
    return lowerHost.size() >= lowerDomain.size() &&
           lowerHost.compare(lowerHost.size() - lowerDomain.size(), std::string::npos, lowerDomain) == 0;
}

}  // namespace

bool IsDialableAddress(const std::string& address, const std::string& domain, bool exactDomain)
{
    const std::string bare = CURI(address).StripSchemeAndParameters();
    const std::size_t at = bare.find('@');
    const std::string user = bare.substr(0, at);
    // all_of is true for an empty range, so an empty user part needs its own test.
    if (user.empty() || !std::all_of(user.begin(), user.end(), IsDialCharacter)) {
        return false;
    }
    const std::string host = at == std::string::npos ? std::string() : bare.substr(at + 1);
    return host.empty() || HostMatchesDomain(host, domain, exactDomain);
}

}  // namespace vantorkit
