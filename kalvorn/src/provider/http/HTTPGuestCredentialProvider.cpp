/*
 * Makes up a guest's user name at construction and answers each challenge through its requester,
 * before the call returns.
 */
#include "provider/http/HTTPGuestCredentialProvider.h"

#include "base/DataUtils.h"
#include "base/http/CredentialRequester.h"
#include "provider/http/UserCredential.h"

namespace vantorkit {

CHTTPGuestCredentialProvider::CHTTPGuestCredentialProvider() : m_sUserName(kUserNamePrefix + CreateUUIDString()) {}

void CHTTPGuestCredentialProvider::OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request)
{
    std::shared_ptr<ICredential> credential;
    // From the first failure on the credential stays null but is still delivered, so the requester
    // learns that there is none to try.
    if (request->GetChallenge().GetFailureCount() == 0) {
        credential = std::make_shared<CUserCredential>(m_sUserName, "", "", "", "", "", "", 0, "");
    }
    if (const auto requester = request->GetRequester()) {
        requester->OnCredentialRetrieved(request, credential);
    }
}

}  // namespace vantorkit
