// The call session's media connectivity (STUN) check and media tunnel: a failed
// (or, with tunnelling enforced, an overruled) check asks to move the media to the
// tunnel; a tunnel proxy that asks for authentication gets the user's credentials
// through the "Proxy" credential provider and the media restarts with them; a lost
// tunnel that does not come back within 5000 ms fails the call. The engine's audio
// reports, active talkers among them, reach the session on the core thread.
#include <sstream>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/SecureString.h"
#include "base/Timer.h"
#include "base/http/Challenge.h"
#include "base/http/Credential.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialProvider.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/session/HTTPCallSession.h"
#include "provider/sdp/SDPOfferAnswerManager.h"

namespace vantorkit {
namespace {

// Used by both timers here: the wait before an enforced switch to the tunnel, and the wait for a
// lost tunnel to return.
constexpr std::uint64_t kTunnelTimeoutMs = 5000;

// What the engine tells on its own threads, posted to the core thread for the
// session while it lives.
class CAudioChannelRelay final : public media::IAudioChannelListener {
public:
    // Both references are weak, so the relay keeps neither the session that holds it nor the core
    // facilities alive.
    CAudioChannelRelay(std::weak_ptr<CHTTPCallSession> session, std::weak_ptr<ICoreFacilities> coreFacilities)
        : m_pSession(std::move(session)), m_pCoreFacilities(std::move(coreFacilities))
    {
    }

    void OnIncomingCSRCChanged(std::int32_t nChannelId, const std::vector<std::uint32_t>& csrcList,
                               std::uint32_t nSessionId) override
    {
        // The capture by value copies the whole CSRC list. The engine's reference need not outlive
        // this call, while the posted report runs later on another thread.
        Post([=](CHTTPCallSession& s) { s.OnIncomingCSRCChanged(nChannelId, csrcList, nSessionId); });
    }
    void OnStunCheckResponse(std::int32_t nChannelId, std::uint32_t nSessionId,
                             media::CChannel::etStunCheckResponse eResult) override
    {
        Post([=](CHTTPCallSession& s) { s.OnStunCheckResponse(nChannelId, nSessionId, eResult); });
    }
    void OnTunnelConnect(std::int32_t nChannelId, std::uint32_t nSessionId) override
    {
        Post([=](CHTTPCallSession& s) { s.OnTunnelConnect(nChannelId, nSessionId); });
    }
    void OnTunnelDisconnect(std::int32_t nChannelId, std::uint32_t nSessionId,
                            media::CChannel::etTunnelDisconnectReason eReason) override
    {
        Post([=](CHTTPCallSession& s) { s.OnTunnelDisconnect(nChannelId, nSessionId, eReason); });
    }

private:
    // Wraps a report, a callable taking the session, into a task for the event loop. Each engine
    // callback above only packs its arguments and hands them here, so no session state is touched
    // on an engine thread.
    template <class Report>
    void Post(Report report)
    {
        const std::shared_ptr<ICoreFacilities> facilities = m_pCoreFacilities.lock();
        // With the core facilities gone there is no loop to post to, and the report is dropped.
        if (!facilities) {
            return;
        }
        // The task captures the weak session pointer rather than the relay, so it stays valid even
        // if the relay is destroyed before the task runs. The lock inside then holds the session
        // for the length of the report, or skips the report if the session has ended.
        facilities->PostEventLoopMethod([session = m_pSession, report = std::move(report)] {
            if (const auto pSession = session.lock()) {
                report(*pSession);
            }
        });
    }

