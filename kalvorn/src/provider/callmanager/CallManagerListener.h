// What the call manager tells the call services, on the core thread; the first
// argument is always the call manager.
#pragma once

#include <memory>

#include "provider/interface/call/CallFailure.h"
#include "provider/interface/call/CallTypes.h"

namespace vantorkit {

// These types appear below only inside shared_ptr parameters, for which an incomplete type is
// enough; an implementer that looks inside one must include its full definition.
class CBasePushNotificationMessage;
class CCallManager;
class CIdentity;
class CProviderCall;
class CProviderConference;

// The manager registers listeners through a weak_ptr, so registration does not keep an implementer
// alive and its owner must. Every callback is pure virtual, so a new one added here leaves each
// concrete implementer abstract until it overrides it.
class ICallManagerListener {
public:
    using CallManagerPtr = std::shared_ptr<CCallManager>;
    using IdentityPtr = std::shared_ptr<CIdentity>;
    using CallPtr = std::shared_ptr<CProviderCall>;

    virtual ~ICallManagerListener() = default;

    // The conference may be empty.
    virtual void OnCallManagerIncomingCall(const CallManagerPtr& manager, const IdentityPtr& identity,
                                           const CallPtr& call,
                                           const std::shared_ptr<CProviderConference>& conference) = 0;
    // The context is the creation record's.
    virtual void OnCallManagerCallCreated(const CallManagerPtr& manager, const IdentityPtr& identity,
                                          const CallPtr& call, void* context) = 0;
    virtual void OnCallManagerStartCallRequestReceived(const CallManagerPtr& manager, const IdentityPtr& identity,
                                                       const CallPtr& call, etVideoMode eMode) = 0;
    virtual void OnCallManagerAcceptCallRequestReceived(const CallManagerPtr& manager, const IdentityPtr& identity,
                                                        const CallPtr& call, etVideoMode eMode) = 0;
    // The other outcome of CCallManager::CreateCall. There is no call to hand over, so the
    // context, a bare pointer with no ownership attached, is what ties the failure to its request.
    virtual void OnCallManagerCallCreationFailed(const CallManagerPtr& manager, const IdentityPtr& identity,
                                                 CallFailure failure, void* context) = 0;
    virtual void OnCallManagerUndeliveredCall(const CallManagerPtr& manager, const IdentityPtr& identity,
                                              const CallPtr& call) = 0;
    // From here to the conference callback no identity is passed, so a listener has to recognise
    // its call by the call pointer.
    virtual void OnCallManagerCallRemoved(const CallManagerPtr& manager, const CallPtr& call) = 0;
    // Both calls have the same type, so swapping them still compiles: the replaced call comes
    // first, the one taking over second.
    virtual void OnCallManagerCallReplaced(const CallManagerPtr& manager, const CallPtr& replacedCall,
                                           const CallPtr& replacingCall) = 0;
    // The order differs from the replacement callback: the call coming back is first, the one in
    // use second.
    virtual void OnCallManagerCallRestored(const CallManagerPtr& manager, const CallPtr& callToRestore,
                                           const CallPtr& callInUse) = 0;
    virtual void OnCallManagerCallStatus(const CallManagerPtr& manager, const CallPtr& newCall,
                                         const CallPtr& transferredCall) = 0;
    // The conference may be empty.
    virtual void OnCallManagerConferenceCreated(const CallManagerPtr& manager, const CallPtr& call,
                                                const std::shared_ptr<CProviderConference>& conference) = 0;
    // The message arrives as its base type, so a listener that needs the concrete kind has to
    // downcast it.
    virtual void OnCallManagerNoIncomingCallForPushNotificationMessage(
        const CallManagerPtr& manager, const IdentityPtr& identity,
        const std::shared_ptr<CBasePushNotificationMessage>& message) = 0;
};

}  // namespace vantorkit
