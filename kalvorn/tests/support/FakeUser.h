// A native user that does nothing but record what it is told: the registration
// listeners added and removed, starts and stops, and the media resource
// availability it is given (telling the hook, when there is one). Its call
// service is the one the test gives (none by default) and answers
// callServiceStatus, every other service not available (1).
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
    void AddRegistrationListener(IUserRegistrationListener* listener) override
    {
        registrationListeners.push_back(listener);
    }
    void RemoveRegistrationListener(IUserRegistrationListener* listener) override
    {
        std::erase(registrationListeners, listener);
        removedRegistrationListeners.push_back(listener);
    }
    void AddAdminEventListener(IUserAdminEventListener*) override {}
    void RemoveAdminEventListener(IUserAdminEventListener*) override {}
    void AddExternalAppInterfaceListener(IUserExternalAppInterfaceListener*) override {}
    void RemoveExternalAppInterfaceListener(IUserExternalAppInterfaceListener*) override {}
    void AddResourceDiscoveryListener(IUserResourceDiscoveryListener*) override {}
    void RemoveResourceDiscoveryListener(IUserResourceDiscoveryListener*) override {}
    const std::string& GetUserId() const override { return m_sId; }
    void Start() override { calls.push_back("Start"); }
    void Stop() override { calls.push_back("Stop"); }
    std::shared_ptr<ICallService> GetCallService() override { return callService; }
    std::shared_ptr<ICertificateManager> GetCertificateManager() override { return nullptr; }
    std::set<std::string> GetServerSet() override { return {}; }
    CSignalingServerGroup GetSignalingServerGroup() override { return CSignalingServerGroup(); }
    std::uint32_t GetContactServiceStatus() override { return 1; }
    std::uint32_t GetMessagingServiceStatus() override { return 1; }
    std::uint32_t GetCallServiceStatus() override { return callServiceStatus; }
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

    std::vector<IUserRegistrationListener*> registrationListeners;
    std::vector<IUserRegistrationListener*> removedRegistrationListeners;
    std::vector<std::string> calls;
    std::uint32_t callServiceStatus = 1;
    std::shared_ptr<ICallService> callService;
    std::vector<bool> availability;
    std::function<void(bool)> onAvailability;

private:
    std::string m_sId;
};

}  // namespace vantorkit::test
