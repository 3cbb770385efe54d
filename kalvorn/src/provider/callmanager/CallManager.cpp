/*
 * Puts several call providers behind one manager. Requests go down: CreateCall and the push
 * messages are routed to one provider by type, while start, suspend and resume reach all of them.
 * Events come up: the manager listens to its providers and to the calls they report, and passes
 * what it hears to its own listeners through NotifyListeners. Start and Shutdown are counted, so
 * the providers run from the first Start to the matching last Shutdown. Some provider events are
 * instead relayed sideways to the other providers.
 */
#include "provider/callmanager/CallManager.h"

#include "base/Log.h"
#include "provider/interface/common/Identity.h"

namespace vantorkit {
namespace {

// Provider and identity types.
constexpr std::int32_t kTypeConferencing = 1;
// Wanted for call types 1 and 2, and for push messages whose identity has this type; otherwise
// those requests look for provider type 0.
constexpr std::int32_t kTypeHTTP = 2;
// A provider of this type takes only calls whose identity has the same type, whatever the call
// type is.
constexpr std::int32_t kTypeThree = 3;

}  // namespace

// Registration happens here and not in the constructor, because a weak pointer to the manager
// exists only once a shared_ptr owns it. The providers hold that weak pointer, so they do not keep
// the manager alive.
std::shared_ptr<CCallManager> CCallManager::Create(const CallProviders& providers)
{
    VT_LOG_DEBUG << "CCallManager::Create()";
    auto manager = std::make_shared<CCallManager>(providers);
    for (const std::shared_ptr<CCallProvider>& provider : manager->m_callProviders) {
        provider->AddListener(std::weak_ptr<ICallProviderListener>(manager));
    }
    return manager;
}

CCallManager::CCallManager(const CallProviders& providers) : m_callProviders(providers) {}

CCallManager::~CCallManager() { VT_LOG_DEBUG << "CCallManager::~CCallManager()"; }

// Calls the listeners on a copy of the set, so a callback may register or unregister listeners
// without disturbing the loop. The manager must be owned by a shared_ptr; self keeps it alive
// until the round ends, even if a callback drops the last outside reference.
template <class Notify>
void CCallManager::NotifyListeners(Notify&& notify)
{
    const std::shared_ptr<CCallManager> self = shared_from_this();
    const ListenerSet snapshot = m_Listeners;
    for (const std::weak_ptr<ICallManagerListener>& entry : snapshot) {
        // A listener removed earlier in this round is skipped: if A unregisters B, B is still in
        // the snapshot but no longer in m_Listeners. One added during the round is first called at
        // the next event.
        if (m_Listeners.find(entry) == m_Listeners.end()) {
            continue;
        }
        if (const std::shared_ptr<ICallManagerListener> listener = entry.lock()) {
            notify(*listener, self);
        }
    }
}

void CCallManager::RegisterListener(const std::weak_ptr<ICallManagerListener>& listener)
{
    if (!listener.expired()) {
        AddListener(listener);
    }
}

void CCallManager::UnregisterListener(const std::weak_ptr<ICallManagerListener>& listener)
{
    // An expired pointer is ignored, so a listener that unregisters from its own destructor has no
    // effect here; lock() in NotifyListeners passes over such an entry.
    if (!listener.expired()) {
        RemoveListener(listener);
    }
}

// The call must not be null. It receives a weak pointer, so a call that outlives the manager does
// not hold it.
void CCallManager::Listen(const ProviderCallPtr& call)
{
    call->AddListener(std::weak_ptr<IProviderCallListener>(shared_from_this()));
}

void CCallManager::StopListening(const ProviderCallPtr& call)
{
    call->RemoveListener(std::weak_ptr<IProviderCallListener>(shared_from_this()));
}

std::shared_ptr<CCallProvider> CCallManager::ProviderOfType(std::int32_t nType) const
{
    // List order decides between providers of the same type: the first one wins.
    for (const std::shared_ptr<CCallProvider>& provider : m_callProviders) {
        if (provider->GetType() == nType) {
            return provider;
        }
    }
    return nullptr;
}

// ---- Start and shutdown ----

void CCallManager::Start()
{
    // Only the step from 0 to 1 starts the providers. After two Start calls the first Shutdown
    // lowers the count to 1 and leaves them running, and the second one stops them.
    ++m_nStartCount;
    VT_LOG_DEBUG << "CCallManager::Start() New Reference count = " << m_nStartCount;
    if (m_nStartCount != 1) {
        return;
    }
    VT_LOG_DEBUG << "CCallManager::Start() First user calling Start() -> Start all call providers.";
    for (const std::shared_ptr<CCallProvider>& provider : m_callProviders) {
        provider->Start();
    }
}

void CCallManager::Shutdown(const Completion& completion)
{
    VT_LOG_DEBUG << "CCallManager::Shutdown() Current Reference count = " << m_nStartCount;
    if (m_nStartCount == 0) {
        VT_LOG_DEBUG << "CCallManager::Shutdown()Already shutdown";
        // Without a matching Start there is nothing to stop, but the caller still gets its
        // completion, before this method returns.
        completion();
        return;
    }
    --m_nStartCount;
    VT_LOG_DEBUG << "CCallManager::Shutdown() New Reference count = " << m_nStartCount;
    if (m_nStartCount > 0) {
        // Other users keep the providers running; this user's shutdown is complete.
        completion();
        return;
    }
    VT_LOG_DEBUG << "CCallManager::Shutdown() Last user calling Start() -> Shutdown all call providers.";
    // Stored before any provider is asked, because a provider may answer from inside its Shutdown
    // call.
    m_shutdownCompleted = completion;
    // With no providers nobody would answer, so the final step is run directly; it finds a pending
    // count of 0 and completes at once.
    if (m_callProviders.empty()) {
        OnCallProvidersShutdownCompleted();
        return;
    }
    // Set to the full number before the loop. Counting up inside it would let a first provider
    // that answers immediately look like the last one.
    m_nPendingProviderShutdowns = m_callProviders.size();
    // Held weakly: the providers do not keep the manager alive.
    const std::weak_ptr<CCallManager> weakSelf = weak_from_this();
    for (const std::shared_ptr<CCallProvider>& provider : m_callProviders) {
        provider->Shutdown([weakSelf] {
            if (const std::shared_ptr<CCallManager> self = weakSelf.lock()) {
                self->OnCallProvidersShutdownCompleted();
            }
        });
    }
}

// Counts provider answers and runs the stored completion on the last. With two providers the first
// answer finds 2, lowers it to 1 and returns; the second finds 1 and goes on to complete.
void CCallManager::OnCallProvidersShutdownCompleted()
{
    VT_LOG_DEBUG << "CCallManager::OnCallProvidersShutdownCompleted() Current call providers count = "
                 << m_nPendingProviderShutdowns;
    if (m_nPendingProviderShutdowns > 1) {
        --m_nPendingProviderShutdowns;
        VT_LOG_DEBUG << "CCallManager::OnCallProvidersShutdownCompleted()"
                     << "Waiting while all call providers shutting down";
        return;
    }
    // A provider answering twice finds nothing left to complete.
    m_nPendingProviderShutdowns = 0;
    // The completion is moved out of the member before it runs, so it can call Start or Shutdown
    // again and store a new completion without overwriting the one being executed.
    Completion completed;
    completed.swap(m_shutdownCompleted);
    if (completed) {
        completed();
    }
}

// Not counted, unlike Start and Shutdown: each call goes straight to all providers, whatever the
// start count is.
void CCallManager::Suspend()
{
    VT_LOG_DEBUG << "CCallManager::Suspend()";
    for (const std::shared_ptr<CCallProvider>& provider : m_callProviders) {
        provider->Suspend();
    }
}

void CCallManager::Resume()
{
    VT_LOG_DEBUG << "CCallManager::Resume()";
    for (const std::shared_ptr<CCallProvider>& provider : m_callProviders) {
        provider->Resume();
    }
}

// ---- Calls ----

void CCallManager::CreateCall(CProviderCallCreationInfo info)
{
    VT_LOG_DEBUG << "CCallManager::CreateCall()";
    // Both the flag and a URL are needed; with the flag set but an empty URL the request is
    // handled as an ordinary call.
    const bool bPresentationOnly = info.presentationOnlyMode && !info.tdlpURL.empty();
    const std::int32_t nWantedType = info.callType == 1 || info.callType == 2 ? kTypeHTTP : 0;
    // A record without an identity matches no provider that asks for the identity's type.
    const auto identityType = [&info]() { return info.identity ? info.identity->GetType() : -1; };
    std::shared_ptr<CCallProvider> chosen;
    // Takes the first provider that fits. For call type 1 with an identity of type 2, a type 0
    // provider is passed over and a type 2 provider is chosen. A presentation-only request goes to
    // a type 1 provider without a look at the identity.
    for (const std::shared_ptr<CCallProvider>& provider : m_callProviders) {
        const std::int32_t nType = provider->GetType();
        if (nType == kTypeThree) {
            if (!bPresentationOnly && identityType() == kTypeThree) {
                chosen = provider;
            }
        } else if (nType == nWantedType && !bPresentationOnly) {
            // Here -1 stands for a missing identity. Identities of type 3 are also turned away,
            // since they belong to the type 3 provider alone.
            const std::int32_t nIdentityType = identityType();
            if (nIdentityType != -1 && nIdentityType != kTypeThree) {
                chosen = provider;
            }
        } else if (nType == kTypeConferencing && bPresentationOnly) {
            chosen = provider;
        }
        if (chosen) {
            break;
        }
    }
    // The provider reports the call it makes through OnCallProviderCallCreated.
    if (!chosen || !chosen->CreateCall(info)) {
        // Reached both when no provider fits and when the chosen one returns false, so listeners
        // hear of either outcome in the same way.
        ReportCallCreationFailed(info);
    }
}

void CCallManager::ReportCallCreationFailed(const CProviderCallCreationInfo& info)
{
    // The failure carries no detail about the cause; identity and context from the request let a
    // listener tell which call was meant.
    const CallFailure failure(eCALL_ERROR_INTERNAL, 0, std::string());
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerCallCreationFailed(self, info.identity, failure, info.context);
    });
}

