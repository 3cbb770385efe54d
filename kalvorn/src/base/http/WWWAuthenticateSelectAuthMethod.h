// The tool for a header that offers several schemes: it keeps every offered
// challenge, tells which credential kinds they accept, and on the first
// credential chooses the scheme that credential fits (Bearer, Negotiate,
// MGToken by the token it carries, else Digest, else Basic). Later calls go to
// the chosen tool.
#pragma once

#include <memory>
#include <string>

#include "base/http/WWWAuthenticateTool.h"

namespace vantorkit::internal {

class CWWWAuthenticateSelectAuthMethod : public CWWWAuthenticateTool {
public:
    explicit CWWWAuthenticateSelectAuthMethod(const WWWAuthChallenges& challenges);
    ~CWWWAuthenticateSelectAuthMethod() override;

    // The chosen tool's value; empty before a choice.
    CSecureString NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                          const std::string& sBodyHash) override;
    // Chooses on the first call; a credential that fits no offered scheme
    // chooses nothing and leaves the selector without credentials.
    void SetCredentials(const std::shared_ptr<ICredential>& pCredential) override;
    bool AcceptsHa1() override;
    bool AcceptsPortalUserToken() override { return IsOffered(eMG_TOKEN); }
    bool AcceptsNegotiateToken() override { return IsOffered(eNEGOTIATE); }
    bool AcceptsAuthToken() override { return IsOffered(eBEARER); }
    bool AcceptsPassword() override { return IsOffered(eBASIC) || IsOffered(eDIGEST); }
    std::string GetNegotiateAuthData() override;
    bool HasCredentials() override;
    bool IsStale() override;
    std::string EntityBodyHash(const std::shared_ptr<IInputStream>& pBody) override;

    // Null until the first fitting credential.
    const std::shared_ptr<CWWWAuthenticateTool>& GetChosenTool() const { return m_pChosenTool; }

private:
    bool IsOffered(etWWWAuthMethod method) const { return m_PossibleAuthMethods.count(method) != 0; }
    const std::string& FirstValue(etWWWAuthMethod method, const std::string& sName) const;
    std::shared_ptr<CWWWAuthenticateTool> Choose(const ICredential& credential);

    std::shared_ptr<CWWWAuthenticateTool> m_pChosenTool;
    WWWAuthChallenges m_PossibleAuthMethods;
};

}  // namespace vantorkit::internal
