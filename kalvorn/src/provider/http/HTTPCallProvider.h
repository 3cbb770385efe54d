// The call provider of the HTTP call service: it hears of the engine's
// identities and creates calls through them for the call manager.
#pragma once

#include <memory>
#include <set>

#include "provider/interface/call/CallProvider.h"
#include "provider/interface/common/SignalingEngine.h"

namespace vantorkit {

class CHTTPIdentity;
class CHTTPProvider;

class CHTTPCallProvider : public CCallProvider,
                          public IEmptySignalingEngineListener,
                          public std::enable_shared_from_this<CHTTPCallProvider> {
public:
    static constexpr std::int32_t kProviderType = 2;

    // A new provider registered as a listener of the engine.
    static std::shared_ptr<CHTTPCallProvider> Create(const std::shared_ptr<CHTTPProvider>& engine);

    explicit CHTTPCallProvider(std::shared_ptr<CHTTPProvider> engine);
    ~CHTTPCallProvider() override;

    std::int32_t GetType() override { return kProviderType; }
    // Calls the completion at once.
    void Shutdown(const ShutdownCompletion& completion) override;
    void Start() override {}
    void Shutdown() override {}
    bool IsStarted() override { return true; }
    void Suspend() override {}
    void Resume() override {}

    const std::shared_ptr<CHTTPProvider>& GetEngine() const { return m_pEngine; }

    // The engine's HTTP identities, known once each, from their creation to their removal.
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