// Common routing for both kinds of push message. The member pointer names the provider method to
// call, and the Message parameter ties message, completion and method to one type, so a mismatch
// does not compile. The operation name serves only the log.
template <class Message>
void CCallManager::ProcessPushMessage(const char* sOperation, const std::shared_ptr<Message>& message,
                                      const std::shared_ptr<CIdentity>& identity,
                                      const PushCompletion<Message>& completion, void* context,
                                      void (CCallProvider::*process)(const std::shared_ptr<Message>&,
                                                                     const std::shared_ptr<CIdentity>&,
                                                                     const PushCompletion<Message>&, void*))
{
    VT_LOG_DEBUG << "CCallManager::" << sOperation << "()";
    // A missing identity, or one of any type but 2, leads to the type 0 provider; a type 3
    // identity therefore goes there as well.
    const std::int32_t nWantedType = identity && identity->GetType() == kTypeHTTP ? kTypeHTTP : 0;
    // Once a provider is found, answering through the completion is left to it.
    if (const std::shared_ptr<CCallProvider> provider = ProviderOfType(nWantedType)) {
        ((*provider).*process)(message, identity, completion, context);
        return;
    }
    VT_LOG_WARNING << "CCallManager::" << sOperation << "(): Target call provider is not found.";
    // No provider will answer, so the failed result is delivered here, before the method returns,
    // with the caller's message and context.
    completion(message,
               std::make_shared<CPushNotificationProcessingResult>(CPushNotificationProcessingResult::kFailed, false),
               context);
}

