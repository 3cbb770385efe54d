// The call provider of the HTTP call service: it hears of the engine's
// identities, listens to their calls, creates calls through the caller's
// identity and reports the identities' call events to its listeners (the call
// manager). Push messages of incoming calls are not supported. Core thread only.
#pragma once

#include <memory>
#include <set>

#include "provider/http/HTTPIdentityCallListener.h"
#include "provider/interface/call/CallProvider.h"
#include "provider/interface/common/SignalingEngine.h"

namespace vantorkit {

class CHTTPIdentity;
class CHTTPProvider;

class CHTTPCallProvider : public CCallProvider,
                          public IHTTPIdentityCallListener,
                          public IEmptySignalingEngineListener,
                          public std::enable_shared_from_this<CHTTPCallProvider> {
public:
    static constexpr std::int32_t kProviderType = 2;

    // A new provider registered as a listener of the engine.
    static std::shared_ptr<CHTTPCallProvider> Create(const std::shared_ptr<CHTTPProvider>& engine);

    explicit CHTTPCallProvider(std::shared_ptr<CHTTPProvider> engine);
    ~CHTTPCallProvider() override;

    // A session of the record's identity; none without an HTTP identity or when it refuses.
    std::shared_ptr<CProviderCall> CreateCall(const CProviderCallCreationInfo& info) override;
    // Both complete at once with status 3, as not supported.
    void ProcessIncomingCallPushNotificationMessage(
        const std::shared_ptr<IIncomingCallPushNotificationMessage>& message, const std::shared_ptr<CIdentity>& identity,
        const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* context) override;
    void ProcessIncomingBLACallPushNotificationMessage(
        const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message,
        const std::shared_ptr<CIdentity>& identity,
        const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* context) override;
    // Every known identity holds its calls for the other provider's call.
    void RequestToStartCall(const std::shared_ptr<CProviderCall>& call, bool value) override;
    std::int32_t GetType() override { return kProviderType; }
    // Calls the completion at once.
    void Shutdown(const ShutdownCompletion& completion) override;
    void Start() override {}
    void Shutdown() override {}
    bool IsStarted() override { return true; }
    void Suspend() override {}
    void Resume() override {}

    const std::shared_ptr<CHTTPProvider>& GetEngine() const { return m_pEngine; }

    // The identities' call events, reported to the call provider's listeners.
    void OnHTTPIdentityCallCreated(const std::shared_ptr<CHTTPIdentity>& identity,
                                   const std::shared_ptr<CHTTPCallSession>& session, void* context) override;
    void OnHTTPIdentityRequestToStartCall(const std::shared_ptr<CHTTPIdentity>& identity,
                                          const std::shared_ptr<CHTTPCallSession>& session, bool value) override;

    // The engine's HTTP identities, known and listened to once each, from their
    // creation to their removal.
    void OnSignalingEngineIdentityCreated(const std::shared_ptr<CSignalingEngine>& engine,
                                          const std::shared_ptr<CIdentity>& identity) override;
    void OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>& engine,
                                          const std::shared_ptr<CIdentity>& identity, bool graceful) override;
    const std::set<std::shared_ptr<CHTTPIdentity>>& GetIdentities() const { return m_Identities; }

private:
    std::shared_ptr<CHTTPProvider> m_pEngine;
    // Core thread only.
    std::set<std::shared_ptr<CHTTPIdentity>> m_Identities;
};

}  // namespace vantorkit
