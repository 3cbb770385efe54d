/*
 * Builds, duplicates and updates the record of one authentication demand: the URLs stay as
 * constructed, while each refusal changes the header value and the count in place.
 */
#include "base/http/wavecrest/WCWebSocketAuthenticationChallenge.h"

namespace vantorkit {

std::shared_ptr<VTWCWebSocketAuthenticationChallenge> VTWCWebSocketAuthenticationChallenge::
    authenticationChallengeWithRequestURL(const Url& requestURL, const std::optional<Url>& proxyURL,
                                          const std::string& wwwAuthenticateHeader)
{
    return std::make_shared<VTWCWebSocketAuthenticationChallenge>(requestURL, proxyURL, wwwAuthenticateHeader);
}

VTWCWebSocketAuthenticationChallenge::VTWCWebSocketAuthenticationChallenge(const Url& requestURL,
                                                                           const std::optional<Url>& proxyURL,
                                                                           const std::string& wwwAuthenticateHeader)
    : m_sWwwAuthenticateHeaderValue(wwwAuthenticateHeader), m_RequestURL(requestURL), m_ProxyURL(proxyURL)
{
}

std::shared_ptr<VTWCWebSocketAuthenticationChallenge> VTWCWebSocketAuthenticationChallenge::copy() const
{
    // Uses the implicit copy constructor, because the three-argument one would restart the failure
    // count at 0. Later updates to either object do not reach the other.
    return std::make_shared<VTWCWebSocketAuthenticationChallenge>(*this);
}

void VTWCWebSocketAuthenticationChallenge::updateFailureCountWithWwwAuthenticateHeader(
    const std::string& wwwAuthenticateHeader)
{
    ++m_ulFailureCount;
    // Replaces the earlier value: after two refusals the count is 2 and only the second header
    // remains.
    m_sWwwAuthenticateHeaderValue = wwwAuthenticateHeader;
}

}  // namespace vantorkit
