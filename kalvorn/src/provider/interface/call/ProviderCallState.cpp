/*
 * Stores a call's new state and logs the change, using one name table indexed by state number.
 */
#include "provider/interface/call/ProviderCallState.h"

#include <array>

#include "base/Log.h"

namespace vantorkit {

const char* CProviderCallState::GetStateName(std::uint32_t unState)
{
    // Order must match etProviderCallState: index 4 is "Established", index 16 "Far-end
    // Renegotiating".
    static constexpr std::array<const char*, 17> kNames = {
        "Idle",    "Initiating", "Remote Alerting", "Alerting", "Established",   "Holding",
        "Held",    "Unholding",  "Video Updating",  "Transferring", "Transferred", "Ignored",
        "Failed",  "Ending",     "Ended",           "Renegotiating", "Far-end Renegotiating"};
    return unState < kNames.size() ? kNames[unState] : "Unknown";
}

void CProviderCallState::SetState(etProviderCallState eState)
{
    // Must precede the assignment, because the old name comes from m_eState.
    VT_LOG_DEBUG << "Call[" << m_sCallID << "]: State: " << GetStateName(m_eState) << " to " << GetStateName(eState);
    m_eState = eState;
}

}  // namespace vantorkit
