// Base of the call providers through which the call manager creates calls and
// hears of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/Listenable.h"
#include "provider/interface/call/CallTypes.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "provider/interface/call/ProviderConference.h"
#include "provider/interface/call/PushNotificationProcessingResult.h"
#include "provider/interface/common/Provider.h"

namespace vantorkit {

class CBasePushNotificationMessage;
class CCallProvider;
class CIdentity;
class CProviderCall;
class IIncomingBLACallPushNotificationMessage;
class IIncomingCallPushNotificationMessage;

// What a call provider reports to the call manager, on the core thread. The events
// that no provider of this system raises do nothing unless overridden.
class ICallProviderListener {
public:
    virtual ~ICallProviderListener() = default;

    virtual void OnCallProviderIncomingCall(const std::shared_ptr<CCallProvider>&, const std::shared_ptr<CIdentity>&,
                                            const std::shared_ptr<CProviderCall>&)
    {
    }
    // A call was made for CreateCall; the context is the creation record's.
    virtual void OnCallProviderCallCreated(const std::shared_ptr<CCallProvider>& provider,
                                           const std::shared_ptr<CIdentity>& identity,
                                           const std::shared_ptr<CProviderCall>& call, void* context) = 0;
    virtual void OnCallProviderUndeliveredCall(const std::shared_ptr<CCallProvider>&,
                                               const std::shared_ptr<CIdentity>&, const std::shared_ptr<CProviderCall>&)
    {
    }
    // A call of the provider is about to start; the value is passed through.
    virtual void OnCallProviderRequestToStartCall(const std::shared_ptr<CCallProvider>& provider,
                                                  const std::shared_ptr<CIdentity>& identity,
                                                  const std::shared_ptr<CProviderCall>& call, bool value) = 0;
    virtual void OnCallProviderStartCallRequestReceived(const std::shared_ptr<CCallProvider>&,
                                                        const std::shared_ptr<CIdentity>&,
                                                        const std::shared_ptr<CProviderCall>&, etVideoMode)
    {
    }
    virtual void OnCallProviderAcceptCallRequestReceived(const std::shared_ptr<CCallProvider>&,
                                                         const std::shared_ptr<CIdentity>&,
                                                         const std::shared_ptr<CProviderCall>&, etVideoMode)
    {
    }
    virtual void OnCallProviderNoIncomingCallForPushNotificationMessage(
        const std::shared_ptr<CCallProvider>&, const std::shared_ptr<CIdentity>&,
        const std::shared_ptr<CBasePushNotificationMessage>&)
    {
    }
    // Two values one provider hands to the others (RelayValues).
    virtual void OnCallProviderRelayValues(const std::shared_ptr<CCallProvider>&, const std::shared_ptr<CIdentity>&,
                                           std::int32_t, std::int32_t)
    {
    }
};

class CCallProvider : public CListenable<ICallProviderListener>, public IProvider {
public:
    using ShutdownCompletion = std::function<void()>;
    template <class Message>
    using PushCompletion = std::function<void(const std::shared_ptr<Message>& message,
                                              const std::shared_ptr<CPushNotificationProcessingResult>& result,
                                              void* context)>;
    using IStartable::Shutdown;

    // The new call, or none when the provider makes none.
    virtual std::shared_ptr<CProviderCall> CreateCall(const CProviderCallCreationInfo& info) = 0;
    // A conferencing provider's conference; none from the others.
    virtual std::shared_ptr<CProviderConference> CreateConference(const CProviderConferenceCreationInfo&)
    {
        return nullptr;
    }
    // The provider calls the completion with its result.
    virtual void ProcessIncomingCallPushNotificationMessage(
        const std::shared_ptr<IIncomingCallPushNotificationMessage>& message, const std::shared_ptr<CIdentity>& identity,
        const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* context) = 0;
    virtual void ProcessIncomingBLACallPushNotificationMessage(
        const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message,
        const std::shared_ptr<CIdentity>& identity,
        const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* context) = 0;
    // A call of another provider is about to start.
    virtual void RequestToStartCall(const std::shared_ptr<CProviderCall>& call, bool value) = 0;
    // Two values another provider reported; nothing by default.
    virtual void RelayValues(std::int32_t, std::int32_t) {}
    // 2 for the HTTP call provider.
    virtual std::int32_t GetType() = 0;
    // The completion runs once the provider has shut down.
    virtual void Shutdown(const ShutdownCompletion& completion) = 0;
};

}  // namespace vantorkit
