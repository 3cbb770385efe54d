#include "base/http/CredentialReceiver.h"

#include <utility>

#include "base/Assert.h"
#include "base/Log.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialProvider.h"

namespace vantorkit {

CCredentialReceiver::CCredentialReceiver(const CChallenge& challenge, CredentialCallback callback)
    : m_Challenge(challenge), m_Callback(std::move(callback))
{
    VT_ASSERT_MSG(m_Callback != nullptr, "A credential receiver needs a callback");
    VT_LOG_DEBUG << "CCredentialReceiver::CCredentialReceiver() " << m_Challenge.GetHost() << " "
                 << m_Challenge.GetId();
}

CCredentialReceiver::~CCredentialReceiver()
{
    VT_LOG_DEBUG << "CCredentialReceiver::~CCredentialReceiver() " << m_Challenge.GetHost() << " "
                 << m_Challenge.GetId();
}

void CCredentialReceiver::SendChallenge(const std::shared_ptr<ICredentialProvider>& provider)
{
    VT_ASSERT(provider != nullptr);
    auto request = std::make_shared<CCredentialChallengeRequest>(m_Challenge, weak_from_this());
    provider->OnAuthenticationChallenge(request);
}

void CCredentialReceiver::OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>&,
                                                const std::shared_ptr<ICredential>& credential)
{
    m_Callback(credential);
}

}  // namespace vantorkit
