// The portal-token scheme "MGToken": "MGToken " and the host's portal user
// token, the same value on every request.
#pragma once

#include <memory>
#include <string>

#include "base/http/WWWAuthenticateTool.h"

namespace vantorkit::internal {

class CWWWAuthenticateMGToken : public CWWWAuthenticateTool {
public:
    CWWWAuthenticateMGToken();

    CSecureString NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                          const std::string& sBodyHash) override;
    void SetCredentials(const std::shared_ptr<ICredential>& pCredential) override;
    bool AcceptsHa1() override { return false; }
    bool AcceptsPortalUserToken() override { return true; }
    bool AcceptsNegotiateToken() override { return false; }
    bool AcceptsAuthToken() override { return false; }
    bool AcceptsPassword() override { return false; }
    bool HasCredentials() override { return !m_Header.empty(); }

private:
    CSecureString m_Header;
};

}  // namespace vantorkit::internal
