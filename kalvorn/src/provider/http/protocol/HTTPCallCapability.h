// What the service allows on a call: one capability per operation, grouped in
// the call document's "capabilities" element.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit {

enum etHTTPCapabilityDenialReason : std::uint32_t {
    eDENIAL_REASON_UNKNOWN = 0,
    eDENIAL_REASON_NOT_DENIED = 1,
    eDENIAL_REASON_CALL_ON_HOLD = 2,
    eDENIAL_REASON_CALL_INITIATING = 3,
    eDENIAL_REASON_CALL_ACTIVE = 4,
    eDENIAL_REASON_REMOTE_CALL = 5,
    eDENIAL_REASON_TRANSFER_IN_PROGRESS = 6,
    eDENIAL_REASON_MEDIA_PRESERVED = 7,
};

class CHTTPCallCapability : public COptionalJSONSerializableObject {
public:
    // 0 for an unset member and any text not in the table (exact match).
    virtual etHTTPCapabilityDenialReason GetDenialReason() const = 0;
    virtual COptional<bool> GetAllowed() const = 0;
    virtual COptional<std::string> GetHref() const = 0;
};

class CHTTPCallCapability_v1 final : public CHTTPCallCapability {
public:
    CHTTPCallCapability_v1();

    etHTTPCapabilityDenialReason GetDenialReason() const override;
    COptional<bool> GetAllowed() const override;
    COptional<std::string> GetHref() const override;
};

class CHTTPCallCapabilitiesElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPCallCapabilitiesElement_v1();

    // Always an object; one the service did not send has no field set.
    std::shared_ptr<CHTTPCallCapability> GetHoldCapability() const;
    std::shared_ptr<CHTTPCallCapability> GetUnholdCapability() const;
    std::shared_ptr<CHTTPCallCapability> GetSendDtmfCapability() const;
    std::shared_ptr<CHTTPCallCapability> GetUpdateVideoChannelsCapability() const;
};

}  // namespace vantorkit
