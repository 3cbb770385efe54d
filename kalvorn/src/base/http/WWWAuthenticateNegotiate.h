// Negotiate authentication (RFC 4559): the host turns the server's data into
// a token; each token given serves one request.
#pragma once

#include <memory>
#include <string>

#include "base/http/WWWAuthenticateTool.h"

namespace vantorkit::internal {

class CWWWAuthenticateNegotiate : public CWWWAuthenticateTool {
public:
    // sNegotiateData: the data of the server's challenge, possibly empty.
    explicit CWWWAuthenticateNegotiate(const std::string& sNegotiateData);

    // The pending "Negotiate " value, which this call uses up.
    CSecureString NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                          const std::string& sBodyHash) override;
    void SetCredentials(const std::shared_ptr<ICredential>& pCredential) override;
    bool AcceptsHa1() override { return false; }
    bool AcceptsPortalUserToken() override { return false; }
    bool AcceptsNegotiateToken() override { return true; }
    bool AcceptsAuthToken() override { return false; }
    bool AcceptsPassword() override { return false; }
    std::string GetNegotiateAuthData() override { return m_sNegotiateData; }
    bool HasCredentials() override { return !m_Header.empty(); }

private:
    CSecureString m_Header;
    std::string m_sNegotiateData;
};

}  // namespace vantorkit::internal
