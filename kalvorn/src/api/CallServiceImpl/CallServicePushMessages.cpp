// The call service's push entry points: a push message announcing an incoming call
// makes its call object at once, reported as an incoming call, and goes on to the
// call manager, whose provider call is attached to that object when it comes. The
// host's completion is called once, with the service's own result.
#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/callmanager/CallManager.h"
#include "provider/interface/call/DialableAddress.h"
#include "provider/interface/call/PushNotificationMessages.h"
#include "provider/interface/call/PushNotificationProcessingResult.h"
#include "provider/interface/common/Identity.h"
#include "provider/interface/common/URI.h"

namespace vantorkit {
namespace {

constexpr char kClass[] = "CCallServiceImpl::";
// The status for a call object that was just made and also for one that existed already, so a
// repeated push is a success for the host.
constexpr std::int32_t kProcessed = 0;
// The provider type of the identities push messages are for.
constexpr std::int32_t kPushIdentityType = 1;

// Runs the completion directly on the calling thread, so it has returned before
// ProcessPushMessage() goes on. The host gets back the message it passed in, even a null one.
template <class Message>
void Complete(const CCallProvider::PushCompletion<Message>& completion, const std::shared_ptr<Message>& message,
              std::int32_t nStatus, void* pUserData)
{
    completion(message, std::make_shared<CPushNotificationProcessingResult>(nStatus, false), pUserData);
}

// The call manager's own result goes to the log only: the host heard the service's.
template <class Message>
CCallProvider::PushCompletion<Message> LoggedCompletion(const char* sOperation)
{
    // Only the pointer to the name is captured, so the text must outlive the posted work; the
    // callers pass string literals. A missing result is logged as -1.
    return [sOperation](const std::shared_ptr<Message>&, const std::shared_ptr<CPushNotificationProcessingResult>& result,
                        void*) {
        VT_LOG_DEBUG << kClass << sOperation << "(): Call manager result status = " << (result ? result->m_nStatus : -1);
    };
}

}  // namespace

// The first identity of the wanted type wins and null entries are passed over. No lock is taken
// here: ProcessPushMessage() calls it with m_lock held, and turns a null answer into a failed
// result.
std::shared_ptr<CIdentity> CCallServiceImpl::FindTargetIdentity() const
{
    for (const std::shared_ptr<CIdentity>& identity : m_identities) {
        if (identity && identity->GetType() == kPushIdentityType) {
            return identity;
        }
    }
    return nullptr;
}

std::int32_t CCallServiceImpl::MapPushAlertType(std::uint32_t unType)
{
    static constexpr std::int32_t kAlertTypes[] = {1, 2, 3, 0, 6, 7, 4, 5, 8, 9, 10, 11, 12};
    // The message counts its types from 1, so the table is read one place lower: type 4 reads
    // index 3 and gives 0, type 5 reads index 4 and gives 6. Zero and anything above 13 give -1,
    // which also keeps the index inside the 13 entries. A new entry in the table needs the upper
    // limit raised with it.
    return unType >= 1 && unType <= 13 ? kAlertTypes[unType - 1] : -1;
}

std::string CCallServiceImpl::DeriveRemoteNumber(const std::string& sAddress) const
{
    const CSIPUserConfiguration& sip = m_userConfiguration.m_SIPUserConfiguration;
    const CURI uri(sAddress);
    // The configured domain takes part in the test only while SIP is enabled. An address judged
    // dialable keeps all that StripSchemeAndParameters() leaves of it; any other is cut down to
    // the user part of its URI.
    if (IsDialableAddress(sAddress, sip.m_bEnabled ? sip.m_sDomain : std::string(), sip.m_bExactDomainMatch)) {
        return uri.StripSchemeAndParameters();
    }
    return uri.GetUser();
}

// Fills in what both kinds of push message share. The CreateNewCall() overloads add the rest,
// among it the remote number, which each of them gets in a different way.
CCallDetails CCallServiceImpl::PushCallDetails(const CIncomingCallBasePushNotificationMessage& message)
{
    CCallDetails details;
    details.m_sRemoteAddress = message.GetRemoteAddress();
    details.m_sRemoteDisplayName = message.GetRemoteDisplayName();
    details.m_sCallID = message.GetCallId();
    details.m_sCarriedText5 = message.GetCarriedText();
    details.m_nLineAppearanceId = message.GetLineAppearanceId();
    details.m_eAlertType = MapPushAlertType(message.GetAlertType());
    details.m_sReference = message.GetReference();
    // The message carries no direction or state of its own here: a pushed call starts as incoming
    // and alerting, before a provider call can report anything.
    details.m_bIncoming = true;
    details.m_eState = eCALL_STATE_ALERTING;
    return details;
}

std::shared_ptr<CCallImpl> CCallServiceImpl::MakePushCall(const CCallDetails& details)
{
    const std::shared_ptr<CCallImpl> call = MakeCall(eCALL_TYPE_DEFAULT_REGISTERED_SERVICE, true, &details);
    // The call has no provider call yet and must be ready to wait for one before
    // ProcessPushMessage() puts it in the list. OnCallAttachmentTimerExpired() takes it out again.
    call->PrepareForDelayedAttachment();
    return call;
}

std::shared_ptr<CCallImpl> CCallServiceImpl::CreateNewCall(
    const std::shared_ptr<IIncomingCallPushNotificationMessage>& message)
{
    VT_LOG_DEBUG << kClass << "CreateNewCall(): Using incoming call push notification message.";
    // ProcessPushMessage() relies on this test: it asks for a call even when the message is null,
    // and reports the null call as a failure.
    if (!message) {
        VT_LOG_ERROR << kClass << "CreateNewCall(): Invalid input push notification message.";
        return nullptr;
    }
    CCallDetails details = PushCallDetails(*message);
    details.m_sRemoteNumber = DeriveRemoteNumber(details.m_sRemoteAddress);
    details.m_sGlobalSessionId = message->GetGlobalSessionId();
    details.m_bConference = message->IsConference();
    details.m_bVideoCapable = message->IsVideoCapable();
    details.m_bAutoAnswer = message->IsAutoAnswer();
    return MakePushCall(details);
}

std::shared_ptr<CCallImpl> CCallServiceImpl::CreateNewCall(
    const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message)
{
    VT_LOG_DEBUG << kClass << "CreateNewCall(): Using incoming BLA call push notification message.";
    if (!message) {
        VT_LOG_ERROR << kClass << "CreateNewCall(): Invalid input push notification message.";
        return nullptr;
    }
    CCallDetails details = PushCallDetails(*message);
    // The remote address is used as the number unchanged, without the dialable test that an
    // ordinary incoming call goes through.
    details.m_sRemoteNumber = details.m_sRemoteAddress;
    details.m_sLineAppearanceOwnerAddress = CURI(message->GetLineAppearanceOwner()).StripSchemeAndParameters();
    // Marks the call as remote, the property by which the service's queries for local calls pass a
    // call over.
    details.m_bRemote = true;
    return MakePushCall(details);
}

// The common path of both kinds of push. The caller supplies three steps: find looks for an
// existing call, create makes one, and post sends the message on to the call manager. Each way out
// runs the completion exactly once, and post is reached only for a newly made call, so a repeated
// message is not sent on again.
template <class Message>
void CCallServiceImpl::ProcessPushMessage(const char* sOperation, const std::shared_ptr<Message>& message,
                                          const PushCompletion<Message>& completion, void* pUserData,
                                          const std::function<std::shared_ptr<CCallImpl>()>& find,
                                          const std::function<std::shared_ptr<CCallImpl>()>& create,
                                          const std::function<void(const std::shared_ptr<CIdentity>&)>& post)
{
    VT_LOG_DEBUG << kClass << sOperation << "(): ";
    // Held to the end, which makes the search and AddCall() one step: two pushes for the same call
    // cannot both find nothing and each add a call. The completion and NotifyCall() run inside it
    // as well.
    CAutoSyncLock lock(m_lock);
    if (!m_pCallManager) {
        VT_LOG_WARNING << kClass << sOperation << "(): Call manager is not available.";
        Complete(completion, message, CPushNotificationProcessingResult::kFailed, pUserData);
        return;
    }
    const std::shared_ptr<CIdentity> identity = FindTargetIdentity();
    if (!identity) {
        VT_LOG_WARNING << kClass << sOperation << "(): Target user identity is not found.";
        Complete(completion, message, CPushNotificationProcessingResult::kFailed, pUserData);
        return;
    }
    // An empty message matches no call; its call object then cannot be made.
    if (message && find()) {
        VT_LOG_DEBUG << kClass << sOperation << "(): Call object already exists.";
        Complete(completion, message, kProcessed, pUserData);
        return;
    }
    const std::shared_ptr<CCallImpl> call = create();
    if (!call) {
        VT_LOG_ERROR << kClass << sOperation << "(): C++ facade Call object could not be created.";
        Complete(completion, message, CPushNotificationProcessingResult::kFailed, pUserData);
        return;
    }
    VT_LOG_DEBUG << kClass << sOperation << "(): C++ facade Call object is created successfully.";
    // The call is in the list and listened to before the host hears of it, so a host that reacts
    // at once finds it in place. The listener reference is weak so that the call does not keep the
    // service alive.
    AddCall(call);
    call->AddInternalListener(std::weak_ptr<ICallListener>(shared_from_this()));
    Complete(completion, message, kProcessed, pUserData);
    NotifyCall("OnCallServiceIncomingCall", &ICallServiceListener::OnCallServiceIncomingCall, call);
    // Comes last, so the call object is already in the list when the call manager gets the message
    // and its provider call needs something to be attached to.
    post(identity);
}

void CCallServiceImpl::ProcessIncomingCallPushNotificationMessage(
    const std::shared_ptr<IIncomingCallPushNotificationMessage>& message,
    const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* pUserData)
{
    // Being constexpr, the name can be used in the posted lambda without a capture, and the
    // literal behind it outlives this call.
    constexpr const char* kOperation = "ProcessIncomingCallPushNotificationMessage";
    ProcessPushMessage(
        kOperation, message, completion, pUserData,
        [&] {
            // The message can be used without a test, because ProcessPushMessage() calls this step
            // only when it is not null.
            return FindCallWithMatchingCallInfo(message->GetCallId(), message->GetLineAppearanceId(),
                                                message->GetLineAppearanceOwner(), message->GetGlobalSessionId(),
                                                std::string());
        },
        [&] { return CreateNewCall(message); },
        [&](const std::shared_ptr<CIdentity>& identity) {
            // The steps capture by reference because they run before this method returns, but the
            // posted work runs later on the event loop and so holds its own copies. It uses the
            // manager that was current when it was posted. What pUserData points to must last
            // until the call manager is done with it.
            m_pCoreFacilities->PostEventLoopMethod([manager = m_pCallManager, message, identity, pUserData] {
                manager->ProcessIncomingCallPushNotificationMessage(
                    message, identity, LoggedCompletion<IIncomingCallPushNotificationMessage>(kOperation), pUserData);
            });
        });
}

void CCallServiceImpl::ProcessIncomingBLACallPushNotificationMessage(
    const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message,
    const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* pUserData)
{
    constexpr const char* kOperation = "ProcessIncomingBLACallPushNotificationMessage";
    ProcessPushMessage(
        kOperation, message, completion, pUserData,
        [&] {
            // For a BLA call no global session id takes part in the match: the call id, the line
            // appearance and its owner have to identify it.
            return FindCallWithMatchingCallInfo(message->GetCallId(), message->GetLineAppearanceId(),
                                                message->GetLineAppearanceOwner(), std::string(), std::string());
        },
        [&] { return CreateNewCall(message); },
        [&](const std::shared_ptr<CIdentity>& identity) {
            m_pCoreFacilities->PostEventLoopMethod([manager = m_pCallManager, message, identity, pUserData] {
                manager->ProcessIncomingBLACallPushNotificationMessage(
                    message, identity, LoggedCompletion<IIncomingBLACallPushNotificationMessage>(kOperation),
                    pUserData);
            });
        });
}

void CCallServiceImpl::OnCallAttachmentTimerExpired(const std::shared_ptr<ICall>& call)
{
    VT_LOG_INFO << kClass << "OnCallAttachmentTimerExpired(): ";
    if (const auto pCall = std::dynamic_pointer_cast<CCallImpl>(call)) {
        // The service stops listening before it drops the call. pCall holds a reference of its
        // own, so the call object outlives its removal from the list.
        pCall->RemoveInternalListener(std::weak_ptr<ICallListener>(shared_from_this()));
        // The lock ends with this block, so it is no longer held here when the listeners are told
        // below.
        CAutoSyncLock lock(m_lock);
        m_calls.erase(pCall);
    }
    // Listeners are told with the pointer that came in, whether or not the call was still in the
    // list.
    NotifyCall("OnCallServiceCallRemoved", &ICallServiceListener::OnCallServiceCallRemoved, call);
}

}  // namespace vantorkit
