// The credential the host answers a challenge with, as the core reads it. The
// password and the HA1 are encrypted as the record is built; the tokens sit in
// secure strings. Every buffer that held a secret is wiped when the record goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/EncryptedString.h"
#include "base/SecureString.h"
#include "base/http/Credential.h"

namespace vantorkit {

class CUserCredential : public ICredential {
public:
    // expiry: seconds since 1970, 0 for none.
    CUserCredential(std::string userName, std::string_view password, std::string domain, std::string_view ha1,
                    std::string_view negotiateToken, std::string_view portalUserToken, std::string_view accessToken,
                    std::int64_t accessTokenExpiry, std::string_view idToken);
    ~CUserCredential() override = default;
    CUserCredential(const CUserCredential&) = delete;
    CUserCredential& operator=(const CUserCredential&) = delete;

    std::string GetUserName() const override { return m_sUserName; }
    CEncryptedString GetPassword() const override { return m_Password; }
    CEncryptedString GetHa1() const override { return m_Ha1; }
    std::string GetDomain() const override { return m_sDomain; }
    std::string GetNegotiateToken() const override { return std::string(m_NegotiateToken.View()); }
    std::string GetPortalUserToken() const override { return std::string(m_PortalUserToken.View()); }
    std::string GetAccessToken() const override { return std::string(m_AccessToken.View()); }
    const std::int64_t& GetAccessTokenExpiry() const override { return m_llAccessTokenExpiry; }
    std::string GetIdToken() const override { return std::string(m_IdToken.View()); }

private:
    std::string m_sUserName;
    CEncryptedString m_Password;
    CEncryptedString m_Ha1;
    std::string m_sDomain;
    CSecureString m_NegotiateToken;
    CSecureString m_PortalUserToken;
    CSecureString m_AccessToken;
    std::int64_t m_llAccessTokenExpiry;
    CSecureString m_IdToken;
};

}  // namespace vantorkit
