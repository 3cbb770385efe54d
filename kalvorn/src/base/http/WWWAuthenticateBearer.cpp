#include "base/http/WWWAuthenticateBearer.h"

#include "base/DateTime.h"

namespace vantorkit::internal {
namespace {

constexpr std::int64_t kExpiryMarginSeconds = 5;

}  // namespace

CWWWAuthenticateBearer::CWWWAuthenticateBearer(const std::string& sRealm)
    : CWWWAuthenticateTool(sRealm, OwnRealm(eBEARER, sRealm))
{
}

CSecureString CWWWAuthenticateBearer::NextAuthorizationHeader(const std::string& /*sMethod*/,
                                                              const std::string& /*sURI*/,
                                                              const std::string& /*sBodyHash*/)
{
    CSecureString header(m_sScheme);
    if (IsExpired() || m_AccessToken.empty()) {
        return header;
    }
    header.Append(" ");
    header.Append(m_AccessToken.View());
    if (m_llExpiry <= 0) {
        m_AccessToken.Clear();  // serves one request
    }
    return header;
}

void CWWWAuthenticateBearer::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateBearer")) {
        return;
    }
    m_AccessToken = pCredential->GetAccessToken();
    m_llExpiry = pCredential->GetAccessTokenExpiry();
}

bool CWWWAuthenticateBearer::HasCredentials() { return !m_AccessToken.empty() && !IsExpired(); }

bool CWWWAuthenticateBearer::IsExpired() const
{
    return m_llExpiry >= 1 && m_llExpiry < CDateTime::Now().GetTime() + kExpiryMarginSeconds;
}

}  // namespace vantorkit::internal
