/*
 * Checks how CProviderCallState names its states and what it logs and remembers when the state
 * changes. A log sink captures the transition lines, and the saved state is read back after a
 * further change.
 */
#include "provider/interface/call/ProviderCallState.h"

#include <gtest/gtest.h>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

TEST(ProviderCallState, StateNames)
{
    // The position is the state's numeric value, so 0 reads Idle and 16 reads Far-end
    // Renegotiating.
    const char* const names[] = {"Idle",        "Initiating",   "Remote Alerting", "Alerting",   "Established",
                                 "Holding",     "Held",         "Unholding",       "Video Updating",
                                 "Transferring", "Transferred", "Ignored",         "Failed",     "Ending",
                                 "Ended",       "Renegotiating", "Far-end Renegotiating"};
    for (std::uint32_t state = 0; state < 17; ++state) {
        EXPECT_STREQ(CProviderCallState::GetStateName(state), names[state]) << state;
    }
    // 17 is the first value past the table; it and the largest 32-bit value both fall back to
    // Unknown.
    EXPECT_STREQ(CProviderCallState::GetStateName(17), "Unknown");
    EXPECT_STREQ(CProviderCallState::GetStateName(0xFFFFFFFFu), "Unknown");
}

TEST(ProviderCallState, SetStateLogsTheChangeAndSaveStateKeepsIt)
{
    test::CCapturingLogSink log;
    CProviderCallState state("7");
    state.SetState(ePROVIDER_CALL_STATE_ESTABLISHED);
    // Saved between two changes, so the saved and current names must differ afterwards.
    state.SaveState();
    state.SetState(ePROVIDER_CALL_STATE_FAR_END_RENEGOTIATING);
    EXPECT_EQ(log.Matching("Call[7]: State: Idle to Established").size(), 1u);
    EXPECT_EQ(log.Matching("Call[7]: State: Established to Far-end Renegotiating").size(), 1u);
    EXPECT_STREQ(state.GetStateName(), "Far-end Renegotiating");
    EXPECT_STREQ(state.GetSavedStateName(), "Established");
}

}  // namespace
}  // namespace vantorkit
