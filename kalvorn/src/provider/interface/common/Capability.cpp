/*
 * Turns a denial reason into a fixed English text, and streams a capability as its allowed flag
 * followed by that text in brackets.
 */
#include "provider/interface/common/Capability.h"

#include <array>

namespace vantorkit {

namespace {

// Indexed by the reason number, so the order is fixed: reason 9 must stay at "Cellular call in
// progress".
constexpr std::array<const char*, 17> kDenialReasonTexts = {
    "Not denied",
    "Insufficient permission",
    "Not signed in",
    "Invalid state",
    "Not supported",
    "Call is remote",
    "Call is not remote",
    "Call has no audio",
    "Call has no video",
    "Cellular call in progress",
    "Operation in progress",
    "Other operation in progress",
    // Video of a user none of whose calling services is enabled.
    "Service not enabled",
    "Waiting passcode",
    "Wi-Fi unavailable",
    "Network unavailable",
    "Server rejected the capability",
};

}  // namespace

const char* CCapability::GetCapabilityDenialReasonText(std::uint32_t reason)
{
    // Unsigned, so this one bound is enough: 16 is the last entry and 17 gives "Not allowed".
    return reason < kDenialReasonTexts.size() ? kDenialReasonTexts[reason] : "Not allowed";
}

std::ostream& operator<<(std::ostream& os, const CCapability& capability)
{
    return os << "Allowed = " << (capability.IsAllowed() ? "yes " : "no  ") << "("
              << CCapability::GetCapabilityDenialReasonText(capability.GetDenialReason()) << ")";
}

}  // namespace vantorkit
