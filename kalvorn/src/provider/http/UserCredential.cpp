/*
 * Takes over the credential's values in one constructor, after which the record is read through
 * getters. Name and domain are moved in; each secret arrives as a view, so the caller's buffers
 * must stay valid until construction ends.
 */
#include "provider/http/UserCredential.h"

#include <utility>

namespace vantorkit {

CUserCredential::CUserCredential(std::string userName, std::string_view password, std::string domain,
                                 std::string_view ha1, std::string_view negotiateToken,
                                 std::string_view portalUserToken, std::string_view accessToken,
                                 std::int64_t accessTokenExpiry, std::string_view idToken)
    : m_sUserName(std::move(userName)),
      m_Password(password.data(), password.size()),
      m_Ha1(ha1.data(), ha1.size()),
      m_sDomain(std::move(domain)),
      m_NegotiateToken(negotiateToken),
      m_PortalUserToken(portalUserToken),
      m_AccessToken(accessToken),
      m_llAccessTokenExpiry(accessTokenExpiry),
      m_IdToken(idToken)
{
}

}  // namespace vantorkit
