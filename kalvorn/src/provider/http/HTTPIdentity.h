// A user's identity on the HTTP call service. The service has no registration
// of its own: Register reports success at once with a placeholder server (and
// makes the call session manager the first time), and Unregister ends the
// identity's calls and completes once its connections are gone. The identity owns
// its connection manager and its call session manager, creates the user's call
// sessions and puts the user's other calls on hold when one starts; its shutdown
// completes once the last connection has gone (at once without calls).
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Listenable.h"
#include "provider/http/HTTPIdentityCallListener.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/connection/HTTPConnectionManager.h"
#include "provider/http/session/HTTPCallSessionManager.h"
#include "provider/interface/common/Identity.h"

namespace vantorkit {

class CHTTPIdentity : public CIdentity,
                      public IHTTPCallSessionManagerHelper,
                      public IHTTPConnectionManagerObserver,
                      public CListenable<IHTTPIdentityCallListener> {
public:
    // A host name that never resolves (RFC 2606), carried by the registration events.
    static constexpr char kPlaceholderServerHostName[] = "http-identity.invalid";
    // The provider type of the HTTP call service.
    static constexpr std::int32_t kIdentityType = 2;

    enum etState : std::int32_t {
        eCREATED = 0,
        eREGISTERED = 1,
        eUNREGISTERING = 2,
        eUNREGISTERED = 3,
        eSHUTTING_DOWN = 4,
        eSHUT_DOWN = 5,
    };

    // A new identity with its connection manager, observing it.
    static std::shared_ptr<CHTTPIdentity> Create(std::shared_ptr<ICoreFacilities> coreFacilities,
                                                 const CHTTPIdentitySettings& settings,
                                                 const CHTTPProviderSettings& providerSettings,
                                                 std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor,
                                                 std::shared_ptr<CPowerManagement> powerManagement,
                                                 std::shared_ptr<CDNSResolverFactory> dnsResolverFactory);

    CHTTPIdentity(const CHTTPIdentitySettings& settings, const CHTTPProviderSettings& providerSettings,
                  std::shared_ptr<ICoreFacilities> coreFacilities,
                  std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor,
                  std::shared_ptr<CPowerManagement> powerManagement);
    ~CHTTPIdentity() override;

    const std::string& GetUserId() const override { return m_Settings.m_sUserId; }
    std::int32_t GetType() const override { return kIdentityType; }
    void Register() override;
    void Unregister() override;
    // Stored on the core thread, and handed to the call session manager.
    void SetMediaResourceAvailability(bool available);
    bool IsMediaResourceAvailable() const;

    const CHTTPIdentitySettings& GetSettings() const { return m_Settings; }

    // Core thread. A call session on the connection of the record's service URL and
    // token, which the listeners hear of before it is returned; none while shut down
    // or suspended, or before the first registration.
    std::shared_ptr<CHTTPCallSession> CreateSession(const CProviderCallCreationInfo& info);
    // Whether a session is kept under the call id.
    bool HasCallSession(const std::string& sCallId) const;
    // A call of another provider is about to start: the user's calls are held.
    void RequestToStartCall(const std::shared_ptr<CProviderCall>& call, bool value);
    // A session of this identity is about to start: the listeners hear of it, and the
    // user's other calls are held, ended, or keep the session from starting.
    void OnRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session, bool value) override;

    // The call listeners are handed on to the call session manager too.
    void AddListener(const std::weak_ptr<IHTTPIdentityCallListener>& listener) override;
    void RemoveListener(const std::weak_ptr<IHTTPIdentityCallListener>& listener) override;

    // Core thread. The completion runs once the identity is shut down; a later
    // call replaces a completion still waiting. A rude shutdown while connections
    // are being let go is waited for like a graceful one.
    void ShutdownInternal(bool graceful, std::function<void()> completion);
    // Core thread. A shutdown that waits for the service (its calls' ends, the service
    // session's termination) ends at once, as one that is not graceful; its completion runs.
    void CutShutdownShort();
    void Suspend();
    void Resume();
    // The connection manager's last connection has gone.
    void ConnectionsShutdownComplete() override;

    etState GetState() const { return m_eState; }
    bool IsShutDown() const { return m_bShutDown; }
    bool IsSuspended() const { return m_bSuspended; }
    CHTTPConnectionManager* GetConnectionManager() const { return m_pConnectionManager.get(); }
    // Made at the first registration.
    CHTTPCallSessionManager* GetCallSessionManager() const { return m_pCallSessionManager.get(); }

private:
    void RegisterInternal();
    void UnregisterInternal();
    bool HasCallSessions() const;
    // Connections still terminating their service sessions: unregistration and shutdown wait for them.
    bool HasConnectionsEnding() const;
    // Puts the user's other calls on hold for the starting one.
    void StartAutoHold(const std::shared_ptr<CProviderCall>& starting);
    // Ends every session and lets the manager shut down gracefully.
    void EndCallSessions();
    void DestroyCallSessionManager();
    void ReleaseMediaEngine();
    // Shut down without waiting for the service: calls cleared, then the completion.
    void EndNow();
    void Complete();
    std::shared_ptr<CHTTPIdentity> Self();
    static CSignalingServer PlaceholderServer();

    CHTTPIdentitySettings m_Settings;
    const CHTTPProviderSettings m_ProviderSettings;
    // Core thread only.
    std::function<void()> m_Completion;
    bool m_bShutDown = false;
    std::atomic<bool> m_bMediaResourceAvailable{true};
    std::unique_ptr<CHTTPCallSessionManager> m_pCallSessionManager;
    std::unique_ptr<CHTTPConnectionManager> m_pConnectionManager;
    bool m_bSuspended = false;
    std::shared_ptr<INetworkConnectivityMonitor> m_pNetworkConnectivityMonitor;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    etState m_eState = eCREATED;
};

}  // namespace vantorkit