    // Set once at construction and never reassigned, so engine threads can read both pointers
    // without a lock.
    const std::weak_ptr<CHTTPCallSession> m_pSession;
    const std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
};

}  // namespace

// Creates the relay on first use and returns the same one afterwards. The session keeps ownership;
// callers get a plain pointer. The first call must come once a shared_ptr owns the session, since
// before that weak_from_this() is empty and every report would be dropped.
media::IAudioChannelListener* CHTTPCallSession::GetAudioChannelRelay()
{
    if (!m_pAudioChannelRelay) {
        m_pAudioChannelRelay = std::make_unique<CAudioChannelRelay>(weak_from_this(), m_pCoreFacilities);
    }
    return m_pAudioChannelRelay.get();
}

// Hands the engine the current session id together with the relay. It is also called after a media
// restart, because the restart path releases the engine session first. Without media it does
// nothing and the registered flag keeps its value.
void CHTTPCallSession::UpdateEngineSession()
{
    if (m_pMedia) {
        m_pMedia->EngineSessionUpdate(static_cast<std::int32_t>(m_nSessionId), GetAudioChannelRelay());
        m_bAudioChannelRelayRegistered = true;
    }
}

// A call without a connection counts as not suspended, so its tunnel timeout can still fail the
// call.
bool CHTTPCallSession::IsConnectionSuspended() const
{
    return m_pConnection != nullptr && m_pConnection->IsSuspended();
}

// ---- The connectivity check ----

void CHTTPCallSession::OnStunCheckResponse(std::int32_t, std::uint32_t nSessionId,
                                           media::CChannel::etStunCheckResponse eResult)
{
    constexpr const char* kOperation = "OnStunCheckResponse";
    VT_LOG_DEBUG << Prefix(kOperation);
    // Reports arrive through a queue, so one may belong to a different engine session than the
    // current one. The id check keeps it from changing this call's state.
    if (nSessionId != m_nSessionId) {
        VT_LOG_ERROR << Prefix(kOperation) << "nSessionId[" << nSessionId << "] does not match m_nSessionId["
                     << m_nSessionId << "]";
        return;
    }
    if (m_eStunCheckState != eSTUN_CHECK_AWAITED) {
        VT_LOG_ERROR << Prefix(kOperation) << "unexpected STUN check response received " << eResult;
        return;
    }
    // Ends the internal operation that covered the check. It comes after both guards, so an
    // ignored response does not upset the balance of started and completed operations.
    ReportInternalOperationCompleted();
    if (eResult == media::CChannel::eSTUN_CHECK_RESPONSE_FAILED) {
        VT_LOG_DEBUG << Prefix(kOperation) << "STUN check failed";
        RequestTunneling();
        return;
    }
    // Only the value 1 enforces tunnelling; a missing configuration or any other value accepts the
    // direct path.
    const bool bEnforced = m_pConfiguration != nullptr && m_pConfiguration->m_ucMediaTunnelingEnforced == 1;
    VT_LOG_DEBUG << Prefix(kOperation) << "STUN check succeeded, isMediaTunnelingEnforced = " << std::boolalpha
                 << bEnforced;
    if (!bEnforced) {
        m_eStunCheckState = eSTUN_CHECK_DONE;
        return;
    }
    // The wait for the timer counts as an operation of its own, completed in
    // OnEnforceMediaTunnelingTimeout. The check state is not set to done on this path.
    ReportInternalOperationStarted();
    StartTunnelTimer(m_pEnforceMediaTunnelingTimer, "Enforce Media Tunneling Timer",
                     &CHTTPCallSession::OnEnforceMediaTunnelingTimeout, kOperation,
                     "Enforce Media Tunneling Timer already running");
}

void CHTTPCallSession::OnEnforceMediaTunnelingTimeout()
{
    VT_LOG_DEBUG << Prefix("OnEnforceMediaTunnelingTimeout");
    ReportInternalOperationCompleted();
    RequestTunneling();
}

// Shared by a failed check and an enforced switch, so the state machine gets the same
// StunCheckFailed event even when the check itself succeeded. Observers are told before the state
// machine moves.
void CHTTPCallSession::RequestTunneling()
{
    NotifyObservers([](IHTTPCallSessionObserver& o, const auto& self) { o.OnHTTPRequestToStartTunneling(self); });
    m_fsm.StunCheckFailed();
}

// Starts a timer that calls onExpiry on the session, unless the one in pTimer is still running. In
// that case the old deadline stands: a second tunnel loss 3000 ms after the first still expires at
// 5000 ms, not 8000. Returns whether a new timer was started.
bool CHTTPCallSession::StartTunnelTimer(std::unique_ptr<CTimer>& pTimer, const char* sName,
                                        void (CHTTPCallSession::*onExpiry)(), const char* sOperation,
                                        const char* sRunning)
{
    if (pTimer && pTimer->IsRunning()) {
        VT_LOG_DEBUG << Prefix(sOperation) << sRunning;
        return false;
    }
    pTimer = m_pCoreFacilities->CreateTimer(sName);
    // The timer belongs to the session, so a strong reference in its callback would form a cycle
    // and keep the session alive.
    std::weak_ptr<CHTTPCallSession> weakSelf = weak_from_this();
    pTimer->Configure(
        [weakSelf = std::move(weakSelf), onExpiry] {
            if (const auto session = weakSelf.lock()) {
                ((*session).*onExpiry)();
            }
        },
        kTunnelTimeoutMs, false);
    pTimer->Start();
    return true;
}

// ---- The media tunnel ----

void CHTTPCallSession::OnTunnelConnect(std::int32_t, std::uint32_t nSessionId)
{
    constexpr const char* kOperation = "OnTunnelConnect";
    if (nSessionId != m_nSessionId) {
        VT_LOG_ERROR << Prefix(kOperation) << "nSessionId = " << nSessionId << " does not match";
        return;
    }
    VT_LOG_DEBUG << Prefix(kOperation);
    // A connected tunnel shows that the proxy took the credentials, so the provider is told. This
    // must precede ClearProxyCredentialRequest, which drops both the provider and the request.
    if (m_pProxyChallengeRequest && m_pProxyCredentialProvider) {
        m_pProxyCredentialProvider->OnCredentialAccepted(m_pProxyChallengeRequest->GetChallenge());
    }
    ClearProxyCredentialRequest();
    // The tunnel is back: the call no longer waits to fail.
    StopTimer(m_pTunnelDisconnectTimer, kOperation, "Stopping Tunnel Disconnect Timer");
}

void CHTTPCallSession::OnTunnelDisconnect(std::int32_t nChannelId, std::uint32_t nSessionId,
                                          media::CChannel::etTunnelDisconnectReason eReason)
{
    constexpr const char* kOperation = "OnTunnelDisconnect";
    if (nSessionId != m_nSessionId) {
        VT_LOG_ERROR << Prefix(kOperation) << "nSessionId = " << nSessionId << " does not match";
        return;
    }
    const bool bSuspended = IsConnectionSuspended();
    VT_LOG_DEBUG << Prefix(kOperation) << "nChannelId = " << nChannelId << ", eReason = " << eReason
                 << ", isConnectionSuspended = " << std::boolalpha << bSuspended;
    // A first authentication demand creates a request; a further one reuses it while its failure
    // count is 0. Both return without starting the disconnect timer, so the user's answer is not
    // bound to 5000 ms by this call. A non-zero count or a missing provider falls through to the
    // ordinary handling of a lost tunnel.
    if (eReason == media::CChannel::eTUNNEL_DISCONNECT_REASON_PROXY_AUTHENTICATION &&
        !m_tunnelProxyInfo.GetHost().empty()) {
        if (m_pProxyChallengeRequest && m_pProxyCredentialProvider) {
            if (m_pProxyChallengeRequest->GetFailureCount() == 0) {
                VT_LOG_WARNING << Prefix(kOperation) << "Retrying authentication challenge for "
                               << m_pProxyChallengeRequest->GetChallenge().GetHost();
                m_pProxyChallengeRequest->UpdateForRetry();
                // Set before the provider is called, because OnCredentialRetrieved ignores any
                // answer that arrives while no request is pending.
                m_bCredentialRequestPending = true;
                m_pProxyCredentialProvider->OnAuthenticationChallenge(m_pProxyChallengeRequest);
                return;
            }
            VT_LOG_ERROR << Prefix(kOperation) << m_tunnelProxyInfo.GetHostPort() << " proxy authorizaiton failed.";
        } else if (RequestProxyCredentials()) {
            return;
        }
    }
    if (bSuspended) {
        return;  // the connection's resumption takes over
    }
    StartTunnelTimer(m_pTunnelDisconnectTimer, "Tunnel Disconnect Timer", &CHTTPCallSession::OnTunnelDisconnectTimeout,
                     kOperation, "Tunnel Disconnect Timer already running");
}

// Returns false only when no provider is available, which lets the caller fall back to the
// disconnect timer. The log lines carry the caller's operation name.
bool CHTTPCallSession::RequestProxyCredentials()
{
    constexpr const char* kOperation = "OnTunnelDisconnect";
    m_pProxyCredentialProvider = m_pCoreFacilities->CreateProxyCredentialProvider();
    const std::string sHostPort = m_tunnelProxyInfo.GetHostPort();
    if (!m_pProxyCredentialProvider) {
        VT_LOG_ERROR << Prefix(kOperation) << sHostPort
                     << " proxy requires credentials, but proxy credential provider is not configured.";
        return false;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << sHostPort
                 << " proxy requires credentials. Sending credential challenge request.";
    const CChallenge challenge(m_tunnelProxyInfo.GetHost(), sHostPort, false, false, false, false, true,
                               std::string(), {});
    // The session is passed as a weak requester, so an unanswered request does not keep a finished
    // call alive.
    m_pProxyChallengeRequest = std::make_shared<CCredentialChallengeRequest>(
        challenge, std::weak_ptr<ICredentialRequester>(shared_from_this()));
    m_bCredentialRequestPending = true;
    m_pProxyCredentialProvider->OnAuthenticationChallenge(m_pProxyChallengeRequest);
    return true;
}

void CHTTPCallSession::OnTunnelDisconnectTimeout()
{
    // Checked again at expiry, since the connection may have been suspended after the timer
    // started.
    const bool bSuspended = IsConnectionSuspended();
    VT_LOG_DEBUG << Prefix("OnTunnelDisconnectTimeout") << "isConnectionSuspended = " << std::boolalpha << bSuspended;
    if (!bSuspended) {
        ReportCallFailure(CallFailure(eCALL_ERROR_MEDIA_NOT_STARTED));
    }
}

void CHTTPCallSession::OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                                             const std::shared_ptr<ICredential>& credential)
{
    constexpr const char* kOperation = "OnCredentialRetrieved";
    // Answers are dropped when nothing is pending, when the media is gone, or when they belong to
    // a request other than the current one, such as one already replaced.
    if (!m_bCredentialRequestPending || m_pTunnelMediaSession == nullptr || !m_pMedia ||
        request != m_pProxyChallengeRequest) {
        return;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << m_tunnelProxyInfo.GetHostPort();
    m_bCredentialRequestPending = false;
    if (credential) {
        CSecureString password = credential->GetPassword().GetDecryptedData();
        m_pTunnelMediaSession->SetProxyUserName(credential->GetUserName());
        m_pTunnelMediaSession->SetProxyPassword(std::string(password.View()));
        password.Clear();
    } else {
        // A null credential blanks the user name and password, and the media still restarts below.
        m_pTunnelMediaSession->SetProxyUserName(std::string());
        m_pTunnelMediaSession->SetProxyPassword(std::string());
    }
    // The order matters: the proxy credentials are set, the old engine session is released, the
    // media restarts, and only then is the relay registered again. The flag is cleared meanwhile
    // because the release ends the earlier registration.
    m_pMedia->EngineSessionRelease(static_cast<std::int32_t>(m_nSessionId));
    m_bAudioChannelRelayRegistered = false;
    m_bMediaStarted = m_pMedia->Restart() ? 1 : 0;
    VT_LOG_DEBUG << Prefix(kOperation) << "m_pMedia->Restart() returned " << std::boolalpha << (m_bMediaStarted != 0);
    if (m_bMediaStarted != 0) {
        UpdateEngineSession();
    } else {
        ReportCallFailure(CallFailure(eCALL_ERROR_MEDIA_NOT_STARTED));
    }
}

void CHTTPCallSession::ClearProxyCredentialRequest()
{
    m_pTunnelMediaSession = nullptr;
    // Only an unanswered request is cancelled at the provider. The pointers are reset last because
    // the cancellation needs both.
    if (m_bCredentialRequestPending) {
        m_bCredentialRequestPending = false;
        if (m_pProxyCredentialProvider && m_pProxyChallengeRequest) {
            m_pProxyCredentialProvider->OnAuthenticationChallengeCancelled(m_pProxyChallengeRequest->GetChallenge());
        }
    }
    m_pProxyCredentialProvider.reset();
    m_pProxyChallengeRequest.reset();
}

// ---- Active talkers ----

void CHTTPCallSession::OnIncomingCSRCChanged(std::int32_t, const std::vector<std::uint32_t>& csrcList,
                                             std::uint32_t nSessionId)
{
    constexpr const char* kOperation = "OnIncomingCSRCChanged";
    VT_LOG_DEBUG << Prefix(kOperation);
    if (nSessionId != m_nSessionId) {
        VT_LOG_ERROR << Prefix(kOperation) << ": nSessionId [" << nSessionId << "] does not match m_nSessionId ["
                     << m_nSessionId << "]";
        return;
    }
    // An empty list is still passed on, so listeners learn that nobody is talking any more.
    if (csrcList.empty()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "csrcList is empty. No active talkers.";
    }
    // lock() gives a null pointer if the session is no longer shared, where shared_from_this()
    // would throw.
    const ProviderCallPtr self = weak_from_this().lock();
    // The callback captures locals by reference, so it must run before this method returns;
    // deferring it would require copies of self and the list.
    NotifyActiveTalkerListeners(
        [&](IProviderActiveTalkerListener& l) { l.OnProviderCallActiveTalkersChanged(self, csrcList); });
}

}  // namespace vantorkit
