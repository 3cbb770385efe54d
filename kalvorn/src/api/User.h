// What the host holds of a user: listener registration for four kinds of user
// events, the user id, start and stop, the user's services and their status.
// Registration events reach the host's listeners through the application
// callback queue, on the thread that drains it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "provider/interface/common/SignalingServer.h"

namespace vantorkit {

class CSIPMessageBodyPart;
class ICallService;
class ICertificateManager;
class IUser;

class IUserRegistrationListener {
public:
    // Why a registration or an unregistration failed, as the host sees it.
    struct RegistrationFailure {
        // 0 to 27; 0 when no reason is known.
        std::uint32_t m_unReason = 0;
        std::int32_t m_nProtocolErrorCode = 0;
        std::string m_sProtocolErrorText;
        std::int32_t m_nProtocolWarningCode = 0;
        std::string m_sProtocolWarningText;
        // -1 when none.
        std::int32_t m_nSecondsUntilRetry = -1;
    };

    virtual ~IUserRegistrationListener() = default;
    virtual void OnUserRegistrationInProgress(const std::shared_ptr<IUser>& user, CSignalingServer server) = 0;
    virtual void OnUserRegistrationSuccessful(const std::shared_ptr<IUser>& user, CSignalingServer server) = 0;
    virtual void OnUserAllRegistrationsSuccessful(const std::shared_ptr<IUser>& user) = 0;
    virtual void OnUserRegistrationFailed(const std::shared_ptr<IUser>& user, CSignalingServer server,
                                          RegistrationFailure failure) = 0;
    virtual void OnUserAllRegistrationsFailed(const std::shared_ptr<IUser>& user, bool willRetry) = 0;
    virtual void OnUserUnregistrationInProgress(const std::shared_ptr<IUser>& user, CSignalingServer server) = 0;
    virtual void OnUserUnregistrationSuccessful(const std::shared_ptr<IUser>& user, CSignalingServer server) = 0;
    virtual void OnUserUnregistrationFailed(const std::shared_ptr<IUser>& user, CSignalingServer server,
                                            RegistrationFailure failure) = 0;
    virtual void OnUserUnregistrationComplete(const std::shared_ptr<IUser>& user) = 0;
    virtual void OnRegistrationResponsePayloadReceived(const std::shared_ptr<IUser>& user,
                                                       const std::vector<std::shared_ptr<CSIPMessageBodyPart>>& parts,
                                                       const CSignalingServer& server) = 0;
};

// Kept in lists of their own; never notified in this edition.
class IUserAdminEventListener {
public:
    virtual ~IUserAdminEventListener() = default;
};
class IUserExternalAppInterfaceListener {
public:
    virtual ~IUserExternalAppInterfaceListener() = default;
};
class IUserResourceDiscoveryListener {
public:
    virtual ~IUserResourceDiscoveryListener() = default;
};

// A service's status: 0 enabled, 1 not available, 2 being configured.
enum etServiceStatus : std::uint32_t {
    eSERVICE_ENABLED = 0,
    eSERVICE_NOT_AVAILABLE = 1,
    eSERVICE_BEING_CONFIGURED = 2,
};

class IUser {
public:
    virtual ~IUser() = default;

    // Null is ignored; a listener is registered once.
    virtual void AddRegistrationListener(IUserRegistrationListener* listener) = 0;
    virtual void RemoveRegistrationListener(IUserRegistrationListener* listener) = 0;
    virtual void AddAdminEventListener(IUserAdminEventListener* listener) = 0;
    virtual void RemoveAdminEventListener(IUserAdminEventListener* listener) = 0;
    virtual void AddExternalAppInterfaceListener(IUserExternalAppInterfaceListener* listener) = 0;
    virtual void RemoveExternalAppInterfaceListener(IUserExternalAppInterfaceListener* listener) = 0;
    virtual void AddResourceDiscoveryListener(IUserResourceDiscoveryListener* listener) = 0;
    virtual void RemoveResourceDiscoveryListener(IUserResourceDiscoveryListener* listener) = 0;

    // "1" for the first user of the process, "2" for the next, ...
    virtual const std::string& GetUserId() const = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;

    // Empty when the user has none (before configuration, after cleanup).
    virtual std::shared_ptr<ICallService> GetCallService() = 0;
    virtual std::shared_ptr<ICertificateManager> GetCertificateManager() = 0;
    virtual std::set<std::string> GetServerSet() = 0;
    virtual CSignalingServerGroup GetSignalingServerGroup() = 0;

    virtual std::uint32_t GetContactServiceStatus() = 0;
    virtual std::uint32_t GetMessagingServiceStatus() = 0;
    virtual std::uint32_t GetCallServiceStatus() = 0;
    virtual std::uint32_t GetCollaborationServiceStatus() = 0;
    virtual std::uint32_t GetCallFeatureServiceStatus() = 0;
    virtual std::uint32_t GetPresenceServiceStatus() = 0;
    virtual std::uint32_t GetPushNotificationServiceStatus() = 0;
    virtual std::uint32_t GetCallLogServiceStatus() = 0;
    virtual std::uint32_t GetVoiceMessagingServiceStatus() = 0;
    virtual std::uint32_t GetMerrowgateServiceStatus() = 0;
    virtual std::uint32_t GetSharedControlServiceStatus() = 0;
    virtual std::uint32_t GetOtherPhoneServiceStatus() = 0;
    virtual std::uint32_t GetAgentServiceStatus() = 0;

    // False while a cellular call is present or the host's audio session is
    // inactive; handed to the user's identity, when it has one.
    virtual void SetMediaResourceAvailability(bool available) = 0;
};

}  // namespace vantorkit