void CCallManager::ProcessIncomingCallPushNotificationMessage(
    const std::shared_ptr<IIncomingCallPushNotificationMessage>& message, const std::shared_ptr<CIdentity>& identity,
    const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* context)
{
    ProcessPushMessage("ProcessIncomingCallPushNotificationMessage", message, identity, completion, context,
                       &CCallProvider::ProcessIncomingCallPushNotificationMessage);
}

void CCallManager::ProcessIncomingBLACallPushNotificationMessage(
    const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message, const std::shared_ptr<CIdentity>& identity,
    const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* context)
{
    ProcessPushMessage("ProcessIncomingBLACallPushNotificationMessage", message, identity, completion, context,
                       &CCallProvider::ProcessIncomingBLACallPushNotificationMessage);
}

// Builds a conference for a conference call, with URL and passcode from the details when given,
// otherwise from the call itself if it is a conference object. The result may be null, so callers
// must allow for that.
std::shared_ptr<CProviderConference> CCallManager::CreateProviderConference(
    const std::shared_ptr<CProviderCall>& call, const std::shared_ptr<CConferenceDetails>& details)
{
    VT_LOG_DEBUG << "CCallManager::CreateProviderConference()";
    std::shared_ptr<CProviderConference> conference;
    if (!call || !call->GetDetails().m_bConference) {
        return conference;
    }
    std::string sURL;
    std::string sPasscode;
    if (details) {
        // Given details are used alone: if their URL is empty, the call's own conference data is
        // not consulted and the result is null.
        sURL = details->m_sTdlpURL;
        sPasscode = details->m_sConferencePasscode;
    } else if (const auto callConference = std::dynamic_pointer_cast<CProviderConference>(call)) {
        // The call itself becomes the fallback result, returned when its URL is empty or when
        // there is no conferencing provider.
        conference = callConference;
        sURL = conference->GetConferenceDetails().m_sTdlpURL;
        sPasscode = conference->GetConferenceDetails().m_sConferencePasscode;
    }
    if (sURL.empty()) {
        return conference;
    }
    CProviderConferenceCreationInfo request;
    request.tdlpURL = sURL;
    request.bFlag1 = call->GetConferenceCreationFlag1();
    request.bFlag2 = call->GetConferenceCreationFlag2();
    request.presentationOnlyMode = call->GetDetails().m_bPresentationOnlyMode;
    request.conferencePasscode = sPasscode;
    if (const std::shared_ptr<CCallProvider> provider = ProviderOfType(kTypeConferencing)) {
        // Replaces the fallback with whatever the provider returns, null included.
        conference = provider->CreateConference(request);
    }
    return conference;
}

