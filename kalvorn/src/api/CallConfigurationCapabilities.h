// The settings a call takes from its user's configuration when the call service
// makes it, and the two questions the call asks its service through them. Built
// by the service, kept by the call; the service is held weakly.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

namespace vantorkit {

class ICall;

// Implemented by the call service. Both take the service's lock and, under it, the
// locks of other calls: a call never asks while it holds its own lock.
class ICallConfigurationCapabilitiesDelegate {
public:
    virtual ~ICallConfigurationCapabilitiesDelegate() = default;
    // A call other than the asking one is neither idle nor held.
    virtual bool HasAnotherLiveCall(const ICall* askingCall) = 0;
    virtual bool IsDoNotDisturbActive() = 0;
};

class CCallConfigurationCapabilities {
public:
    // 0 no video, 2 Wi-Fi only, any other value no restriction.
    std::int32_t m_nVideoPreference = 1;
    std::weak_ptr<ICallConfigurationCapabilitiesDelegate> m_pDelegate;
    std::set<std::string> m_EmergencyNumbers;
    std::list<std::string> m_EmergencyNumberList;
    bool m_bVideoAllowed = false;
    std::string m_sConferenceString;
    // 0 never, 2 Wi-Fi only, 1 and 3 no restriction.
    std::int32_t m_nVoIPCallingPreference = 1;
    bool m_bConferenceFlag3 = false;
    bool m_bConferenceFlag4 = false;
    // 0 asks the platform, 2 is a mobile device, any other is not.
    std::int32_t m_nDeviceType = 0;

    bool IsMobileDevice() const;
    // False when the service has gone.
    bool HasAnotherLiveCall(const ICall* askingCall) const;
    bool IsDoNotDisturbActive() const;
};

}  // namespace vantorkit
