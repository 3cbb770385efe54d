/*
 * Holds call sessions in a map and passes events between them, the identity, the connection
 * manager and the media engine. A session enters in InstantiateCallSession under a temporary id,
 * is moved to its own id in OnHTTPCallSessionStarted and leaves in OnHTTPCallSessionEnded or
 * ClearCallSessions. Session events change the map at once, so SetMediaResourceAvailability and
 * ClearCallSessions loop over a map of their own, and EndCallSessions posts its calls. Media
 * engine reports are queued through PostToSessions, which reads the map when the task runs.
 * Connections are given back only after SetIdentityValue has supplied the connection manager.
 */
#include "provider/http/session/HTTPCallSessionManager.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "platform/pellumar/MediaEngine.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/connection/HTTPConnectionManager.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"

namespace vantorkit {

// VideoEngine() reads m_pConfiguration while the members are still being set. That works because
// the header declares m_pConfiguration before m_pVideoEngine, and members are initialised in the
// order of declaration, so keep that order.
CHTTPCallSessionManager::CHTTPCallSessionManager(const CHTTPIdentitySettings* pConfiguration,
                                                 IHTTPCallSessionManagerHelper* pHelper,
                                                 std::shared_ptr<ICoreFacilities> coreFacilities,
                                                 std::shared_ptr<INetworkConnectivityUtils> networkConnectivityUtils,
                                                 std::shared_ptr<CPowerManagement> powerManagement)
    : m_pConfiguration(pConfiguration),
      m_pCoreFacilities(std::move(coreFacilities)),
      m_pNetworkConnectivityUtils(std::move(networkConnectivityUtils)),
      m_pPowerManagement(std::move(powerManagement)),
      m_pHelper(pHelper),
      m_pVideoEngine(VideoEngine()),
      m_pAlive(std::make_shared<CHTTPCallSessionManager*>(this))
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::CHTTPCallSessionManager()";
    if (m_pVideoEngine != nullptr) {
        // The engine is given a bare pointer to this object here and in the next call, so the
        // destructor has to undo both registrations.
        m_pVideoEngine->AddCPUAdaptiveVideoControllerDelegate(this);
        m_pVideoEngine->SetVideoChannelListener(this);
    }
}

CHTTPCallSessionManager::~CHTTPCallSessionManager()
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::~CHTTPCallSessionManager()";
    // The engine pointer was fetched once in the constructor and is used again here, so the
    // manager unregisters from the same engine it registered with, even if the configuration names
    // another by now.
    if (m_pVideoEngine != nullptr) {
        m_pVideoEngine->RemoveCPUAdaptiveVideoControllerDelegate(this);
        m_pVideoEngine->SetVideoChannelListener(nullptr);
    }
    // Sessions that others still hold must not report to a manager that has gone.
    for (const auto& [sCallId, session] : m_callSessions) {
        session->RemoveObserver(this);
    }
}

std::shared_ptr<CHTTPCallSession> CHTTPCallSessionManager::InstantiateCallSession(const CHTTPProviderSettings& settings,
                                                                                  CHTTPConnection* pConnection,
                                                                                  bool bStartHeld, void* pContext,
                                                                                  const CProviderCallCreationInfo& info)
{
    // The portal token is a secret: only whether there is one reaches the log.
    VT_LOG_DEBUG << "CHTTPCallSessionManager::InstantiateCallSession() to " << info.remoteAddress
                 << " token= " << (info.portalToken.empty() ? "" : "****");
    // The session is given the availability known at this moment. Later changes reach it through
    // the map, in SetMediaResourceAvailability.
    auto session = std::make_shared<CHTTPCallSession>(settings, m_pNetworkConnectivityUtils, m_pPowerManagement,
                                                      m_pConfiguration, pConnection, m_pCoreFacilities, bStartHeld,
                                                      m_bMediaResourceAvailable, pContext, info);
    session->AddObserver(this);
    // The id must be set before the emplace below, which reads the key back from the session. The
    // first session gets "http-call-session-id-1", the second "http-call-session-id-2"; the number
    // moves on with each session, so two temporary ids do not collide in the map.
    session->SetCallId(kInitialCallIdPrefix + std::to_string(m_nNextSessionNumber++));
    m_callSessions.emplace(session->GetCallId(), session);
    return session;
}

