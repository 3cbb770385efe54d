// Whether an operation is allowed now and, when it is not, why. Immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CCapability;
}

enum VTCapabilityDenialReason : std::uint64_t {
    VTCapabilityDenialReasonNone = 0,
    VTCapabilityDenialReasonInsufficientPermission = 1,
    VTCapabilityDenialReasonNotSignedIn = 2,
    VTCapabilityDenialReasonInvalidState = 3,
    VTCapabilityDenialReasonNotSupported = 4,
    VTCapabilityDenialReasonCallIsRemote = 5,
    VTCapabilityDenialReasonCallIsNotRemote = 6,
    VTCapabilityDenialReasonCallHasNoAudio = 7,
    VTCapabilityDenialReasonCallHasNoVideo = 8,
    VTCapabilityDenialReasonCellularCallInProgress = 9,
    VTCapabilityDenialReasonOperationInProgress = 10,
    VTCapabilityDenialReasonOtherOperationInProgress = 11,
    VTCapabilityDenialReasonServiceNotEnabled = 12,
    VTCapabilityDenialReasonWiFiUnavailable = 13,
    VTCapabilityDenialReasonNetworkUnavailable = 14,
    VTCapabilityDenialReasonWaitingPasscode = 15,
    VTCapabilityDenialReasonServerRejectedCapability = 16,
};

class VTCapability : public platform::foundation::NSObject {
public:
    // Null for a null record.
    static std::shared_ptr<VTCapability> initWithNativeCapability(const vantorkit::CCapability* capability);

    // Native 13, 14 and 15 are host 15, 13 and 14; 1 to 12 and 16 stay; anything else is 0.
    static std::uint64_t mapDenialReason(std::uint32_t reason);
    // The exact inverse.
    static std::uint32_t mapDenialReasonToNative(std::uint64_t reason);

    bool allowed() const { return m_bAllowed; }
    std::uint64_t denialReason() const { return m_unDenialReason; }

    bool isEqual(const platform::foundation::NSObject* other) const override;
    // 100 when allowed, 200 when not, exclusive-or the reason.
    std::size_t hash() const override;

private:
    VTCapability() = default;

    bool m_bAllowed = false;
    std::uint64_t m_unDenialReason = 0;
};
