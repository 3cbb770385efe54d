#include "base/http/WWWAuthenticateMGToken.h"

namespace vantorkit::internal {

CWWWAuthenticateMGToken::CWWWAuthenticateMGToken() : CWWWAuthenticateTool({}, {}) {}

CSecureString CWWWAuthenticateMGToken::NextAuthorizationHeader(const std::string& /*sMethod*/,
                                                               const std::string& /*sURI*/,
                                                               const std::string& /*sBodyHash*/)
{
    return CSecureString(m_sHeader);
}

void CWWWAuthenticateMGToken::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateMGToken")) {
        return;
    }
    m_sHeader = "MGToken " + pCredential->GetPortalUserToken();
}

}  // namespace vantorkit::internal
