// What a VTUser keeps: the native user, its registration listener, the audio session
// monitor (with cellular call detection), the delegates and the call service; and what
// the client and the tests call on it.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/objc/Hidden.h"
#include "bindings/objc/internal/WeakDelegate.h"
#include "kalvorn/VTUser.h"

namespace vantorkit {
class IUser;
namespace objc {
class CUserRegistrationListener;
}
}  // namespace vantorkit

class VTAudioSessionMonitor;

struct VT_HIDDEN VTUser::Impl {
    // Null for an empty native user. With cellular call detection the user watches
    // the audio session and the telephony calls itself while it is started. Its calls
    // answer on the delegate queue (the main queue when none is given).
    static std::shared_ptr<VTUser> initWithSharedPointer(
        const std::shared_ptr<vantorkit::IUser>& user, void* nativeMediaEngine, bool cellularCallDetectionEnabled,
        std::shared_ptr<platform::dispatch::Queue> delegateQueue = nullptr);
    static const std::shared_ptr<vantorkit::IUser>& nativeUser(const VTUser& user);
    // The user's calls take no more requests, and their pending ones hear the code.
    static void finishCalls(VTUser& user, std::int64_t code);

    // The call service object of the native user's call service, in place of any before.
    void createServices();

    std::shared_ptr<vantorkit::IUser> m_pUser;
    // Registered with the native user for this object's life; it points back to the object.
    std::unique_ptr<vantorkit::objc::CUserRegistrationListener> m_pRegistrationListener;
    void* m_pNativeMediaEngine = nullptr;
    std::shared_ptr<VTAudioSessionMonitor> m_pAudioSessionMonitor;
    vantorkit::objc::CWeakDelegate<VTUserRegistrationDelegate> m_RegistrationDelegate;
    vantorkit::objc::CWeakDelegate<VTUserAdminEventDelegate> m_UserAdminDelegate;
    vantorkit::objc::CWeakDelegate<VTUserExternalAppInterfaceDelegate> m_ExternalAppInterfaceDelegate;
    vantorkit::objc::CWeakDelegate<VTUserResourceDiscoveryDelegate> m_ResourceDiscoveryDelegate;
    std::shared_ptr<VTCallService> m_pCallService;
    std::shared_ptr<platform::dispatch::Queue> m_pDelegateQueue;
};