void CHTTPCallSessionManager::SetMediaResourceAvailability(bool bAvailable)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::SetMediaResourceAvailability() bAvailable = "
                 << (bAvailable ? "true" : "false");
    m_bMediaResourceAvailable = bAvailable;
    // A session that ends in answer to the call would be erased from m_callSessions by
    // OnHTTPCallSessionEnded. The copy keeps this loop's iterators valid when that happens.
    const CallSessions sessions = m_callSessions;  // each held for its call
    for (const auto& [sCallId, session] : sessions) {
        session->SetMediaResourceAvailability(bAvailable);
    }
}

void CHTTPCallSessionManager::EndCallSessions()
{
    for (const auto& [sCallId, session] : m_callSessions) {
        if (session->GetState() == ePROVIDER_CALL_STATE_ENDED) {
            continue;
        }
        VT_LOG_DEBUG << "CHTTPCallSessionManager::EndCallSessions() Ending Call-id=" << sCallId;
        // End is posted, not called, so no session can leave the map while this loop walks it. The
        // lambda has its own shared pointer, which keeps the session alive until End has run, even
        // if the map has dropped it by then.
        m_pCoreFacilities->PostEventLoopMethod([session = session] { session->End(); });
    }
}

void CHTTPCallSessionManager::ShutdownInternal(bool bGraceful)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::ShutdownInternal() graceful = " << (bGraceful ? "yes" : "no");
    // A graceful shutdown changes nothing here: the sessions stay in the map and leave one by one
    // through OnHTTPCallSessionEnded.
    if (!bGraceful) {
        ClearCallSessions();
    }
}

void CHTTPCallSessionManager::ClearCallSessions()
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::ClearCallSessions()";
    // Releasing a connection may end in the identity: work on a copy of the map.
    const CallSessions sessions = std::move(m_callSessions);
    // A moved-from map is valid but its content is unspecified, so it is cleared explicitly.
    // HasCallSessions is then false for whatever runs during the loop below.
    m_callSessions.clear();
    for (const auto& [sCallId, session] : sessions) {
        CHTTPConnection* pConnection = session->GetConnection();
        // The observer goes before the connection is shut down, so nothing the session reports as
        // a result comes back to this manager.
        session->RemoveObserver(this);
        if (pConnection != nullptr && m_pConnectionManager != nullptr) {
            // The flag is false here, while OnHTTPCallSessionEnded passes true for a call that has
            // ended by itself.
            m_pConnectionManager->GracefulShutdown(pConnection, false);
        }
    }
}

void CHTTPCallSessionManager::OnHTTPCallSessionCreated(const std::shared_ptr<CHTTPCallSession>&)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPCallSessionCreated()";
}

void CHTTPCallSessionManager::OnHTTPCallSessionStarted(const std::shared_ptr<CHTTPCallSession>& session)
{
    const std::string sCallId = session->GetCallId();
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPCallSessionStarted() Call-id=" << sCallId;
    // The search goes by pointer, not by id, because the session may already have a new id while
    // the map has it under the old one. With the key "http-call-session-id-1" and the session's id
    // now "abc", the entry is erased and put back under "abc".
    for (auto it = m_callSessions.begin(); it != m_callSessions.end(); ++it) {
        if (it->second == session) {
            if (it->first != sCallId) {
                m_callSessions.erase(it);
                m_callSessions[sCallId] = session;
            }
            return;
        }
    }
    VT_LOG_ERROR << "CHTTPCallSessionManager::OnHTTPCallSessionStarted() Call-id=" << sCallId << " not found.";
    // A session that was not in the map is taken in all the same, so that later events and
    // EndCallSessions reach it.
    m_callSessions[sCallId] = session;
}

