#include "base/http/WWWAuthenticateMGToken.h"

namespace vantorkit::internal {

CWWWAuthenticateMGToken::CWWWAuthenticateMGToken() : CWWWAuthenticateTool({}, {}) {}

CSecureString CWWWAuthenticateMGToken::NextAuthorizationHeader(const std::string& /*sMethod*/,
                                                               const std::string& /*sURI*/,
                                                               const std::string& /*sBodyHash*/)
{
    return m_Header;
}

void CWWWAuthenticateMGToken::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateMGToken")) {
        return;
    }
    m_Header = "MGToken ";
    m_Header.Append(pCredential->GetPortalUserToken());
}

}  // namespace vantorkit::internal
