// Creates and keeps the call sessions of one HTTP identity, keyed by call id: it
// observes each session, drops a session that has ended and gives back its use of
// the connection, asks the identity before a session starts, and limits media
// tunnelling to two calls. The identity makes it at its first registration.
// Core thread only, but for the media engine's overload and video tunnel
// reports, which come on the engine's threads and are posted to the core thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/Listenable.h"
#include "platform/pellumar/VideoEngine.h"
#include "provider/http/HTTPIdentityCallListener.h"
#include "provider/http/session/HTTPCallSession.h"

namespace vantorkit {

class CHTTPConnectionManager;

// What the session manager asks of its identity.
class IHTTPCallSessionManagerHelper {
public:
    virtual ~IHTTPCallSessionManagerHelper() = default;
    // A session asks to start; the value is always false from the manager.
    virtual void OnRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session, bool value) = 0;
};

class CHTTPCallSessionManager final : public IHTTPCallSessionObserver,
                                      public media::ICPUAdaptiveVideoControllerDelegate,
                                      public CListenable<IHTTPIdentityCallListener>,
                                      public media::IVideoChannelListener {
public:
    using CallSessions = std::map<std::string, std::shared_ptr<CHTTPCallSession>>;

    static constexpr char kInitialCallIdPrefix[] = "http-call-session-id-";
    // Calls whose media runs through the tunnel at the same time.
    static constexpr std::size_t kMaxTunnelledCalls = 2;

    // The configuration and the helper are the identity's and outlive the manager. With a
    // media engine that has video, the manager hears its overload control and video tunnels.
    CHTTPCallSessionManager(const CHTTPIdentitySettings* pConfiguration, IHTTPCallSessionManagerHelper* pHelper,
                            std::shared_ptr<ICoreFacilities> coreFacilities,
                            std::shared_ptr<INetworkConnectivityUtils> networkConnectivityUtils,
                            std::shared_ptr<CPowerManagement> powerManagement);
    ~CHTTPCallSessionManager() override;
    CHTTPCallSessionManager(const CHTTPCallSessionManager&) = delete;
    CHTTPCallSessionManager& operator=(const CHTTPCallSessionManager&) = delete;

    // A new session on the connection, kept under "http-call-session-id-<n>" until
    // the service names the call.
    std::shared_ptr<CHTTPCallSession> InstantiateCallSession(const CHTTPProviderSettings& settings,
                                                             CHTTPConnection* pConnection, bool bStartHeld,
                                                             void* pContext, const CProviderCallCreationInfo& info);
    // New sessions start with the value; every session hears it.
    void SetMediaResourceAvailability(bool bAvailable);
    // Posts End for every session that has not ended; they leave once they have.
    void EndCallSessions();
    // Not graceful: clears every session at once.
    void ShutdownInternal(bool bGraceful);
    // Drops every session, neither ended nor told, and lets go of their connections at once.
    void ClearCallSessions();
    bool HasCallSessions() const { return !m_callSessions.empty(); }
    bool HasCallSession(const std::string& sCallId) const { return m_callSessions.count(sCallId) != 0; }
    // The identity's connection manager, which counts the sessions' uses of connections.
    void SetIdentityValue(CHTTPConnectionManager* pConnectionManager) { m_pConnectionManager = pConnectionManager; }
    const CallSessions& GetCallSessions() const { return m_callSessions; }

    // ---- Session events ----
    void OnHTTPCallSessionCreated(const std::shared_ptr<CHTTPCallSession>& session) override;
    void OnHTTPCallSessionStarted(const std::shared_ptr<CHTTPCallSession>& session) override;
    void OnHTTPCallSessionEstablished(const std::shared_ptr<CHTTPCallSession>& session) override;
    void OnHTTPCallSessionEnded(const std::shared_ptr<CHTTPCallSession>& session) override;
    void OnHTTPRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session) override;
    void OnHTTPRequestToStartTunneling(const std::shared_ptr<CHTTPCallSession>& session) override;
    void OnHTTPSessionMediaStarted(const std::shared_ptr<CHTTPCallSession>& session) override;
    void OnHTTPSessionWaitingForMediaResourceAvailablility(const std::shared_ptr<CHTTPCallSession>& session) override;

    // ---- The media engine, on any thread: posted to the sessions on the core thread ----
    void OnOverloadVideoRestrictionRequested(media::VideoChangeInformation request) override;
    void OnOverloadVideoDeactivationRequested(media::VideoChangeInformation request) override;
    void OnOverloadVideoRestrictionRemoved(media::VideoChangeInformation request) override;
    void OnOverloadVideoActivationAllowed(media::VideoChangeInformation request) override;
    // Only the session the request names.
    void OnOverloadMSSCodecMaximized(media::VideoChangeInformation request) override;
    void OnTunnelDisconnect(std::int32_t nChannelId, media::CChannel::etTunnelDisconnectReason eReason) override;

private:
    using SessionCall = void (CHTTPCallSession::*)(media::VideoChangeInformation);

    media::IVideoEngine* VideoEngine() const;
    void LogOverload(const char* sOperation, const media::VideoChangeInformation& request, bool bLevel) const;
    // Runs the call on the core thread with the sessions then in the map, unless the manager has gone.
    void PostToSessions(std::function<void(const CallSessions&)> call);
    void PostOverload(const media::VideoChangeInformation& request, SessionCall call);

    CallSessions m_callSessions;
    const CHTTPIdentitySettings* m_pConfiguration;
    bool m_bMediaResourceAvailable = true;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivityUtils;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    CHTTPConnectionManager* m_pConnectionManager = nullptr;
    IHTTPCallSessionManagerHelper* m_pHelper;
    std::uint32_t m_nNextSessionNumber = 1;
    // The video side of the configuration's engine, which the manager hears; none without one.
    media::IVideoEngine* m_pVideoEngine;
    // Posted calls hold it weakly: they do nothing once the manager has gone.
    std::shared_ptr<CHTTPCallSessionManager*> m_pAlive;
};

}  // namespace vantorkit
