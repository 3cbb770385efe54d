/*
 * Copies a native capability's allowed flag and denial reason into a host object, renumbering the
 * reason on the way because the two sides number some reasons differently. The constructor leaves
 * the object denied with reason 0 and initWithNativeCapability then fills it, so the accessors,
 * isEqual and hash work on the host number. The mapping back to a native number needs no object.
 */
#include "bindings/objc/VTCapabilityImpl.h"

#include "provider/interface/common/Capability.h"

namespace {

// Native 13 waiting passcode, 14 Wi-Fi unavailable, 15 network unavailable.
constexpr std::uint32_t kNativeWaitingPasscode = 13;
constexpr std::uint32_t kNativeWiFiUnavailable = vantorkit::eDENIAL_REASON_WIFI_UNAVAILABLE;
constexpr std::uint32_t kNativeNetworkUnavailable = 15;
constexpr std::uint32_t kLastSharedReason = 12;
constexpr std::uint32_t kServerRejected = 16;

}  // namespace

VTCapability::VTCapability() : m_pImpl(std::make_unique<Impl>()) {}
VTCapability::~VTCapability() = default;

std::shared_ptr<VTCapability> VTCapability::Impl::initWithNativeCapability(const vantorkit::CCapability* capability)
{
    if (capability == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTCapability> object(new VTCapability());
    object->m_pImpl->m_bAllowed = capability->IsAllowed();
    object->m_pImpl->m_unDenialReason = mapDenialReason(capability->GetDenialReason());
    return object;
}

std::uint64_t VTCapability::Impl::mapDenialReason(std::uint32_t reason)
{
    switch (reason) {
        case kNativeWaitingPasscode:
            return VTCapabilityDenialReasonWaitingPasscode;
        case kNativeWiFiUnavailable:
            return VTCapabilityDenialReasonWiFiUnavailable;
        case kNativeNetworkUnavailable:
            return VTCapabilityDenialReasonNetworkUnavailable;
        case kServerRejected:
            return VTCapabilityDenialReasonServerRejectedCapability;
        default:
            // 7 stays 7, while 0 and 17 both give 0, so a number unknown here reads the same as
            // native 0.
            return reason >= 1 && reason <= kLastSharedReason ? std::uint64_t{reason} : std::uint64_t{0};
    }
}

std::uint32_t VTCapability::Impl::mapDenialReasonToNative(std::uint64_t reason)
{
    switch (reason) {
        case VTCapabilityDenialReasonWaitingPasscode:
            return kNativeWaitingPasscode;
        case VTCapabilityDenialReasonWiFiUnavailable:
            return kNativeWiFiUnavailable;
        case VTCapabilityDenialReasonNetworkUnavailable:
            return kNativeNetworkUnavailable;
        case VTCapabilityDenialReasonServerRejectedCapability:
            return kServerRejected;
        default:
            // The range is checked on all 64 bits before the cast, so 4294967297 gives 0 instead
            // of being cut to 1.
            return reason >= 1 && reason <= kLastSharedReason ? static_cast<std::uint32_t>(reason) : 0;
    }
}

bool VTCapability::isEqual(const platform::foundation::NSObject* other) const
{
    // A null pointer or an object of another class gives null here and compares unequal.
    const auto* capability = dynamic_cast<const VTCapability*>(other);
    return capability != nullptr && capability->m_pImpl->m_bAllowed == m_pImpl->m_bAllowed &&
           capability->m_pImpl->m_unDenialReason == m_pImpl->m_unDenialReason;
}

std::size_t VTCapability::hash() const
{
    // Uses just the two fields isEqual compares, so equal objects hash alike: denied with reason
    // 15 gives 200 ^ 15 = 199.
    return (m_pImpl->m_bAllowed ? 100u : 200u) ^ static_cast<std::size_t>(m_pImpl->m_unDenialReason);
}

bool VTCapability::allowed() const { return m_pImpl->m_bAllowed; }
std::uint64_t VTCapability::denialReason() const { return m_pImpl->m_unDenialReason; }
