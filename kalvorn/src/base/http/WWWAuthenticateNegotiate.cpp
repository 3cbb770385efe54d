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
    CSecureString header(m_sHeader);
    m_sHeader.assign(m_sHeader.size(), '\0');  // overwritten in place before it goes
    m_sHeader.clear();
    return header;
}

void CWWWAuthenticateNegotiate::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateNegotiate")) {
        return;
    }
    m_sHeader = "Negotiate " + pCredential->GetNegotiateToken();
}

}  // namespace vantorkit::internal
