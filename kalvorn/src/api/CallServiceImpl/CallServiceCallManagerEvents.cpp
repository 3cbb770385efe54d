// What the call service does with the call manager's events, on the core thread:
// a created provider call is attached to the call object waiting for it, a failed
// creation fails that call, a removed provider call drops its call.
#include <sstream>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/Assert.h"
#include "base/Log.h"
#include "provider/interface/call/ProviderCall.h"
#include "provider/interface/call/ProviderCallState.h"
#include "provider/interface/call/PushNotificationMessages.h"
#include "provider/interface/common/Identity.h"
#include "provider/interface/common/URI.h"

namespace vantorkit {
namespace {

// Line owners compare without scheme, parameters and a leading "+".
std::string NormalizedOwner(const std::string& sOwner)
{
    // Both the searched owner and each call's own owner pass through here in
    // FindCallWithMatchingCallInfo. Normalizing only one side would make equal lines compare as
    // different.
    return CURI(CURI(sOwner).StripSchemeAndParameters()).StripLeadingPlus();
}

// The returned pointer may point into the argument, so it holds only while that string lives. The
// callers stream it at once, within the same statement.
const char* OrEmptyMark(const std::string& text) { return text.empty() ? "<empty>" : text.c_str(); }

}  // namespace

// Takes the waiting call out of m_pendingCalls and hands its ownership to the caller, so a second
// event with the same context finds nothing. The context is only compared with the addresses of
// the pending calls and is never dereferenced; an unknown one gives nullptr.
std::shared_ptr<CCallImpl> CCallServiceImpl::TakePendingCall(const void* context)
{
    // Callers already hold m_lock when they come here, so the lock has to be re-entrant.
    CAutoSyncLock lock(m_lock);
    const auto found =
        std::find_if(m_pendingCalls.begin(), m_pendingCalls.end(),
                     [context](const std::shared_ptr<CCallImpl>& call) { return call.get() == context; });
    if (found == m_pendingCalls.end()) {
        return nullptr;
    }
    // Copied before the erase, which destroys the list's own pointer and would leave the iterator
    // unusable.
    std::shared_ptr<CCallImpl> call = *found;
    m_pendingCalls.erase(found);
    return call;
}

// Ends in one of two ways once the checks have passed. A context that names a pending call gets
// the provider call attached to that object; everything else leads to a new call object made by
// CreateNewCall.
void CCallServiceImpl::OnCallManagerCallCreated(const CallManagerPtr&, const IdentityPtr& identity,
                                                const ProviderCallPtr& providerCall, void* context)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallCreated(): pContext = " << context;
    if (!providerCall) {
        return;
    }
    // A presentation-only call skips both the identity check and the capability check below, and
    // its creation is reported later, in OnCallManagerConferenceCreated.
    const bool bPresentationOnly = providerCall->GetDetails().m_bPresentationOnlyMode;
    if (!bPresentationOnly) {
        if (!IsOwnIdentity(identity)) {
            return;
        }
        if (providerCall->IsRemote()) {
            const CCapability capability = GetVoipCallingCapabilityForCallType(providerCall->GetCallType());
            const std::uint32_t unReason = capability.GetDenialReason();
            // Only these two reasons refuse a remote call. One denied for another reason, such as
            // a cellular call in progress, still goes on and gets its call object.
            if (!capability.IsAllowed() &&
                (unReason == eDENIAL_REASON_WIFI_UNAVAILABLE || unReason == eDENIAL_REASON_NOT_SUPPORTED)) {
                VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallCreated(): Remote call cannot be created. "
                                "VoIPCallingCapability ["
                             << capability << "]";
                // Leaves before ListenTo, so the service neither subscribes to the refused
                // provider call nor makes a call object for it.
                return;
            }
        }
    }
    ListenTo(providerCall);

