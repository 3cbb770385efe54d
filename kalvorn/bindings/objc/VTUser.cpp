/*
 * Puts a host object around a shared native user and forwards calls to it.
 * Impl::initWithSharedPointer does the wiring: it stores the user, attaches a registration
 * listener, optionally creates an audio session monitor and then builds the call service. The
 * destructor detaches the listener again. Start and stop drive the native user and the monitor
 * together, and the status getters convert native numbers into VTServiceStatus objects on request.
 */
#include "bindings/objc/VTUserImpl.h"

#include "api/ServiceStatus.h"
#include "api/User.h"
#include "bindings/objc/VTCallServiceImpl.h"
#include "bindings/objc/VTServiceStatusImpl.h"
#include "bindings/objc/internal/UserRegistrationListener.h"
#include "bindings/objc/internal/VTAudioSessionMonitor.h"

namespace {

// The native status is a local whose address is passed on. That works because
// initWithNativeServiceStatus copies the reason out and keeps no pointer to the record.
std::shared_ptr<VTServiceStatus> Status(std::uint32_t nativeStatus)
{
    const vantorkit::CServiceStatus status(static_cast<std::int32_t>(nativeStatus));
    return VTServiceStatus::Impl::initWithNativeServiceStatus(&status);
}

}  // namespace

VTUser::VTUser() : m_pImpl(std::make_unique<Impl>()) {}

// Returns null for a null user, so a wrapper that reaches a caller has a native user and the other
// methods use m_pUser without a check.
std::shared_ptr<VTUser> VTUser::Impl::initWithSharedPointer(const std::shared_ptr<vantorkit::IUser>& user,
                                                            void* nativeMediaEngine, bool cellularCallDetectionEnabled,
                                                            std::shared_ptr<platform::dispatch::Queue> delegateQueue)
{
    if (!user) {
        return nullptr;
    }
    std::shared_ptr<VTUser> wrapper(new VTUser());
    Impl& impl = *wrapper->m_pImpl;
    impl.m_pUser = user;
    impl.m_pDelegateQueue = std::move(delegateQueue);
    // The listener gets a plain pointer to the wrapper, not a shared one, so it does not keep the
    // wrapper alive and no ownership cycle arises.
    impl.m_pRegistrationListener = std::make_unique<vantorkit::objc::CUserRegistrationListener>(wrapper.get());
    user->AddRegistrationListener(impl.m_pRegistrationListener.get());
    impl.m_pNativeMediaEngine = nativeMediaEngine;
    if (cellularCallDetectionEnabled) {
        impl.m_pAudioSessionMonitor = VTAudioSessionMonitor::initWithSharedPointer(user);
    }
    // Must follow the assignments of m_pUser and m_pDelegateQueue, since createServices reads
    // both.
    impl.createServices();
    return wrapper;
}

const std::shared_ptr<vantorkit::IUser>& VTUser::Impl::nativeUser(const VTUser& user) { return user.m_pImpl->m_pUser; }

void VTUser::Impl::createServices()
{
    m_pCallService = VTCallService::Impl::initWithNativeCallService(m_pUser->GetCallService(), m_pDelegateQueue);
}

// Passes the code on unchanged and does nothing when there is no call service.
void VTUser::Impl::finishCalls(VTUser& user, std::int64_t code)
{
    if (const std::shared_ptr<VTCallService>& service = user.m_pImpl->m_pCallService) {
        VTCallService::Impl::finishCalls(*service, code);
    }
}

// Gives null, because a null user is refused before a wrapper is made.
std::shared_ptr<VTUser> VTUser::init() { return Impl::initWithSharedPointer(nullptr, nullptr, false); }

// The native user was handed a raw pointer to the listener, so it must drop that pointer before
// the listener is destroyed. Swapping the two steps would leave the user with a dangling pointer
// for a moment. Without a listener there is nothing to detach.
VTUser::~VTUser()
{
    if (m_pImpl->m_pRegistrationListener) {
        m_pImpl->m_pUser->RemoveRegistrationListener(m_pImpl->m_pRegistrationListener.get());
        m_pImpl->m_pRegistrationListener.reset();
    }
}

std::shared_ptr<VTCallService> VTUser::callService() const { return m_pImpl->m_pCallService; }

std::string VTUser::userId() const { return m_pImpl->m_pUser->GetUserId(); }

// The monitor exists only when cellular call detection was enabled at creation; it begins after
// the native user has started.
void VTUser::start()
{
    m_pImpl->m_pUser->Start();
    if (m_pImpl->m_pAudioSessionMonitor) {
        m_pImpl->m_pAudioSessionMonitor->startMediaResourceMonitoring();
    }
}

// Reverses the order of start(), so monitoring ends while the native user is still running.
void VTUser::stop()
{
    if (m_pImpl->m_pAudioSessionMonitor) {
        m_pImpl->m_pAudioSessionMonitor->stopMediaResourceMonitoring();
    }
    m_pImpl->m_pUser->Stop();
}

std::string VTUser::description() const { return NSObject::description() + " " + userId(); }

// The delegate getters return a strong reference, which keeps the delegate alive while the caller
// holds it. The setters take a weak one, so setting a delegate does not extend its life and its
// owner must hold it elsewhere.
std::shared_ptr<VTUserRegistrationDelegate> VTUser::registrationDelegate() const
{
    return m_pImpl->m_RegistrationDelegate.load();
}

void VTUser::setRegistrationDelegate(std::weak_ptr<VTUserRegistrationDelegate> delegate)
{
    m_pImpl->m_RegistrationDelegate.store(std::move(delegate));
}

std::shared_ptr<VTUserAdminEventDelegate> VTUser::userAdminDelegate() const
{
    return m_pImpl->m_UserAdminDelegate.load();
}

void VTUser::setUserAdminDelegate(std::weak_ptr<VTUserAdminEventDelegate> delegate)
{
    m_pImpl->m_UserAdminDelegate.store(std::move(delegate));
}

std::shared_ptr<VTUserExternalAppInterfaceDelegate> VTUser::externalAppInterfaceDelegate() const
{
    return m_pImpl->m_ExternalAppInterfaceDelegate.load();
}

void VTUser::setExternalAppInterfaceDelegate(std::weak_ptr<VTUserExternalAppInterfaceDelegate> delegate)
{
    m_pImpl->m_ExternalAppInterfaceDelegate.store(std::move(delegate));
}

std::shared_ptr<VTUserResourceDiscoveryDelegate> VTUser::resourceDiscoveryDelegate() const
{
    return m_pImpl->m_ResourceDiscoveryDelegate.load();
}

void VTUser::setResourceDiscoveryDelegate(std::weak_ptr<VTUserResourceDiscoveryDelegate> delegate)
{
    m_pImpl->m_ResourceDiscoveryDelegate.store(std::move(delegate));
}

// Each status getter asks the native user again and builds a new object, so a result is a snapshot
// that does not follow later changes. Compare two results with isEqual, not by pointer.
std::shared_ptr<VTServiceStatus> VTUser::contactServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetContactServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::messagingServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetMessagingServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::callServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetCallServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::collaborationServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetCollaborationServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::callFeatureServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetCallFeatureServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::presenceServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetPresenceServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::pushNotificationServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetPushNotificationServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::callLogServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetCallLogServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::voiceMessagingServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetVoiceMessagingServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::merrowgateServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetMerrowgateServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::sharedControlServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetSharedControlServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::otherPhoneServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetOtherPhoneServiceStatus());
}
std::shared_ptr<VTServiceStatus> VTUser::agentServiceStatus() const
{
    return Status(m_pImpl->m_pUser->GetAgentServiceStatus());
}
