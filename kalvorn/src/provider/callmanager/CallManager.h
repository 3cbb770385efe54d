// Between the call services of the client's users and the call providers: it
// picks the provider of each call, listens to every provider and to every call it
// hears of, and relays what they report to its listeners. The users that started
// it are counted: the first Start starts the providers, the last Shutdown shuts
// them down. Core thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/Listenable.h"
#include "base/Suspendable.h"
#include "provider/callmanager/CallManagerListener.h"
#include "provider/interface/call/CallProvider.h"
#include "provider/interface/call/ProviderCall.h"

namespace vantorkit {

class CCallManager : public IEmptyProviderCallListener,
                     public ICallProviderListener,
                     public CListenable<ICallManagerListener>,
                     public ISuspendable,
                     public std::enable_shared_from_this<CCallManager> {
public:
    using CallProviders = std::vector<std::shared_ptr<CCallProvider>>;
    using Completion = std::function<void()>;
    template <class Message>
    using PushCompletion = CCallProvider::PushCompletion<Message>;

    // A manager listening to each of the providers, kept in the given order.
    static std::shared_ptr<CCallManager> Create(const CallProviders& providers);

    explicit CCallManager(const CallProviders& providers);
    ~CCallManager() override;
    CCallManager(const CCallManager&) = delete;
    CCallManager& operator=(const CCallManager&) = delete;

    const CallProviders& GetCallProviders() const { return m_callProviders; }

    // Nothing for an empty or expired listener.
    void RegisterListener(const std::weak_ptr<ICallManagerListener>& listener);
    void UnregisterListener(const std::weak_ptr<ICallManagerListener>& listener);

    // The first user's Start starts the providers.
    void Start();
    // The last user's Shutdown shuts the providers down and completes when all have;
    // any other completes at once and leaves them running.
    void Shutdown(const Completion& completion);
    void Suspend() override;
    void Resume() override;

    // The outcome comes as OnCallManagerCallCreated or OnCallManagerCallCreationFailed.
    void CreateCall(CProviderCallCreationInfo info);
    // The provider of the identity's type answers through the completion; without one,
    // the completion gets status 3.
    void ProcessIncomingCallPushNotificationMessage(
        const std::shared_ptr<IIncomingCallPushNotificationMessage>& message, const std::shared_ptr<CIdentity>& identity,
        const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* context);
    void ProcessIncomingBLACallPushNotificationMessage(
        const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message,
        const std::shared_ptr<CIdentity>& identity,
        const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* context);
    // A conferencing provider's conference for a conference call, or the call itself
    // when it is one; may be empty.
    std::shared_ptr<CProviderConference> CreateProviderConference(const std::shared_ptr<CProviderCall>& call,
                                                                  const std::shared_ptr<CConferenceDetails>& details);
    // Each provider's shutdown completion.
    void OnCallProvidersShutdownCompleted();

    // ---- Call providers ----
    void OnCallProviderIncomingCall(const std::shared_ptr<CCallProvider>& provider,
                                    const std::shared_ptr<CIdentity>& identity,
                                    const std::shared_ptr<CProviderCall>& call) override;
    void OnCallProviderCallCreated(const std::shared_ptr<CCallProvider>& provider,
                                   const std::shared_ptr<CIdentity>& identity,
                                   const std::shared_ptr<CProviderCall>& call, void* context) override;
    void OnCallProviderUndeliveredCall(const std::shared_ptr<CCallProvider>& provider,
                                       const std::shared_ptr<CIdentity>& identity,
                                       const std::shared_ptr<CProviderCall>& call) override;
    // Passed on to the other providers.
    void OnCallProviderRequestToStartCall(const std::shared_ptr<CCallProvider>& provider,
                                          const std::shared_ptr<CIdentity>& identity,
                                          const std::shared_ptr<CProviderCall>& call, bool value) override;
    void OnCallProviderStartCallRequestReceived(const std::shared_ptr<CCallProvider>& provider,
                                                const std::shared_ptr<CIdentity>& identity,
                                                const std::shared_ptr<CProviderCall>& call, etVideoMode eMode) override;
    void OnCallProviderAcceptCallRequestReceived(const std::shared_ptr<CCallProvider>& provider,
                                                 const std::shared_ptr<CIdentity>& identity,
                                                 const std::shared_ptr<CProviderCall>& call,
                                                 etVideoMode eMode) override;
    void OnCallProviderNoIncomingCallForPushNotificationMessage(
        const std::shared_ptr<CCallProvider>& provider, const std::shared_ptr<CIdentity>& identity,
        const std::shared_ptr<CBasePushNotificationMessage>& message) override;
    // Passed on to the other providers.
    void OnCallProviderRelayValues(const std::shared_ptr<CCallProvider>& provider, const std::shared_ptr<CIdentity>&,
                                   std::int32_t nFirst, std::int32_t nSecond) override;

    // ---- Provider calls ----
    void OnProviderCallBeingDestroyed(const ProviderCallPtr& call) override;
    void OnProviderCallBeingReplaced(const ProviderCallPtr& replacedCall,
                                     const ProviderCallPtr& replacingCall) override;
    void OnProviderCallBeingRestored(const ProviderCallPtr& callToRestore, const ProviderCallPtr& callInUse) override;
    void OnProviderUpdateStatus(const ProviderCallPtr& newCall, const ProviderCallPtr& transferredCall) override;
    void OnProviderCallConferenceRequested(const ProviderCallPtr& call,
                                           const std::shared_ptr<CConferenceDetails>& details) override;

private:
    // Each live listener of a copy of the set still registered when its turn comes,
    // with the manager first; an entry whose owner has gone stays until unregistered.
    template <class Notify>
    void NotifyListeners(Notify&& notify);
    void ReportCallCreationFailed(const CProviderCallCreationInfo& info);
    void Listen(const ProviderCallPtr& call);
    void StopListening(const ProviderCallPtr& call);
    // The first provider of the type, or none.
    std::shared_ptr<CCallProvider> ProviderOfType(std::int32_t nType) const;
    template <class Message>
    void ProcessPushMessage(const char* sOperation, const std::shared_ptr<Message>& message,
                            const std::shared_ptr<CIdentity>& identity, const PushCompletion<Message>& completion,
                            void* context,
                            void (CCallProvider::*process)(const std::shared_ptr<Message>&,
                                                           const std::shared_ptr<CIdentity>&,
                                                           const PushCompletion<Message>&, void*));

    const CallProviders m_callProviders;
    std::uint64_t m_nPendingProviderShutdowns = 0;
    std::uint32_t m_nStartCount = 0;
    Completion m_shutdownCompleted;
};

}  // namespace vantorkit
