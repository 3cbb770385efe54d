// Whether an operation is allowed now and, when it is not, why. Immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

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
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTCapability() override;

    bool allowed() const;
    std::uint64_t denialReason() const;

    bool isEqual(const platform::foundation::NSObject* other) const override;
    // 100 when allowed, 200 when not, exclusive-or the reason.
    std::size_t hash() const override;

private:
    VTCapability();

    std::unique_ptr<Impl> m_pImpl;
};
