/*
 * Checks what a call reports about itself: the remote number it chooses, details answered from its
 * own copy, and whether it counts as held or idle. The tests either write details and state
 * straight into the call through a probe, or attach a fake provider call, change it and have the
 * call read it again. The last test runs such reads on one thread while another uses the getters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "support/CallImplEnvironment.h"
#include "support/CallImplStateProbe.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCalls.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

class CallImplAccessorsTest : public ::testing::Test, protected test::CCallImplEnvironment {
protected:
    // Runs the callbacks still queued in the hub while the provider call and the environment
    // exist, since the body of a destructor comes before the members go.
    ~CallImplAccessorsTest() override { hub->ProcessAllCallbacks(); }

    std::shared_ptr<test::CFakeProviderCall> providerCall = std::make_shared<test::CFakeProviderCall>();
};

struct RemoteNumberRow {
    const char* name;
    bool teamButton;
    const char* alternate;
    const char* match;
    const char* remote;
    const char* expected;
};

TEST_F(CallImplAccessorsTest, RemoteNumberOfTeamButtonCalls)
{
    // The alternate number replaces the remote one only for a team button call that has an
    // alternate, and only if the remote number is empty or equals the match number. Plus signs are
    // dropped from both sides before comparing: "1+00" and "+100" both become "100", so the answer
    // is "200".
    const std::vector<RemoteNumberRow> rows = {
        {"NotTeamButton", false, "200", "100", "100", "100"},
        {"MatchWrittenWithPlus", true, "200", "+100", "100", "200"},
        {"EveryPlusRemoved", true, "200", "1+00", "+100", "200"},
        {"RemoteEmpty", true, "200", "999", "", "200"},
        {"OtherRemote", true, "200", "101", "100", "100"},
        {"NoAlternate", true, "", "100", "100", "100"},
    };
    const auto call = std::make_shared<CCallImpl>(parameters, true);
    for (const RemoteNumberRow& row : rows) {
        SCOPED_TRACE(row.name);
        // One call serves all rows, so each edit sets all four fields; a field left out would keep
        // the value of the row before.
        CCallImplStateProbe::Edit(*call, [&row](CCallDetails& details) {
            details.m_bTeamButtonCall = row.teamButton;
            details.m_sAlternateRemoteNumber = row.alternate;
            details.m_sAlternateMatchNumber = row.match;
            details.m_sRemoteNumber = row.remote;
        });
        EXPECT_EQ(call->GetRemoteNumber(), row.expected);
    }
}

TEST_F(CallImplAccessorsTest, GettersAnswerFromTheCachedDetailsUntilTheyAreRead)
{
    const auto call = std::make_shared<CCallImpl>(parameters, true);
    const auto next = std::make_shared<CCallImpl>(parameters, true);
    // Ids are handed out in sequence, so this holds only while no other call is created between
    // the two.
    EXPECT_EQ(next->GetCallId(), call->GetCallId() + 1);
    const std::uint32_t unCallId = call->GetCallId();

    providerCall->Details().m_sGlobalSessionId = "session-1";
    providerCall->Details().m_nLineAppearanceId = 4;
    // Attaching copies the details as they are now, so session-1 and appearance 4 are what the
    // getters give. The changes made next stay unseen until the details are read again.
    call->SetProviderCall(providerCall);
    providerCall->Details().m_sGlobalSessionId = "session-2";
    providerCall->Details().m_bConference = true;
    providerCall->Details().m_bPresentationOnlyMode = true;
    providerCall->state = ePROVIDER_CALL_STATE_ESTABLISHED;
    EXPECT_EQ(call->GetGlobalSessionId(), "session-1");
    EXPECT_EQ(call->GetLineAppearanceId(), 4);
    EXPECT_FALSE(call->IsConference());
    EXPECT_FALSE(call->IsPresentationOnlyMode());
    EXPECT_EQ(call->GetState(), eCALL_STATE_IDLE);

    call->ReadDetailsFromProviderCall();
    EXPECT_EQ(call->GetGlobalSessionId(), "session-2");
    EXPECT_TRUE(call->IsConference());
    EXPECT_TRUE(call->IsPresentationOnlyMode());
    // The call's own number and state are not the provider call's.
    EXPECT_EQ(call->GetCallId(), unCallId);
    EXPECT_EQ(call->GetState(), eCALL_STATE_IDLE);

    // The setter changes the call's own copy; the provider call still says true.
    call->SetPresentationOnlyMode(false);
    EXPECT_FALSE(call->IsPresentationOnlyMode());
    call->SetProviderCall(nullptr);
}

TEST_F(CallImplAccessorsTest, HeldAndIdleCountRenegotiationFromHeld)
{
    const auto call = std::make_shared<CCallImpl>(parameters, true);
    EXPECT_TRUE(call->IsIdle());
    EXPECT_FALSE(call->IsHeld());
    CCallImplStateProbe::Set(*call, {.state = eCALL_STATE_HELD}, nullptr);
    EXPECT_TRUE(call->IsHeld());
    // During a renegotiation by the far end the state before it decides: from held the call still
    // counts as held, from established it does not. It is not idle either way.
    CCallImplStateProbe::Set(
        *call, {.state = eCALL_STATE_FAR_END_RENEGOTIATING, .stateBeforeRenegotiation = eCALL_STATE_HELD}, nullptr);
    EXPECT_TRUE(call->IsHeld());
    EXPECT_FALSE(call->IsIdle());
    CCallImplStateProbe::Set(
        *call, {.state = eCALL_STATE_FAR_END_RENEGOTIATING, .stateBeforeRenegotiation = eCALL_STATE_ESTABLISHED},
        nullptr);
    EXPECT_FALSE(call->IsHeld());
}

TEST_F(CallImplAccessorsTest, TheLocalReferenceIdIsNotSupported)
{
    test::CCapturingLogSink log;
    const auto call = std::make_shared<CCallImpl>(parameters, true);
    // Asked twice on purpose: each call returns an empty string and writes its own line, hence two
    // lines below.
    EXPECT_EQ(call->GetCallLocalReferenceId(), "");
    EXPECT_EQ(call->GetCallLocalReferenceId(), "");
    const std::string line = "CCallImpl_Tavel[" + std::to_string(call->GetCallId()) +
                             "]::GetCallLocalReferenceId(): This method is not supported.";
    EXPECT_EQ(log.Matching(line).size(), 2U);
}

// The core thread refreshes the details from a changing provider call while the
// host reads the call: the host's getters touch only the call's own copy.
TEST_F(CallImplAccessorsTest, HostGettersStress)
{
    constexpr int kRounds = 2000;
    // Lines are written, so what they name is read.
    test::CCapturingLogSink log;
    const auto call = std::make_shared<CCallImpl>(parameters, true);
    providerCall->state = ePROVIDER_CALL_STATE_HELD;
    call->SetProviderCall(providerCall);
    // While both threads run, only this one touches the provider call's details. The main thread
    // goes through the call, so the copy inside the call is what the two share.
    std::thread core([&] {
        for (int round = 0; round < kRounds; ++round) {
            CCallDetails& details = providerCall->Details();
            details.m_sGlobalSessionId = "session-" + std::to_string(round);
            details.m_bPresentationOnlyMode = round % 2 == 0;
            details.m_bConference = round % 3 == 0;
            details.m_sAlternateRemoteNumber = std::to_string(round);
            call->ReadDetailsFromProviderCall();
        }
    });
    // Adding up the results makes use of each value read, so the reads cannot be dropped as
    // unused.
    std::size_t answers = 0;
    for (int round = 0; round < kRounds; ++round) {
        answers += call->GetGlobalSessionId().size() + call->GetRemoteNumber().size();
        if (round % 10 == 0) {
            // Its error line names the call by its number, read under the lock too.
            answers += call->GetCallLocalReferenceId().size();
        }
        answers += static_cast<std::size_t>(call->IsPresentationOnlyMode()) +
                   static_cast<std::size_t>(call->IsConference()) +
                   static_cast<std::size_t>(call->GetUnholdCapability().IsAllowed()) +
                   static_cast<std::size_t>(call->GetSendDigitCapability().IsAllowed()) +
                   static_cast<std::size_t>(call->JoinCapability().IsAllowed()) +
                   static_cast<std::size_t>(call->GetMuteCapability().IsAllowed());
    }
    // The last value is certain only after the join: round 1999 writes session-1999.
    core.join();
    EXPECT_GT(answers, 0U);
    EXPECT_EQ(call->GetGlobalSessionId(), "session-" + std::to_string(kRounds - 1));
    call->SetProviderCall(nullptr);
}

}  // namespace
}  // namespace vantorkit
