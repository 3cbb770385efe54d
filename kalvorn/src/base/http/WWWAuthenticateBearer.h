// Bearer authentication (RFC 6750) with an access token from the host. A
// token counts as expired once less than 5 seconds remain before its expiry;
// a token without expiry serves one request only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/http/WWWAuthenticateTool.h"

namespace vantorkit::internal {

class CWWWAuthenticateBearer : public CWWWAuthenticateTool {
public:
    explicit CWWWAuthenticateBearer(const std::string& sRealm);

    // "Bearer " and the token while it is usable, else "Bearer" alone.
    CSecureString NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                          const std::string& sBodyHash) override;
    void SetCredentials(const std::shared_ptr<ICredential>& pCredential) override;
    bool AcceptsHa1() override { return false; }
    bool AcceptsPortalUserToken() override { return false; }
    bool AcceptsNegotiateToken() override { return false; }
    bool AcceptsAuthToken() override { return true; }
    bool AcceptsPassword() override { return false; }
    bool HasCredentials() override;

private:
    bool IsExpired() const;

    std::string m_sScheme = "Bearer";
    CSecureString m_AccessToken;
    std::int64_t m_llExpiry = 0;  // seconds since 1970; 0 or less: none
};

}  // namespace vantorkit::internal