    if (context != nullptr) {
        // Held across both taking and adding, so that no other thread using m_lock can see the
        // call after it has left m_pendingCalls and before it is added.
        CAutoSyncLock lock(m_lock);
        if (const std::shared_ptr<CCallImpl> call = TakePendingCall(context)) {
            // Attached before AddCall, so the call already has its provider call when it joins the
            // others.
            call->SetProviderCall(providerCall);
            AddCall(call);
            // A presentation-only call is reported when its conference exists.
            if (!bPresentationOnly) {
                NotifyCall("OnCallServiceCallCreated", &ICallServiceListener::OnCallServiceCallCreated, call);
            }
            return;
        }
    } else {
        // Without a context no pending call was named, so the session details are used to look for
        // a call object that already stands for the same session.
        CCallDetails details;
        providerCall->GetSessionDetails(details);
        const std::shared_ptr<CCallImpl> existing = FindCallWithMatchingCallInfo(
            details.m_sCallID, details.m_nLineAppearanceId, details.m_sLineAppearanceOwnerAddress,
            details.m_sGlobalSessionId, details.m_sDialogId);
        if (existing) {
            // The new provider call takes over the reference of the matched call object, although
            // that object itself is not attached to it.
            providerCall->SetReference(existing->GetDetails().m_sReference);
            const etCallState eState = existing->GetState();
            VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallCreated(): Located CalImpl[" << existing->GetCallId()
                         << "]. State = " << CProviderCallState::GetStateName(eState);
            // An alerting call object that has no provider call is ended here, because the
            // provider call gets an object of its own below. A matched call in another state, or
            // one with a provider call, is left as it is.
            if (eState == eCALL_STATE_ALERTING && !existing->HasProviderCall()) {
                VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallCreated(): Ending the call";
                existing->End();
            }
        } else {
            VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallCreated(): There is no existing Call object that can "
                            "be matched to the provider call that was created.";
        }
    }
    // Reached with a null context, whether or not a match was found, and also with a context that
    // no pending call answers to.
    const std::shared_ptr<CCallImpl> call = CreateNewCall(providerCall);
    NotifyCall("OnCallServiceCallCreated", &ICallServiceListener::OnCallServiceCallCreated, call);
}

// Wraps a provider call that no call object stands for yet. It sends no notice itself:
// OnCallManagerCallCreated reports the result as created, while
// OnCallManagerStartCallRequestReceived reports it only through the start request.
std::shared_ptr<CCallImpl> CCallServiceImpl::CreateNewCall(const std::shared_ptr<CProviderCall>& providerCall)
{
    VT_LOG_DEBUG << "CCallServiceImpl::CreateNewCall(): Using input provider call.";
    const std::shared_ptr<CCallImpl> call = MakeCall(eCALL_TYPE_DEFAULT_REGISTERED_SERVICE, true, nullptr);
    // Set before AddCall, so that a later FindCallByProviderCall has a provider call to compare
    // with as soon as the object is in the set.
    call->SetIncomingProviderCall(providerCall, false);
    AddCall(call);
    return call;
}

void CCallServiceImpl::OnCallManagerCallCreationFailed(const CallManagerPtr&, const IdentityPtr& identity,
                                                       CallFailure failure, void* context)
{
    if (!IsOwnIdentity(identity)) {
        return;
    }
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallCreationFailed()";
    // Without a context there is no waiting call object to fail, so the event ends here.
    if (context == nullptr) {
        return;
    }
    CAutoSyncLock lock(m_lock);
    // From here the local pointer keeps the failed call alive: it has left m_pendingCalls and is
    // not added to m_calls. An event repeated with the same context therefore stops at the check
    // below.
    const std::shared_ptr<CCallImpl> call = TakePendingCall(context);
    if (!call) {
        return;
    }
    // The call is given its failure first, so the service's listeners hear of the removal only
    // after the call has been told why it failed.
    call->ReportCallFailure(failure);
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallCreationFailed(): NOTIFY(OnCallServiceCallRemoved, "
                    "pFailedCall)";
    NotifyCall("OnCallServiceCallRemoved", &ICallServiceListener::OnCallServiceCallRemoved, call);
}

void CCallServiceImpl::OnCallManagerStartCallRequestReceived(const CallManagerPtr&, const IdentityPtr& identity,
                                                             const ProviderCallPtr& providerCall, etVideoMode eMode)
{
    if (!IsOwnIdentity(identity)) {
        return;
    }
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerStartCallRequestReceived()";
    ListenTo(providerCall);
    // The request may concern a provider call that already has its object, and that object is then
    // reused. Only an unknown provider call gets a new one, so one provider call does not end up
    // with two objects.
    std::shared_ptr<CCallImpl> call = FindCallByProviderCall(providerCall);
    if (!call) {
        VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerStartCallRequestReceived(): Unable to locate existing API "
                        "level Call object. Creating a new one.";
        call = CreateNewCall(providerCall);
    }
    // The lambda captures the shared pointer by value, so the call object stays alive for as long
    // as the notification does.
    Notify("OnCallServiceStartCallRequestReceived",
           [call, eMode](ICallServiceListener& listener, const std::shared_ptr<ICallService>& service) {
               listener.OnCallServiceStartCallRequestReceived(service, call, eMode);
           });
}

void CCallServiceImpl::OnCallManagerAcceptCallRequestReceived(const CallManagerPtr&, const IdentityPtr& identity,
                                                              const ProviderCallPtr& providerCall, etVideoMode eMode)
{
    if (!IsOwnIdentity(identity)) {
        return;
    }
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerAcceptCallRequestReceived()";
    const std::shared_ptr<ICall> call = FindCallByProviderCall(providerCall);
    // Unlike a start request, an accept request needs a call object that already exists. None is
    // made here, and listeners hear nothing when the lookup fails.
    if (!call) {
        VT_LOG_ERROR << "CCallServiceImpl::OnCallManagerAcceptCallRequestReceived(): Unable to locate the API level "
                        "Call object. Unable to proceed.";
        return;
    }
    Notify("OnCallServiceAcceptCallRequestReceived",
           [call, eMode](ICallServiceListener& listener, const std::shared_ptr<ICallService>& service) {
               listener.OnCallServiceAcceptCallRequestReceived(service, call, eMode);
           });
}

void CCallServiceImpl::OnCallManagerUndeliveredCall(const CallManagerPtr&, const IdentityPtr& identity,
                                                    const ProviderCallPtr& providerCall)
{
    if (!IsOwnIdentity(identity)) {
        return;
    }
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerUndeliveredCall()";
    // The provider call is only reported, not followed, so the service drops its subscription
    // before it builds the short-lived call object.
    StopListeningTo(providerCall);
    // Never kept: the service holds no reference to it once reported.
    const std::shared_ptr<CCallImpl> call = MakeCall(eCALL_TYPE_DEFAULT_REGISTERED_SERVICE, true, nullptr);
    // The second argument is true only here; the other callers in this code, which deal with live
    // calls, pass false.
    call->SetIncomingProviderCall(providerCall, true);
    NotifyCall("OnCallServiceUndeliveredCall", &ICallServiceListener::OnCallServiceUndeliveredCall, call);
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerUndeliveredCall(): NOTIFY(OnCallServiceCallRemoved, pNewCall)";
    // Completes the pair of notices: listeners first get the undelivered call and then its
    // removal, in that order. The object never passes through AddCall, so the number of existing
    // calls does not change.
    NotifyCall("OnCallServiceCallRemoved", &ICallServiceListener::OnCallServiceCallRemoved, call);
}

// Undoes what attaching and adding set up: the subscription, the provider call, the internal
// listener and the place in m_calls. An unknown provider call, or one already removed, changes
// nothing and only the count is logged.
void CCallServiceImpl::OnCallManagerCallRemoved(const CallManagerPtr&, const ProviderCallPtr& providerCall)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallRemoved()";
    if (const std::shared_ptr<CCallImpl> call = FindCallByProviderCall(providerCall)) {
        StopListeningTo(providerCall);
        // Has to come after the lookup above, which finds the call object by this very provider
        // call.
        call->SetProviderCall(nullptr);
        // The service must be owned by a shared pointer for shared_from_this() to work. The weak
        // pointer names the listener to remove without prolonging the service's life.
        call->RemoveInternalListener(std::weak_ptr<ICallListener>(shared_from_this()));
        {
            // The inner scope limits the lock to the erase, so this method no longer holds it when
            // it notifies the listeners. The local pointer keeps the call alive for them after it
            // has left the set.
            CAutoSyncLock lock(m_lock);
            m_calls.erase(call);
        }
        VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallRemoved(): Notify OnCallServiceCallRemoved()";
        NotifyCall("OnCallServiceCallRemoved", &ICallServiceListener::OnCallServiceCallRemoved, call);
    }
    VT_LOG_DEBUG << "End of CCallServiceImpl::OnCallManagerCallRemoved(): Number of existing calls = "
                 << GetCallCount();
}

void CCallServiceImpl::OnCallManagerCallReplaced(const CallManagerPtr&, const ProviderCallPtr& replacedCall,
                                                 const ProviderCallPtr& replacingCall)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallReplaced(): Old Call = "
                 << static_cast<const void*>(replacedCall.get())
                 << " New Call = " << static_cast<const void*>(replacingCall.get());
    // Searched by the old provider call, since the call object still holds that one until
    // ReplaceProviderCall below. If no object holds it, the replacing call is not listened to
    // either.
    const std::shared_ptr<CCallImpl> call = FindCallByProviderCall(replacedCall);
    if (!call) {
        return;
    }
    StopListeningTo(replacedCall);
    const ProviderCallPtr& pNewCall = replacingCall;
    // The replacing call must exist, because it is subscribed to and handed to the call object
    // right after this.
    VT_ASSERT(pNewCall != nullptr);
    ListenTo(replacingCall);
    // No collaboration listener exists to hear of the content sharing.
    call->ReplaceProviderCall(replacingCall);
}

