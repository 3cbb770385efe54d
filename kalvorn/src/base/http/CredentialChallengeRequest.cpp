#include "base/http/CredentialChallengeRequest.h"

#include <utility>

#include "base/Assert.h"
#include "base/Log.h"
#include "base/http/CredentialRequester.h"

namespace vantorkit {
namespace {
constexpr char kClassName[] = "CCredentialChallengeRequest";
}  // namespace

CCredentialChallengeRequest::CCredentialChallengeRequest(const CChallenge& challenge,
                                                         std::weak_ptr<ICredentialRequester> requester)
    : m_Challenge(challenge), m_pRequester(std::move(requester))
{
    VT_LOG_DEBUG << "CCredentialChallengeRequest::CCredentialChallengeRequest():" << __LINE__
                 << " Challenge Request ID = " << GetId() << " with weak pointer to requester.";
}

CCredentialChallengeRequest::CCredentialChallengeRequest(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                                         std::weak_ptr<ICredentialRequester> requester)
    : m_pRequester(std::move(requester))
{
    VT_ASSERT(request != nullptr);
    m_Challenge = request->m_Challenge;
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "CCredentialChallengeRequest") << " From pRequest, Request ID = "
                 << GetId() << " with weak pointer to requester";
}

CCredentialChallengeRequest::~CCredentialChallengeRequest()
{
    VT_LOG_DEBUG << "CCredentialChallengeRequest::~CCredentialChallengeRequest():" << __LINE__;
}

void CCredentialChallengeRequest::UpdateForRetry()
{
    m_Challenge.IncrementFailureCount();
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "UpdateForRetry") << "Failure Count = "
                 << m_Challenge.GetFailureCount();
}

std::shared_ptr<ICredentialRequester> CCredentialChallengeRequest::GetRequester() const
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "GetRequester") << "De-reference by a weak pointer of the requester.";
    std::shared_ptr<ICredentialRequester> requester = m_pRequester.lock();
    if (!requester) {
        VT_LOG_WARNING << VT_THIS_PREFIX(kClassName, "GetRequester")
                       << " Requester is not valid anymore. Cannot reply with credential.";
    }
    return requester;
}

}  // namespace vantorkit
