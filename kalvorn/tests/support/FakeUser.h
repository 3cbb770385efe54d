// A native user that does nothing but record the media resource availability it
// is given (and tell the hook, when there is one).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/User.h"

namespace vantorkit::test {

class CFakeUser : public IUser {
public:
    explicit CFakeUser(std::string id = "1") : m_sId(std::move(id)) {}
    void AddRegistrationListener(IUserRegistrationListener*) override {}
    void RemoveRegistrationListener(IUserRegistrationListener*) override {}
    void AddAdminEventListener(IUserAdminEventListener*) override {}
    void RemoveAdminEventListener(IUserAdminEventListener*) override {}
    void AddExternalAppInterfaceListener(IUserExternalAppInterfaceListener*) override {}
    void RemoveExternalAppInterfaceListener(IUserExternalAppInterfaceListener*) override {}
    void AddResourceDiscoveryListener(IUserResourceDiscoveryListener*) override {}
    void RemoveResourceDiscoveryListener(IUserResourceDiscoveryListener*) override {}
    const std::string& GetUserId() const override { return m_sId; }
    void Start() override {}
    void Stop() override {}
    std::shared_ptr<ICallService> GetCallService() override { return nullptr; }
    std::shared_ptr<ICertificateManager> GetCertificateManager() override { return nullptr; }
    std::set<std::string> GetServerSet() override { return {}; }
    CSignalingServerGroup GetSignalingServerGroup() override { return CSignalingServerGroup(); }
    std::uint32_t GetContactServiceStatus() override { return 1; }
    std::uint32_t GetMessagingServiceStatus() override { return 1; }
    std::uint32_t GetCallServiceStatus() override { return 1; }
    std::uint32_t GetCollaborationServiceStatus() override { return 1; }
    std::uint32_t GetCallFeatureServiceStatus() override { return 1; }
    std::uint32_t GetPresenceServiceStatus() override { return 1; }
    std::uint32_t GetPushNotificationServiceStatus() override { return 1; }
    std::uint32_t GetCallLogServiceStatus() override { return 1; }
    std::uint32_t GetVoiceMessagingServiceStatus() override { return 1; }
    std::uint32_t GetMerrowgateServiceStatus() override { return 1; }
    std::uint32_t GetSharedControlServiceStatus() override { return 1; }
    std::uint32_t GetOtherPhoneServiceStatus() override { return 1; }
    std::uint32_t GetAgentServiceStatus() override { return 1; }
    void SetMediaResourceAvailability(bool available) override
    {
        availability.push_back(available);
        if (onAvailability) {
            onAvailability(available);
        }
    }

    std::vector<bool> availability;
    std::function<void(bool)> onAvailability;

private:
    std::string m_sId;
};

}  // namespace vantorkit::test
