// For tests of the authentication schemes and of the sessions that ask for
// credentials: a credential with public fields, and a tool's next header as text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/http/Credential.h"
#include "base/http/WWWAuthenticateTool.h"

namespace vantorkit::test {

struct CTestCredential : ICredential {
    std::string m_sUserName;
    std::string m_sPassword;
    std::string m_sHa1;
    std::string m_sDomain;
    std::string m_sNegotiateToken;
    std::string m_sPortalUserToken;
    std::string m_sAccessToken;
    std::int64_t m_llAccessTokenExpiry = 0;
    std::string m_sIdToken;

    static std::shared_ptr<CTestCredential> WithPassword(std::string user, std::string password)
    {
        auto credential = std::make_shared<CTestCredential>();
        credential->m_sUserName = std::move(user);
        credential->m_sPassword = std::move(password);
        return credential;
    }

    std::string GetUserName() const override { return m_sUserName; }
    CEncryptedString GetPassword() const override { return Encrypted(m_sPassword); }
    CEncryptedString GetHa1() const override { return Encrypted(m_sHa1); }
    std::string GetDomain() const override { return m_sDomain; }
    std::string GetNegotiateToken() const override { return m_sNegotiateToken; }
    std::string GetPortalUserToken() const override { return m_sPortalUserToken; }
    std::string GetAccessToken() const override { return m_sAccessToken; }
    const std::int64_t& GetAccessTokenExpiry() const override { return m_llAccessTokenExpiry; }
    std::string GetIdToken() const override { return m_sIdToken; }

private:
    static CEncryptedString Encrypted(const std::string& text) { return CEncryptedString(text.data(), text.size()); }
};

inline std::string NextHeaderText(CWWWAuthenticateTool& tool, const std::string& method = "GET",
                                  const std::string& uri = "/", const std::string& bodyHash = EmptyEntityBodyMD5)
{
    return std::string(tool.NextAuthorizationHeader(method, uri, bodyHash).View());
}

}  // namespace vantorkit::test
