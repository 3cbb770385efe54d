// The host's view of one user of the call service, made by VTClient: it starts and
// stops the user, reports the status of each of its services, carries its
// delegates and owns its call service. Registration events of the native user
// reach the registration delegate on the client's delegate queue. Only the call
// service exists in this edition: the other service objects are always null and
// their statuses say not available.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

class VTAgentService;
class VTCallFeatureService;
class VTCallLogService;
class VTCallService;
class VTCollaborationService;
class VTContactService;
class VTDunmereService;
class VTMerrowgateService;
class VTMessageBodyPart;
class VTMessagingService;
class VTOtherPhoneService;
class VTPresenceService;
class VTPushNotificationService;
class VTServiceStatus;
class VTSharedControlService;
class VTSignalingServer;
class VTSignalingServerGroup;
class VTUser;
class VTVisualVoiceMailService;
class VTVoiceMessagingService;

// Implemented by the host: fill the slots it wants; an empty slot receives nothing
// (and no value object is made for it). The server is a new object each time.
struct VTUserRegistrationDelegate : platform::foundation::NSObject {
    using Error = std::shared_ptr<const platform::foundation::NSError>;
    using Server = std::shared_ptr<VTSignalingServer>;

    std::function<void(std::shared_ptr<VTUser> user, Server server)> user_didStartRegistrationWithServer;
    std::function<void(std::shared_ptr<VTUser> user, Server server)> user_didRegisterWithServer;
    std::function<void(std::shared_ptr<VTUser> user)> userDidRegisterWithAllServers;
    std::function<void(std::shared_ptr<VTUser> user, Server server, Error error)> user_didFailToRegisterWithServer_error;
    std::function<void(std::shared_ptr<VTUser> user, bool willRetry)> userDidFailToRegisterWithAllServers_willRetry;
    std::function<void(std::shared_ptr<VTUser> user, Server server)> user_didStartUnregistrationWithServer;
    std::function<void(std::shared_ptr<VTUser> user, Server server)> user_didUnregisterWithServer;
    std::function<void(std::shared_ptr<VTUser> user, Server server, Error error)>
        user_didFailToUnregisterWithServer_error;
    std::function<void(std::shared_ptr<VTUser> user)> userDidCompleteUnregistrationWithAllServers;
    // The parts in the order received; empty when the response had none.
    std::function<void(std::shared_ptr<VTUser> user, std::vector<std::shared_ptr<VTMessageBodyPart>> payload,
                       Server server)>
        user_didReceiveRegistrationResponsePayload_fromServer;
};

// Kept for the host; nothing is sent to them in this edition.
struct VTUserAdminEventDelegate : platform::foundation::NSObject {};
struct VTUserExternalAppInterfaceDelegate : platform::foundation::NSObject {};
struct VTUserResourceDiscoveryDelegate : platform::foundation::NSObject {};

class VTUser : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    // Refused: null.
    static std::shared_ptr<VTUser> init();
    ~VTUser() override;

    std::string userId() const;

    // The native user's start, then the audio session monitoring (with detection).
    void start();
    // The audio session monitoring first (with detection), then the native user's stop.
    void stop();

    // "<VTUser: 0x...> " and the user id.
    std::string description() const override;

    std::shared_ptr<VTUserRegistrationDelegate> registrationDelegate() const;
    void setRegistrationDelegate(std::weak_ptr<VTUserRegistrationDelegate> delegate);
    std::shared_ptr<VTUserAdminEventDelegate> userAdminDelegate() const;
    void setUserAdminDelegate(std::weak_ptr<VTUserAdminEventDelegate> delegate);
    std::shared_ptr<VTUserExternalAppInterfaceDelegate> externalAppInterfaceDelegate() const;
    void setExternalAppInterfaceDelegate(std::weak_ptr<VTUserExternalAppInterfaceDelegate> delegate);
    std::shared_ptr<VTUserResourceDiscoveryDelegate> resourceDiscoveryDelegate() const;
    void setResourceDiscoveryDelegate(std::weak_ptr<VTUserResourceDiscoveryDelegate> delegate);

    // Made once with the object; null when the native user has no call service.
    std::shared_ptr<VTCallService> callService() const;
    // None of these exists in this edition: always null.
    std::shared_ptr<VTCallFeatureService> callFeatureService() const { return nullptr; }
    std::shared_ptr<VTVisualVoiceMailService> visualVoiceMailService() const { return nullptr; }
    std::shared_ptr<VTVoiceMessagingService> voiceMessagingService() const { return nullptr; }
    std::shared_ptr<VTPresenceService> presenceService() const { return nullptr; }
    std::shared_ptr<VTMessagingService> messagingService() const { return nullptr; }
    std::shared_ptr<VTOtherPhoneService> otherPhoneService() const { return nullptr; }
    std::shared_ptr<VTPushNotificationService> pushNotificationService() const { return nullptr; }
    std::shared_ptr<VTSharedControlService> sharedControlService() const { return nullptr; }
    std::shared_ptr<VTContactService> contactService() const { return nullptr; }
    std::shared_ptr<VTCollaborationService> collaborationService() const { return nullptr; }
    std::shared_ptr<VTCallLogService> callLogService() const { return nullptr; }
    std::shared_ptr<VTDunmereService> dunmereService() const { return nullptr; }
    std::shared_ptr<VTMerrowgateService> merrowgateService() const { return nullptr; }
    std::shared_ptr<VTAgentService> agentService() const { return nullptr; }

    // Always empty.
    std::vector<std::string> externalAppIds() const { return {}; }
    // Always null; setting it changes nothing.
    std::shared_ptr<VTSignalingServerGroup> signalingServerGroup() const { return nullptr; }
    void setSignalingServerGroup(std::shared_ptr<VTSignalingServerGroup>) {}

    // A new status object for each question, from the native user's answer.
    std::shared_ptr<VTServiceStatus> contactServiceStatus() const;
    std::shared_ptr<VTServiceStatus> messagingServiceStatus() const;
    std::shared_ptr<VTServiceStatus> callServiceStatus() const;
    std::shared_ptr<VTServiceStatus> collaborationServiceStatus() const;
    std::shared_ptr<VTServiceStatus> callFeatureServiceStatus() const;
    std::shared_ptr<VTServiceStatus> presenceServiceStatus() const;
    std::shared_ptr<VTServiceStatus> pushNotificationServiceStatus() const;
    std::shared_ptr<VTServiceStatus> callLogServiceStatus() const;
    std::shared_ptr<VTServiceStatus> voiceMessagingServiceStatus() const;
    std::shared_ptr<VTServiceStatus> merrowgateServiceStatus() const;
    std::shared_ptr<VTServiceStatus> sharedControlServiceStatus() const;
    std::shared_ptr<VTServiceStatus> otherPhoneServiceStatus() const;
    std::shared_ptr<VTServiceStatus> agentServiceStatus() const;
    // Never set: always null.
    std::shared_ptr<VTServiceStatus> visualVoiceMailServiceStatus() const { return nullptr; }

private:
    VTUser();

    std::unique_ptr<Impl> m_pImpl;
};