// Reverses a replacement. If a call object moved from provider call A to B, this event brings A as
// callToRestore and B as callInUse; the object is found by B and goes back to A.
void CCallServiceImpl::OnCallManagerCallRestored(const CallManagerPtr&, const ProviderCallPtr& callToRestore,
                                                 const ProviderCallPtr& callInUse)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallRestored()";
    const std::shared_ptr<CCallImpl> call = FindCallByProviderCall(callInUse);
    if (!call) {
        return;
    }
    // The subscription moves together with the provider call: the one in use is dropped and the
    // restored one is followed.
    StopListeningTo(callInUse);
    ListenTo(callToRestore);
    call->RestoreProviderCall(callToRestore);
}

void CCallServiceImpl::OnCallManagerCallStatus(const CallManagerPtr&, const ProviderCallPtr& newCall,
                                               const ProviderCallPtr& transferredCall)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerCallStatus(): Transferred Call = "
                 << static_cast<const void*>(transferredCall.get())
                 << ", New Call = " << static_cast<const void*>(newCall.get());
    const std::shared_ptr<CCallImpl> call = FindCallByProviderCall(transferredCall);
    if (!call) {
        return;
    }
    // Stays the transferred call's listener as well.
    ListenTo(newCall);
    // The same operation as for a restored call puts the new provider call into the object that
    // held the transferred one, so the API-level object outlives the transfer.
    call->RestoreProviderCall(newCall);
}

