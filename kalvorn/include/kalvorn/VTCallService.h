// The host's view of the call service of one user, made by VTUser: it creates
// calls, answers which calls exist and which is active, reports capabilities, line
// appearances and emergency numbers, and applies the dialing rules. The host sees
// exactly one VTCall per native call; the service keeps each alive from its first
// appearance until the native service removes it. Call service events reach the
// delegate on the client's delegate queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VTCallCreationInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSObject.h"

class VTCall;
class VTCallService;
class VTCapability;
class VTLineAppearance;

// Implemented by the host: fill the slots it wants; an empty slot receives nothing.
// The video mode: 0 none, 1 send and receive, 2 receive only, 3 send only, 4
// inactive, 5 disabled.
struct VTCallServiceDelegate : platform::foundation::NSObject {
    using Service = std::shared_ptr<VTCallService>;
    using Call = std::shared_ptr<VTCall>;

    std::function<void(Service callService, Call call)> callService_didReceiveIncomingCall;
    std::function<void(Service callService, Call call)> callService_didCreateCall;
    std::function<void(Service callService, Call call)> callService_didReceiveNotificationOfUndeliveredIncomingCall;
    // The call is no longer listed when this arrives.
    std::function<void(Service callService, Call call)> callService_didRemoveCall;
    std::function<void(Service callService)> callServiceDidChangeCapabilities;
    // The call is null when no call is active.
    std::function<void(Service callService, Call call)> callService_didChangeActiveCall;
    std::function<void(Service callService, Call call, std::int64_t videoMode)>
        callService_didReceiveRequestToStartCall_withVideoMode;
    std::function<void(Service callService, Call call, std::int64_t videoMode)>
        callService_didReceiveRequestToAcceptCall_withVideoMode;
};

class VTCallService : public platform::foundation::NSObject {
public:
    using Calls = std::vector<std::shared_ptr<VTCall>>;

    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    // Refused: null.
    static std::shared_ptr<VTCallService> init();
    ~VTCallService() override;

    bool hasInitiatingCall() const;
    bool hasHeldCall() const;
    bool isAutoAnswerAdministered() const;
    std::shared_ptr<VTCapability> videoCapability() const;
    std::shared_ptr<VTCapability> videoCapabilityForCallType(std::int64_t callType) const;
    std::shared_ptr<VTCapability> voipCallingCapability() const;
    std::shared_ptr<VTCapability> voipCallingCapabilityForCallType(std::int64_t callType) const;
    // A null info goes to the assertion handler first.
    std::shared_ptr<VTCapability> createCallCapabilityForCallCreationInfo(
        const std::shared_ptr<VTCallCreationInfo>& callCreationInfo) const;

    // The new call, not started yet and already listed; null when the native service refuses.
    std::shared_ptr<VTCall> createCall();
    // A null info goes to the assertion handler; if that returns, an all-zero record is used.
    std::shared_ptr<VTCall> createCallWithInfo(const std::shared_ptr<VTCallCreationInfo>& callCreationInfo);
    std::shared_ptr<VTCall> activeCall();

    std::vector<std::shared_ptr<VTLineAppearance>> lineAppearances() const;
    // Ascending.
    std::vector<std::string> emergencyNumbers() const;
    // Null for null; the number unchanged when no rules are configured.
    std::optional<std::string> applyDialingRulesForKR240(const std::optional<std::string>& number) const;

    // In ascending native call id; nullopt when there is none.
    std::optional<Calls> calls() const;
    // Those calls that are ignored, possibly none; nullopt when there is no call at all.
    std::optional<Calls> ignoredCalls() const;

    std::shared_ptr<VTCallServiceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VTCallServiceDelegate> delegate);

private:
    VTCallService();

    std::unique_ptr<Impl> m_pImpl;
};