void CHTTPCallSessionManager::OnHTTPCallSessionEstablished(const std::shared_ptr<CHTTPCallSession>&)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPCallSessionEstablished()";
}

void CHTTPCallSessionManager::OnHTTPCallSessionEnded(const std::shared_ptr<CHTTPCallSession>& session)
{
    const std::string sCallId = session->GetCallId();
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPCallSessionEnded() Call-Id=" << sCallId;
    // The id is tried first. The scan by pointer in the fallback finds a session whose id has
    // changed since it was stored, for example one that ends before OnHTTPCallSessionStarted could
    // move it to its new key.
    auto found = m_callSessions.find(sCallId);
    if (found == m_callSessions.end()) {
        for (found = m_callSessions.begin(); found != m_callSessions.end() && found->second != session; ++found) {
        }
    }
    if (found != m_callSessions.end()) {
        // The session is used further after this erase, so the caller's reference must be to a
        // pointer of its own and not to the one inside the map.
        m_callSessions.erase(found);
    } else {
        VT_LOG_ERROR << "CHTTPCallSessionManager::OnHTTPCallSessionEnded() Cannot locate call to remove; id=" << sCallId;
    }
    // These steps run even when the map had no entry, so an unknown session still tells of its end
    // and gives back its connection.
    session->RemoveObserver(this);
    session->NotifyProviderCallBeingDestroyed(session);
    if (m_pConnectionManager != nullptr && session->GetConnection() != nullptr) {
        // Last: giving back the last use of the last connection may complete the identity's shutdown.
        m_pConnectionManager->GracefulShutdown(session->GetConnection(), true);
    }
}

void CHTTPCallSessionManager::OnHTTPRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPRequestToStartSession()";
    if (m_pHelper != nullptr) {
        m_pHelper->OnRequestToStartSession(session, false);
    }
}

void CHTTPCallSessionManager::OnHTTPRequestToStartTunneling(const std::shared_ptr<CHTTPCallSession>& session)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPRequestToStartTunneling()";
    std::size_t tunnelled = 0;
    for (const auto& [sCallId, other] : m_callSessions) {
        // The counter rises only for a tunnelled call that has not failed, as the tests before it
        // must hold first. With a limit of 2, one live and one failed tunnelled call give 1 and
        // the request goes through; two live ones give 2 and it is denied.
        if (other->GetStunCheckState() == CHTTPCallSession::eSTUN_CHECK_TUNNELLED &&
            other->GetState() != ePROVIDER_CALL_STATE_FAILED && ++tunnelled == kMaxTunnelledCalls) {
            VT_LOG_WARNING << "CHTTPCallSessionManager::OnHTTPRequestToStartTunneling(): Max number of tunneled calls "
                              "has been reached. Start tunneling request is denied.";
            // Denial is told through the session's own state: it is set to done here, while a
            // request within the limit leaves it untouched.
            session->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_DONE);
            return;
        }
    }
}

void CHTTPCallSessionManager::OnHTTPSessionMediaStarted(const std::shared_ptr<CHTTPCallSession>& session)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPSessionMediaStarted() Session ID = " << session->GetSessionId();
}

media::IVideoEngine* CHTTPCallSessionManager::VideoEngine() const
{
    // Null at any stage, be it the configuration, the engine or its video interface, gives null,
    // and the manager then registers with no engine.
    media::IMediaEngine* pEngine =
        m_pConfiguration != nullptr ? m_pConfiguration->m_MediaConfiguration.GetMediaEngine() : nullptr;
    return pEngine != nullptr ? pEngine->GetVideoInterface() : nullptr;
}

void CHTTPCallSessionManager::PostToSessions(std::function<void(const CallSessions&)> call)
{
    std::weak_ptr<CHTTPCallSessionManager*> alive = m_pAlive;
    // The call is given the map itself, as it stands when the task runs, so sessions made after
    // the report are included. A call during which sessions may leave the map has to copy it
    // first, as OnTunnelDisconnect does.
    m_pCoreFacilities->PostEventLoopMethod([alive = std::move(alive), call = std::move(call)] {
        if (const auto manager = alive.lock()) {
            call((*manager)->m_callSessions);
        }
    });
}