void CCallServiceImpl::OnCallManagerConferenceCreated(const CallManagerPtr&, const ProviderCallPtr& providerCall,
                                                      const std::shared_ptr<CProviderConference>& conference)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerConferenceCreated()";
    const std::shared_ptr<CCallImpl> call = FindCallByProviderCall(providerCall);
    if (!call) {
        return;
    }
    // Set before the notice below, so that listeners who hear of a presentation-only call get an
    // object that already has its conference.
    call->SetProviderConference(conference);
    // Sends the created notice that OnCallManagerCallCreated held back for this mode. Other calls
    // attached there were reported at once, and a second notice here would repeat it.
    if (providerCall->GetDetails().m_bPresentationOnlyMode) {
        NotifyCall("OnCallServiceCallCreated", &ICallServiceListener::OnCallServiceCallCreated, call);
    }
}

// No call provider of this system reports incoming calls or unanswered pushes.
void CCallServiceImpl::OnCallManagerIncomingCall(const CallManagerPtr&, const IdentityPtr& identity,
                                                 const ProviderCallPtr& providerCall,
                                                 const std::shared_ptr<CProviderConference>&)
{
    static constexpr char kPrefix[] = "CCallServiceImpl::OnCallManagerIncomingCall(): ";
    VT_LOG_DEBUG << kPrefix;
    if (!providerCall) {
        return;
    }
    // Identities are compared by user id, not by pointer, so a different object for the same user
    // counts as own. A null identity never does.
    const bool bOwnIdentity =
        identity && std::any_of(m_identities.begin(), m_identities.end(), [&](const std::shared_ptr<CIdentity>& own) {
            return own && own->GetUserId() == identity->GetUserId();
        });
    // The sticky flag lets a provider call through even when its identity is missing or foreign;
    // without the flag, such a call is dropped before anything subscribes to it.
    if (!bOwnIdentity && !providerCall->GetStickyFlag()) {
        VT_LOG_ERROR << kPrefix << "Identity Not Found And Remote Number is not an Emergency Number";
        return;
    }
    ListenTo(providerCall);
    // The conference goes to the call object by an operation that does nothing here.
    if (const std::shared_ptr<CCallImpl> waiting = FindCallWithMatchingCallInfo(providerCall);
        waiting && !waiting->HasProviderCall()) {
        // The matched object was already there without a provider call, so it is completed instead
        // of duplicated. This path sends no incoming-call notice and does not consult the calling
        // capability.
        VT_LOG_DEBUG << kPrefix << "Associating provider call with the call object.";
        waiting->SetIncomingProviderCall(providerCall, false);
        return;
    }
    // Catches a repeated event for a provider call that already has its object, so it is not added
    // or reported twice.
    if (FindCallByProviderCall(providerCall)) {
        VT_LOG_DEBUG << kPrefix << "Incoming call with Remote Address:" << providerCall->GetRemoteAddress()
                     << " already in set";
        return;
    }
    const CCapability capability = GetVoipCallingCapabilityForCallType(providerCall->GetCallType());
    VT_LOG_DEBUG << kPrefix << "VoIPCallingCapability [" << capability << "]";
    const std::shared_ptr<CCallImpl> call = MakeCall(eCALL_TYPE_DEFAULT_REGISTERED_SERVICE, true, nullptr);
    // A denial caused by a cellular call does not stop the call here: it is added, reported and
    // then ignored at the end. With another denial, such as Wi-Fi being unavailable, the method
    // returns and listeners are not told.
    if (!capability.IsAllowed() && capability.GetDenialReason() != eDENIAL_REASON_CELLULAR_CALL_IN_PROGRESS) {
        return;
    }
    call->SetIncomingProviderCall(providerCall, false);
    AddCall(call);
    NotifyCall("OnCallServiceIncomingCall", &ICallServiceListener::OnCallServiceIncomingCall, call);
    // Comes after the notice, so listeners already know the call when it is ignored. The provider
    // of the cellular status is optional, hence the null check.
    if (m_pCellularCallStatusProvider && m_pCellularCallStatusProvider->HasCellularCall()) {
        VT_LOG_DEBUG << kPrefix << "Ignoring incoming Call[" << call->GetCallId()
                     << "] while there is active cellular call.";
        call->Ignore();
    }
}

