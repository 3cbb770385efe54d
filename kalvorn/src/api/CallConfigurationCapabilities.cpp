/*
 * Answers a call's questions about its surroundings: the device type from a stored number, the
 * other two by forwarding to the delegate through a weak pointer, so a call that outlives its
 * service gets false instead of touching a destroyed object.
 */
#include "api/CallConfigurationCapabilities.h"

namespace vantorkit {
namespace {

// The platform's answer for device type 0: the kit counts as running on a mobile device.
constexpr bool kPlatformIsMobileDevice = true;
constexpr std::int32_t kDeviceTypeAskPlatform = 0;
constexpr std::int32_t kDeviceTypeMobile = 2;

}  // namespace

bool CCallConfigurationCapabilities::IsMobileDevice() const
{
    if (m_nDeviceType == kDeviceTypeAskPlatform) {
        return kPlatformIsMobileDevice;
    }
    return m_nDeviceType == kDeviceTypeMobile;
}

bool CCallConfigurationCapabilities::HasAnotherLiveCall(const ICall* askingCall) const
{
    // The locked pointer keeps the delegate alive until the forwarded call returns.
    const std::shared_ptr<ICallConfigurationCapabilitiesDelegate> delegate = m_pDelegate.lock();
    return delegate && delegate->HasAnotherLiveCall(askingCall);
}

bool CCallConfigurationCapabilities::IsDoNotDisturbActive() const
{
    const std::shared_ptr<ICallConfigurationCapabilitiesDelegate> delegate = m_pDelegate.lock();
    return delegate && delegate->IsDoNotDisturbActive();
}

}  // namespace vantorkit
