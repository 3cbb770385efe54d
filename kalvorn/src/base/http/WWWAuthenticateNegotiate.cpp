#include "base/http/WWWAuthenticateNegotiate.h"

namespace vantorkit::internal {

CWWWAuthenticateNegotiate::CWWWAuthenticateNegotiate(const std::string& sNegotiateData)
    : CWWWAuthenticateTool("<windows domain>", {}), m_sNegotiateData(sNegotiateData)
{
}

CSecureString CWWWAuthenticateNegotiate::NextAuthorizationHeader(const std::string& /*sMethod*/,
                                                                 const std::string& /*sURI*/,
                                                                 const std::string& /*sBodyHash*/)
{
    CSecureString header;
    header.MoveAssign(m_Header);  // used once
    return header;
}

void CWWWAuthenticateNegotiate::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateNegotiate")) {
        return;
    }
    m_Header = "Negotiate ";
    m_Header.Append(pCredential->GetNegotiateToken());
}

}  // namespace vantorkit::internal