void CHTTPCallSessionManager::LogOverload(const char* sOperation, const media::VideoChangeInformation& request,
                                          bool bLevel) const
{
    // A request logged with its level goes out at info, one without at debug.
    VT_LOG(bLevel ? eLOG_INFO : eLOG_DEBUG) << "CHTTPCallSessionManager::" << sOperation
                                            << "(): channel:" << request.m_nChannelId
                                            << " session:" << request.m_unSessionId
                                            << (bLevel ? " level:" + std::to_string(request.m_eLevel) : "");
}

void CHTTPCallSessionManager::PostOverload(const media::VideoChangeInformation& request, SessionCall call)
{
    // The request is captured by value because the engine's call has returned by the time the task
    // runs.
    PostToSessions([request, call](const CallSessions& sessions) {
        for (const auto& [sCallId, session] : sessions) {
            ((*session).*call)(request);
        }
    });
}

void CHTTPCallSessionManager::OnOverloadVideoRestrictionRequested(media::VideoChangeInformation request)
{
    // This report and the three after it go to every session in the map, whatever session id the
    // request has.
    LogOverload("OnOverloadVideoRestrictionRequested", request, true);
    PostOverload(request, &CHTTPCallSession::OverloadVideoRestrictionRequested);
}

void CHTTPCallSessionManager::OnOverloadVideoDeactivationRequested(media::VideoChangeInformation request)
{
    LogOverload("OnOverloadVideoDeactivationRequested", request, true);
    PostOverload(request, &CHTTPCallSession::OverloadVideoDeactivationRequested);
}

void CHTTPCallSessionManager::OnOverloadVideoRestrictionRemoved(media::VideoChangeInformation request)
{
    LogOverload("OnOverloadVideoRestrictionRemoved", request, true);
    PostOverload(request, &CHTTPCallSession::OverloadVideoRestrictionRemoved);
}

void CHTTPCallSessionManager::OnOverloadVideoActivationAllowed(media::VideoChangeInformation request)
{
    LogOverload("OnOverloadVideoActivationAllowed", request, true);
    PostOverload(request, &CHTTPCallSession::OverloadVideoActivationAllowed);
}

void CHTTPCallSessionManager::OnOverloadMSSCodecMaximized(media::VideoChangeInformation request)
{
    LogOverload("OnOverloadMSSCodecMaximized", request, false);
    PostToSessions([request](const CallSessions& sessions) {
        for (const auto& [sCallId, session] : sessions) {
            // The comparison uses the numeric session id, not the call id that keys the map, hence
            // the walk through all entries.
            if (session->GetSessionId() == request.m_unSessionId) {
                session->OverloadMSSCodecMaximized(request);
            }
        }
    });
}

// The media engine tells it on a thread of its own: the sessions hear it on the core thread.
void CHTTPCallSessionManager::OnTunnelDisconnect(std::int32_t nChannelId,
                                                 media::CChannel::etTunnelDisconnectReason eReason)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnTunnelDisconnect() (video stream), nChannelId = " << nChannelId
                 << ", eReason = " << eReason;
    PostToSessions([nChannelId, eReason](const CallSessions& sessions) {
        const CallSessions held = sessions;  // each held for its call
        for (const auto& [sCallId, session] : held) {
            session->OnTunnelDisconnect(nChannelId, eReason);
        }
    });
}

void CHTTPCallSessionManager::OnHTTPSessionWaitingForMediaResourceAvailablility(
    const std::shared_ptr<CHTTPCallSession>& session)
{
    VT_LOG_DEBUG << "CHTTPCallSessionManager::OnHTTPSessionWaitingForMediaResourceAvailablility() Session ID = "
                 << session->GetSessionId();
}

}  // namespace vantorkit