// ---- Call provider events ----

void CCallManager::OnCallProviderIncomingCall(const std::shared_ptr<CCallProvider>&,
                                              const std::shared_ptr<CIdentity>& identity,
                                              const std::shared_ptr<CProviderCall>& call)
{
    VT_LOG_DEBUG << "CCallManager::OnCallProviderIncomingCall()";
    // Made before the listeners are told, so they receive call and conference together; for a call
    // that is not a conference this is null.
    const std::shared_ptr<CProviderConference> conference = CreateProviderConference(call, nullptr);
    // Registered before the notification, so the manager already hears the call's events if a
    // listener acts on the call from its callback.
    Listen(call);
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerIncomingCall(self, identity, call, conference);
    });
}

// Answers an earlier CreateCall. The context is handed on unchanged, so the listener that asked
// can match the call to its request.
void CCallManager::OnCallProviderCallCreated(const std::shared_ptr<CCallProvider>&,
                                             const std::shared_ptr<CIdentity>& identity,
                                             const std::shared_ptr<CProviderCall>& call, void* context)
{
    VT_LOG_DEBUG << "CCallManager::OnCallProviderCallCreated()";
    Listen(call);
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerCallCreated(self, identity, call, context);
    });
}

void CCallManager::OnCallProviderUndeliveredCall(const std::shared_ptr<CCallProvider>&,
                                                 const std::shared_ptr<CIdentity>& identity,
                                                 const std::shared_ptr<CProviderCall>& call)
{
    VT_LOG_DEBUG << "CCallManager::OnCallProviderUndeliveredCall()";
    // The manager does not register with this call here, unlike with incoming and created calls;
    // listeners are only told about it.
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerUndeliveredCall(self, identity, call);
    });
}

void CCallManager::OnCallProviderRequestToStartCall(const std::shared_ptr<CCallProvider>& provider,
                                                    const std::shared_ptr<CIdentity>&,
                                                    const std::shared_ptr<CProviderCall>& call, bool value)
{
    VT_LOG_DEBUG << "CCallManager::OnCallProviderRequestToStartCall()";
    for (const std::shared_ptr<CCallProvider>& other : m_callProviders) {
        // The sender is left out so that it does not get its own request back: with providers A, B
        // and C, a request from B reaches A and C. The manager's listeners are not told.
        if (other != provider) {
            other->RequestToStartCall(call, value);
        }
    }
}

void CCallManager::OnCallProviderStartCallRequestReceived(const std::shared_ptr<CCallProvider>&,
                                                          const std::shared_ptr<CIdentity>& identity,
                                                          const std::shared_ptr<CProviderCall>& call, etVideoMode eMode)
{
    VT_LOG_DEBUG << "CCallManager::OnCallProviderStartCallRequestReceived()";
    // The video mode is passed through unchanged; listeners see the manager as the source, not the
    // provider that reported the request.
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerStartCallRequestReceived(self, identity, call, eMode);
    });
}

