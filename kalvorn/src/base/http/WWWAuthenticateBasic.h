// Basic authentication (RFC 7617): "Basic " and the Base64 of user name ":"
// password, kept encrypted between requests.
#pragma once

#include <memory>
#include <string>

#include "base/EncryptedString.h"
#include "base/http/WWWAuthenticateTool.h"

namespace vantorkit::internal {

class CWWWAuthenticateBasic : public CWWWAuthenticateTool {
public:
    explicit CWWWAuthenticateBasic(const std::string& sRealm);

    // The same value on every call until the next SetCredentials.
    CSecureString NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                          const std::string& sBodyHash) override;
    void SetCredentials(const std::shared_ptr<ICredential>& pCredential) override;
    bool AcceptsHa1() override { return false; }
    bool AcceptsPortalUserToken() override { return false; }
    bool AcceptsNegotiateToken() override { return false; }
    bool AcceptsAuthToken() override { return false; }
    bool AcceptsPassword() override { return true; }

private:
    CEncryptedString m_Header;
};

}  // namespace vantorkit::internal