void CCallServiceImpl::OnCallManagerNoIncomingCallForPushNotificationMessage(
    const CallManagerPtr&, const IdentityPtr&, const std::shared_ptr<CBasePushNotificationMessage>& message)
{
    static constexpr char kPrefix[] = "CCallServiceImpl::OnCallManagerNoIncomingCallForPushNotificationMessage(): ";
    VT_LOG_DEBUG << kPrefix << "Push message: " << static_cast<const void*>(message.get());
    if (!message) {
        VT_LOG_ERROR << kPrefix << "Input push message is NULL. Unmable to proceed.";
        return;
    }
    // Only messages with this interface carry the ids needed for the search. The cast gives null
    // for the other types, which are logged and dropped.
    const auto incoming = std::dynamic_pointer_cast<IIncomingCallPushNotificationMessage>(message);
    if (!incoming) {
        std::ostringstream type;
        PrintPushNotificationMessageType(type, message->GetMessageType());
        VT_LOG_ERROR << kPrefix << "Incoming push message type not recognized: " << type.str();
        return;
    }
    // The dialog id is passed empty, which switches off the dialog comparison, so a matching
    // global session id is enough on its own.
    const std::shared_ptr<CCallImpl> call =
        FindCallWithMatchingCallInfo(incoming->GetCallId(), incoming->GetLineAppearanceId(),
                                     incoming->GetLineAppearanceOwner(), incoming->GetGlobalSessionId(), std::string());
    if (!call) {
        VT_LOG_ERROR << kPrefix << "Unable to locate the call with call id = " << incoming->GetCallId()
                     << ", line appearance id = " << incoming->GetLineAppearanceId()
                     << ", line appearance owner = " << OrEmptyMark(incoming->GetLineAppearanceOwner());
        return;
    }
    VT_LOG_DEBUG << kPrefix << "Located CalImpl[" << call->GetCallId() << "]. State = " << CProviderCallState::GetStateName(call->GetState());
    // Ends the call only while it is alerting and has no provider call. If one was attached in the
    // meantime, or the state has moved on, the call is left alone.
    if (call->GetState() == eCALL_STATE_ALERTING && !call->HasProviderCall()) {
        VT_LOG_DEBUG << kPrefix << "Ending the call";
        call->End();
    }
}

