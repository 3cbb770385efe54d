// Whether an operation is allowed, and if not, why.
#pragma once

#include <cstdint>
#include <ostream>

namespace vantorkit {

// The reasons the call layer gives; GetCapabilityDenialReasonText names all 17.
enum etCapabilityDenialReason : std::uint32_t {
    eDENIAL_REASON_NONE = 0,
    eDENIAL_REASON_INVALID_STATE = 3,
    eDENIAL_REASON_NOT_SUPPORTED = 4,
    eDENIAL_REASON_CALL_IS_REMOTE = 5,
    eDENIAL_REASON_CALL_IS_NOT_REMOTE = 6,
    eDENIAL_REASON_CALL_HAS_NO_AUDIO = 7,
    eDENIAL_REASON_CELLULAR_CALL_IN_PROGRESS = 9,
    eDENIAL_REASON_OPERATION_IN_PROGRESS = 10,
    eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS = 11,
    eDENIAL_REASON_SERVICE_NOT_ENABLED = 12,
    eDENIAL_REASON_WIFI_UNAVAILABLE = 14,
};

class CCapability {
public:
    CCapability() = default;
    CCapability(bool allowed, std::uint32_t denialReason) : m_bAllowed(allowed), m_unDenialReason(denialReason) {}

    bool IsAllowed() const { return m_bAllowed; }
    std::uint32_t GetDenialReason() const { return m_unDenialReason; }

    // "Not denied" for 0, ..., "Not allowed" above 16.
    static const char* GetCapabilityDenialReasonText(std::uint32_t reason);

    bool operator==(const CCapability& other) const = default;

private:
    bool m_bAllowed = false;
    std::uint32_t m_unDenialReason = 0;
};

// "Allowed = yes (Not denied)", "Allowed = no  (Cellular call in progress)".
std::ostream& operator<<(std::ostream& os, const CCapability& capability);

}  // namespace vantorkit