void CCallManager::OnCallProviderAcceptCallRequestReceived(const std::shared_ptr<CCallProvider>&,
                                                           const std::shared_ptr<CIdentity>& identity,
                                                           const std::shared_ptr<CProviderCall>& call,
                                                           etVideoMode eMode)
{
    VT_LOG_DEBUG << "CCallManager::OnCallProviderAcceptCallRequestReceived()";
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerAcceptCallRequestReceived(self, identity, call, eMode);
    });
}

void CCallManager::OnCallProviderNoIncomingCallForPushNotificationMessage(
    const std::shared_ptr<CCallProvider>&, const std::shared_ptr<CIdentity>& identity,
    const std::shared_ptr<CBasePushNotificationMessage>& message)
{
    VT_LOG_DEBUG << "CCallManager::OnCallProviderNoIncomingCallForPushNotificationMessage()";
    // There is no call to hand over, so the push message itself tells listeners which notification
    // came to nothing.
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerNoIncomingCallForPushNotificationMessage(self, identity, message);
    });
}

void CCallManager::OnCallProviderRelayValues(const std::shared_ptr<CCallProvider>& provider,
                                             const std::shared_ptr<CIdentity>&, std::int32_t nFirst,
                                             std::int32_t nSecond)
{
    // Same sideways relay as for start requests: the two numbers reach all providers but the
    // sender, without being interpreted here.
    for (const std::shared_ptr<CCallProvider>& other : m_callProviders) {
        if (other != provider) {
            other->RelayValues(nFirst, nSecond);
        }
    }
}

// ---- Provider call events ----

void CCallManager::OnProviderCallBeingDestroyed(const ProviderCallPtr& call)
{
    VT_LOG_DEBUG << "CCallManager::OnProviderCallBeingDestroyed()";
    // The manager leaves the call before telling listeners, so it is no longer registered with it
    // while they drop their own references. The call must not be null.
    StopListening(call);
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerCallRemoved(self, call);
    });
}

void CCallManager::OnProviderCallBeingReplaced(const ProviderCallPtr& replacedCall,
                                               const ProviderCallPtr& replacingCall)
{
    VT_LOG_DEBUG << "CCallManager::OnProviderCallBeingReplaced()";
    // Stop comes before listen: if both pointers named the same call, the reverse order would
    // leave the manager deaf to it. Either pointer may be null, and listeners then receive that
    // null.
    if (replacedCall) {
        StopListening(replacedCall);
    }
    if (replacingCall) {
        Listen(replacingCall);
    }
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerCallReplaced(self, replacedCall, replacingCall);
    });
}

// The reverse of a replacement, with the roles in the other order: the first argument is the call
// to be heard again, the second the one to be left.
void CCallManager::OnProviderCallBeingRestored(const ProviderCallPtr& callToRestore, const ProviderCallPtr& callInUse)
{
    VT_LOG_DEBUG << "CCallManager::OnProviderCallBeingRestored()";
    if (callInUse) {
        StopListening(callInUse);
    }
    if (callToRestore) {
        Listen(callToRestore);
    }
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerCallRestored(self, callToRestore, callInUse);
    });
}

void CCallManager::OnProviderUpdateStatus(const ProviderCallPtr& newCall, const ProviderCallPtr& transferredCall)
{
    VT_LOG_DEBUG << "CCallManager::OnProviderUpdateStatus()";
    // Only the new call is registered. The transferred call keeps whatever registration it has, so
    // its later events can still arrive.
    if (newCall) {
        Listen(newCall);
    }
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerCallStatus(self, newCall, transferredCall);
    });
}

void CCallManager::OnProviderCallConferenceRequested(const ProviderCallPtr& call,
                                                     const std::shared_ptr<CConferenceDetails>& details)
{
    VT_LOG_DEBUG << "CCallManager::OnProviderCallConferenceRequested()";
    const std::shared_ptr<CProviderConference> conference = CreateProviderConference(call, details);
    // A missing conference is logged but still reported, so listeners waiting for an answer get
    // one and must be ready for a null conference.
    if (!conference) {
        VT_LOG_ERROR << "CCallManager::OnProviderCallConferenceRequested() ProviderConferencePtr is null";
    }
    NotifyListeners([&](ICallManagerListener& listener, const std::shared_ptr<CCallManager>& self) {
        listener.OnCallManagerConferenceCreated(self, call, conference);
    });
}

}  // namespace vantorkit
