// The call service of one user as the host sees it: call creation, the calls it
// keeps, capabilities, line appearances and emergency numbers, and its listeners.
// ICallServiceInternal adds what the core uses.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/Call.h"
#include "api/CallCreationInfo.h"
#include "base/Listenable.h"
#include "provider/interface/call/CallProvider.h"
#include "provider/interface/call/CallTypes.h"
#include "provider/interface/common/Capability.h"

namespace vantorkit {

class CProviderCall;
class ICallService;

// A line appearance of the user, copied by value. No configuration provider
// supplies any in this system.
struct CLineAppearance {
    std::int32_t m_nLineAppearanceId = 0;
};

// Every event has an empty body unless overridden. "call" may be empty only in
// OnCallServiceActiveCallChanged.
class ICallServiceListener {
public:
    using ServicePtr = std::shared_ptr<ICallService>;
    using CallPtr = std::shared_ptr<ICall>;

    virtual ~ICallServiceListener() = default;

    virtual void OnCallServiceIncomingCall(const ServicePtr&, const CallPtr&) {}
    virtual void OnCallServiceCallCreated(const ServicePtr&, const CallPtr&) {}
    virtual void OnCallServiceUndeliveredCall(const ServicePtr&, const CallPtr&) {}
    virtual void OnCallServiceCallRemoved(const ServicePtr&, const CallPtr&) {}
    virtual void OnCallServiceCapabilityChanged(const ServicePtr&) {}
    virtual void OnCallServiceActiveCallChanged(const ServicePtr&, const CallPtr&) {}
    virtual void OnCallIsAboutToEnd(const ServicePtr&, const CallPtr&) {}
    virtual void OnCallServiceStartCallRequestReceived(const ServicePtr&, const CallPtr&, etVideoMode) {}
    virtual void OnCallServiceAcceptCallRequestReceived(const ServicePtr&, const CallPtr&, etVideoMode) {}
};

class ICallService {
public:
    using LineAppearances = std::vector<CLineAppearance>;

    virtual ~ICallService() = default;

    // Host listeners, told on the host's delegate queue. A null listener is ignored.
    virtual void AddListener(ICallServiceListener* listener) = 0;
    virtual void RemoveListener(ICallServiceListener* listener) = 0;
    // The new call at once, in state Idle; its provider call comes later. Empty when refused.
    virtual std::shared_ptr<ICall> CreateCall(const CCallCreationInfo& info) = 0;
    virtual std::shared_ptr<ICall> GetActiveCall() = 0;
    // The three count only calls that have their provider call.
    virtual bool HasHeldCall() = 0;
    virtual bool HasInitiatingCall() = 0;
    virtual std::uint32_t GetCallCount() = 0;
    virtual std::vector<std::shared_ptr<ICall>> GetIgnoredCalls() = 0;
    virtual std::string ApplyDialingRulesForKR240(const std::string& sNumber) = 0;
    virtual CCapability GetVideoCapability() = 0;
    virtual CCapability GetVideoCapabilityForCallType(std::int32_t nCallType) = 0;
    virtual CCapability GetVoipCallingCapability() = 0;
    virtual CCapability GetVoipCallingCapabilityForCallType(std::int32_t nCallType) = 0;
    virtual bool IsAutoAnswerAdministered() = 0;
    virtual LineAppearances GetLineAppearances() = 0;
    virtual std::set<std::string> GetEmergencyNumbers() = 0;
    virtual std::list<std::string> GetEmergencyNumberList() = 0;
    virtual CCapability CreateCallCapabilityForCallCreationInfo(const CCallCreationInfo& info) = 0;
};

// The direct listeners are told at once, on the notifying thread, after the host
// listeners' record is queued; one entry per owner.
class ICallServiceInternal : public ICallService, public CListenable<ICallServiceListener> {
public:
    // The lookups look in the attached calls, then in the calls still waiting for theirs.
    virtual std::shared_ptr<ICall> GetCallById(std::uint32_t unCallId) = 0;
    // Attached calls only: by global session id, failing that by the service's call id.
    virtual std::shared_ptr<ICall> GetCallByCallIdOrGlobalSessionId(const std::string& sId) = 0;
    virtual std::shared_ptr<ICall> GetCallForProviderCall(const std::shared_ptr<CProviderCall>& providerCall) = 0;
    virtual bool HasAcceptedLocalCalls() = 0;
    virtual bool HasLocalCalls() = 0;
    virtual std::shared_ptr<ICall> GetCallBySessionIds(const std::string& sGlobalSessionId,
                                                       const std::string& sDialogId, bool bRemote) = 0;
    virtual std::string MakeDialableRemoteAddress(const std::string& sAddress) = 0;
    virtual bool HasAnsweredAcdCall() = 0;

    // A push message announcing an incoming call: the call object is made and reported at
    // once, and the message goes on to the call manager. The completion (not empty) is
    // called once, before these return, with status 0 (processed) or 3 (failed).
    template <class Message>
    using PushCompletion = CCallProvider::PushCompletion<Message>;
    virtual void ProcessIncomingCallPushNotificationMessage(
        const std::shared_ptr<IIncomingCallPushNotificationMessage>& message,
        const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* pUserData) = 0;
    virtual void ProcessIncomingBLACallPushNotificationMessage(
        const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message,
        const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* pUserData) = 0;
};

}  // namespace vantorkit