// ---- Finding the call of given details ----

std::shared_ptr<CCallImpl> CCallServiceImpl::FindCallWithMatchingCallInfo(
    const std::shared_ptr<CProviderCall>& providerCall)
{
    VT_LOG_DEBUG << "CCallServiceImpl::FindCallWithMatchingCallInfo(): Provider call = "
                 << static_cast<const void*>(providerCall.get());
    if (!providerCall) {
        VT_LOG_ERROR << "CCallServiceImpl::FindCallWithMatchingCallInfo(): Invalid provider call provided.";
        return nullptr;
    }
    // The session details supply all five search keys; an empty text key or a zero line id just
    // switches off the comparison that needs it.
    CCallDetails details;
    providerCall->GetSessionDetails(details);
    return FindCallWithMatchingCallInfo(details.m_sCallID, details.m_nLineAppearanceId,
                                        details.m_sLineAppearanceOwnerAddress, details.m_sGlobalSessionId,
                                        details.m_sDialogId);
}

// Tries three keys in turn: global session id, then line id with owner, then call id. The first
// call that fits wins, and a later key is used only when the earlier ones gave no match and the
// session ids do not already rule it out.
std::shared_ptr<CCallImpl> CCallServiceImpl::FindCallWithMatchingCallInfo(const std::string& sCallId,
                                                                          std::int32_t nLineAppearanceId,
                                                                          const std::string& sLineOwner,
                                                                          const std::string& sGlobalSessionId,
                                                                          const std::string& sDialogId)
{
    static constexpr char kPrefix[] = "CCallServiceImpl::FindCallWithMatchingCallInfo(): ";
    const std::string sOwner = NormalizedOwner(sLineOwner);
    VT_LOG_DEBUG << kPrefix << "Call id = " << sCallId << ", nLineAppearanceId = " << nLineAppearanceId
                 << ", sLineOwner = " << OrEmptyMark(sOwner) << ", global session id = " << sGlobalSessionId
                 << ", dialog id = " << sDialogId;
    // Held over all three passes, so they search the same set of calls and the count of session
    // ids stays valid for the later ones.
    CAutoSyncLock lock(m_lock);
    std::shared_ptr<CCallImpl> match;
    // Stays false when no global session id was given, which leaves the two later searches open.
    bool bAllCallsHaveGlobalSessionId = false;
    if (!sGlobalSessionId.empty()) {
        VT_LOG_DEBUG << kPrefix << "Looking for a call with the following global session id: " << sGlobalSessionId;
        std::size_t nWithGlobalSessionId = 0;
        for (const std::shared_ptr<CCallImpl>& call : m_calls) {
            const CCallDetails details = call->GetDetails();
            VT_LOG_DEBUG << kPrefix << "CCallImpl[" << details.m_unCallId
                         << "]'s global session id: " << details.m_sGlobalSessionId;
            if (!details.m_sGlobalSessionId.empty()) {
                ++nWithGlobalSessionId;
            }
            // Dialog ids reject a call only when both sides have one and they differ. With equal
            // session ids, "d1" against "d2" is no match, while "d1" against an empty id is.
            if (details.m_sGlobalSessionId == sGlobalSessionId &&
                (sDialogId.empty() || details.m_sDialogId.empty() || details.m_sDialogId == sDialogId)) {
                match = call;
                break;
            }
        }
        // When every call has a session id and none fits, the weaker keys are not tried, as they
        // could pick a call of another session. With three calls and three ids the search ends
        // here; with only two ids among them it goes on. An empty set also ends it, since 0 equals
        // 0.
        bAllCallsHaveGlobalSessionId = !match && nWithGlobalSessionId == m_calls.size();
    }
    // A line appearance id of 0 counts as not given.
    if (!match && nLineAppearanceId != 0 && !bAllCallsHaveGlobalSessionId) {
        VT_LOG_DEBUG << kPrefix << "Looking for a call with line appearance id: " << nLineAppearanceId
                     << " and line owner: " << OrEmptyMark(sOwner);
        for (const std::shared_ptr<CCallImpl>& call : m_calls) {
            const std::int32_t nCallLine = call->GetLineAppearanceId();
            const std::string sCallOwner = NormalizedOwner(call->GetLineAppearanceOwnerAddress());
            VT_LOG_DEBUG << kPrefix << "CCallImpl[" << call->GetCallId() << "]'s line id: " << nCallLine
                         << ", line owner : " << sCallOwner;
            // Both parts must agree, because the same line number under another owner is a
            // different line.
            if (nCallLine == nLineAppearanceId && sCallOwner == sOwner) {
                match = call;
                break;
            }
        }
    }
    // The last resort compares the service's call id, and an empty one is not searched for.
    if (!match && !bAllCallsHaveGlobalSessionId && !sCallId.empty()) {
        VT_LOG_DEBUG << kPrefix << "Looking for a call with call id: " << sCallId;
        for (const std::shared_ptr<CCallImpl>& call : m_calls) {
            const std::string sServiceCallId = call->GetServiceCallId();
            VT_LOG_DEBUG << kPrefix << "CCallImpl[" << call->GetCallId() << "]'s call id: " << sServiceCallId;
            if (sServiceCallId == sCallId) {
                match = call;
                break;
            }
        }
    }
    if (!match) {
        VT_LOG_ERROR << kPrefix << "Unable to find matching Call object.";
        return nullptr;
    }
    VT_LOG_DEBUG << kPrefix << "Matching call is found: CCallImpl[" << match->GetCallId() << "]:";
    match->LogCallInfo();
    return match;
}

}  // namespace vantorkit
