/*
 * Exercises a call through attaching, replacing and detaching its provider call, and checks how it
 * starts, fails and derives its numbers from addresses. Each call gets two recorders: direct hears
 * an event as it is raised, host hears it once the hub's queue is drained. What a call posts to
 * the loop runs between the steps given to RunSteps, so a step checks the posted effects of the
 * step before it. The fake provider call records the operations that reach it, which shows whether
 * a request was handed over, kept or dropped.
 */
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/CallEventRecorder.h"
#include "support/CallImplEnvironment.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCalls.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingPowerManagement.h"

namespace vantorkit {
namespace {

using Strings = std::vector<std::string>;

// Builds the prefix that the recorder puts before each event, for example "#7 ". Ids go on
// counting across the tests of one process, so the expected text has to be made from the call
// itself.
std::string Tag(const std::shared_ptr<ICall>& call) { return "#" + std::to_string(call->GetCallId()) + " "; }

// Calls on a loop that the test runs on its own thread; the test thread is the
// host as well, and drains the host's callback queue itself.
class CallImplTest : public ::testing::Test, protected test::CCallImplEnvironment {
protected:
    // With the preference at 1 a start is not refused on that account; the start table sets its
    // own value before it makes a call.
    CallImplTest() { settings->m_nVoIPCallingPreference = 1; }
    // Runs the remaining callbacks while host is still alive, since the call knows it by plain
    // pointer and members are destroyed after this body.
    ~CallImplTest() override { hub->ProcessAllCallbacks(); }

    std::shared_ptr<CCallImpl> MakeCall()
    {
        auto call = std::make_shared<CCallImpl>(parameters, true);
        call->AddListener(&host);
        call->AddInternalListener(direct);
        return call;
    }
    void RunSteps(const std::vector<std::function<void()>>& steps) { test::RunSteps(*loop, steps); }

    test::CCapturingLogSink log;
    test::CCallEventRecorder host;
    // Shared ownership lies with the fixture: the call does not keep a direct listener alive, so a
    // recorder held nowhere else would stop hearing events.
    std::shared_ptr<test::CCallEventRecorder> direct = std::make_shared<test::CCallEventRecorder>();
};

TEST_F(CallImplTest, OperationsAskedBeforeTheProviderCallRunAfterItInTheOrderAsked)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    auto providerCall = std::make_shared<test::CFakeProviderCall>();
    // A state other than idle, so that the change seen after the attachment can just come from the
    // provider call.
    providerCall->state = ePROVIDER_CALL_STATE_INITIATING;
    RunSteps({
        [&] {
            // There is no provider call yet, so these three requests are kept. The state is still
            // idle a step later, which shows that neither Start nor End has taken effect.
            call->SetRemoteAddress("1234");
            call->Start();
            call->End();
        },
        [&] {
            EXPECT_EQ(call->GetState(), eCALL_STATE_IDLE);
            call->SetProviderCall(providerCall);
            // The attachment hands the address over itself; the queued operations are posted, one each.
            EXPECT_EQ(providerCall->Operations(), (Strings{"SetRemoteAddress 1234"}));
            // The state is taken over within SetProviderCall(), before the queued operations have
            // run.
            EXPECT_EQ(call->GetState(), eCALL_STATE_INITIATING);
        },
        [&] {
            // The address appears twice: once from the attachment and once from the kept request.
            // Start and End follow in the order asked.
            EXPECT_EQ(providerCall->Operations(),
                      (Strings{"SetRemoteAddress 1234", "SetRemoteAddress 1234", "Start", "End"}));
            // Asked after the attachment: posted at once.
            call->End();
        },
        [&] { EXPECT_EQ(providerCall->Operations().size(), 5U); },
    });
}

TEST_F(CallImplTest, ADetachedCallDropsOperationsAndGivesBackItsPowerRequirement)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    auto providerCall = std::make_shared<test::CFakeProviderCall>();
    RunSteps({
        [&] {
            call->SetProviderCall(providerCall);
            // Attaching adds one power requirement, under this label, which the call must give
            // back when it is detached.
            EXPECT_EQ(power->Requirements(), (Strings{"CCallImpl::SetProviderCall"}));
            // The same provider call again changes nothing.
            call->SetProviderCall(providerCall);
            EXPECT_EQ(power->Requirements().size(), 1U);

            call->SetProviderCall(nullptr);
            // The id is the one handed out for the first requirement, so exactly the requirement
            // added on attaching is removed.
            EXPECT_EQ(power->RemovedRequirements(), (std::vector<PowerRequirementId>{1}));
            EXPECT_FALSE(call->HasProviderCall());
            // After a detachment the requests are dropped, unlike those made before the first
            // attachment, which wait for a provider call.
            call->Start();
            call->End();
        },
        [&] {
            // Drained first, because an event still in the queue would make the check for an empty
            // host pass wrongly.
            hub->ProcessAllCallbacks();
            EXPECT_TRUE(providerCall->Operations().empty());
            EXPECT_TRUE(host.Events().empty());
        },
    });
}

TEST_F(CallImplTest, AReplacementTakesTheMuteStateOfTheCallItReplaces)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    auto first = std::make_shared<test::CFakeProviderCall>();
    first->Details().m_bAudioMuted = true;
    call->SetProviderCall(first);
    auto second = std::make_shared<test::CFakeProviderCall>();
    call->ReplaceProviderCall(second);
    // The comparison is exact: the muted state is the one thing handed to the new provider call
    // here.
    EXPECT_EQ(second->Operations(), (Strings{"MuteAudio true"}));
    EXPECT_EQ(call->GetProviderCall(), second);
}

TEST_F(CallImplTest, OnlyAChangeBeyondTheSchemeOfTheRemoteAddressIsTold)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    auto providerCall = std::make_shared<test::CFakeProviderCall>();
    providerCall->Details().m_sRemoteAddress = "sip:alice@example.com";
    call->SetProviderCall(providerCall);
    const std::string tag = Tag(call);
    EXPECT_EQ(direct->Events(), (Strings{tag + "OnCallRemoteAddressChanged sip:alice@example.com"}));

    // The same address without its scheme counts as no change, so the number of events stays at
    // one.
    providerCall->Details().m_sRemoteAddress = "alice@example.com";
    call->ReadDetailsFromProviderCall();
    EXPECT_EQ(direct->Events().size(), 1U);

    providerCall->Details().m_sRemoteAddress = "bob@example.com";
    call->ReadDetailsFromProviderCall();
    // Told at once to the direct listeners, later through the queue to the host's.
    EXPECT_EQ(direct->Events().size(), 2U);
    EXPECT_TRUE(host.Events().empty());
    hub->ProcessAllCallbacks();
    EXPECT_EQ(host.Events(), (Strings{tag + "OnCallRemoteAddressChanged sip:alice@example.com",
                                      tag + "OnCallRemoteAddressChanged bob@example.com"}));
}

TEST_F(CallImplTest, RemoteAddressGivesTheRemoteNumberAndTheDialedNumber)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    call->SetRemoteAddress("+1 (555) 0100");
    // Spaces and parentheses are dropped and the leading plus is kept: "+1 (555) 0100" becomes
    // "+15550100".
    EXPECT_EQ(call->GetRemoteAddress(), "+15550100");
    EXPECT_EQ(call->GetRemoteNumber(), "+15550100");
    EXPECT_EQ(call->GetLocalDialedNumber(), "+15550100");

    call->SetRemoteAddress("sip:bob@example.com");
    EXPECT_EQ(call->GetRemoteAddress(), "bob@example.com");
    EXPECT_EQ(call->GetRemoteNumber(), "bob");
    // The dialed number is not replaced by "bob"; it keeps what the earlier address gave.
    EXPECT_EQ(call->GetLocalDialedNumber(), "+15550100");
}

struct StartRefusal {
    const char* name;
    const char* address;
    std::int32_t preference;
    etNetworkConnectivityType network;
    bool cellularCall;
    bool presentationOnly;
    etCallErrorCode expected;  // none: the start is handed over
    // Shows how far the checks got. WiFiOnlyOnCellular has a cellular call as well, but expects
    // false, because the missing WiFi refuses the start first.
    bool cellularAsked;
};

void PrintTo(const StartRefusal& row, std::ostream* os) { *os << row.name; }

class CallStartTest : public CallImplTest, public ::testing::WithParamInterface<StartRefusal> {};

TEST_P(CallStartTest, StartChecksInOrderAndReportsARefusalFromTheCoreThread)
{
    const StartRefusal& row = GetParam();
    settings->m_nVoIPCallingPreference = row.preference;
    network->type = row.network;
    cellular->hasCall = row.cellularCall;
    const std::shared_ptr<CCallImpl> call = MakeCall();
    auto providerCall = std::make_shared<test::CFakeProviderCall>();
    std::size_t handedOver = 0;
    RunSteps({
        [&] {
            call->SetProviderCall(providerCall);
            // Gives the call a dialed number before the row's own address is set. For
            // "@example.com" that leaves a dialed 123 beside an empty remote number, the case of
            // NothingToDial.
            call->SetRemoteAddress("123");
            call->SetRemoteAddress(row.address);
            call->SetPresentationOnlyMode(row.presentationOnly);
        },
        [&] {
            // Counted one step later, when the posted address operations have arrived, so that an
            // unchanged count at the end means Start did not reach the provider call.
            handedOver = providerCall->Operations().size();
            call->Start();
            // A refusal is not told from inside Start(); it arrives later through the loop, so a
            // caller is not called back while still in Start().
            EXPECT_TRUE(direct->Events().empty());
        },
        [&] { hub->ProcessAllCallbacks(); },
    });
    EXPECT_EQ(cellular->asked > 0, row.cellularAsked);
    const std::vector<std::string> operations = providerCall->Operations();
    if (row.expected == eCALL_ERROR_NONE) {
        EXPECT_EQ(operations.back(), "Start");
        EXPECT_TRUE(host.Events().empty());
        // The fake provider call reports no progress, so a start that was handed over leaves the
        // state idle.
        EXPECT_EQ(call->GetState(), eCALL_STATE_IDLE);
        return;
    }
    EXPECT_EQ(operations.size(), handedOver);
    const std::string failed = Tag(call) + "OnCallFailed " + std::to_string(row.expected);
    EXPECT_EQ(host.Events(), (Strings{failed}));
    EXPECT_EQ(direct->Events(), (Strings{failed}));
    EXPECT_EQ(call->GetState(), eCALL_STATE_FAILED);
}

// CellularCall and CellularCallPresentationOnly both have a cellular call in progress. The first
// is refused after asking for it; in presentation-only mode the question is not asked and the
// start goes through.
INSTANTIATE_TEST_SUITE_P(
    Table, CallStartTest,
    ::testing::Values(
        // A dialed number whose last address left no number fails whatever the network.
        StartRefusal{"NothingToDial", "@example.com", 1, eCONNECTIVITY_WIFI, false, false, eCALL_ERROR_USER_NOT_FOUND,
                     false},
        StartRefusal{"WiFiOnlyOnCellular", "123", 2, eCONNECTIVITY_CELLULAR, true, false, eCALL_ERROR_WIFI_UNAVAILABLE,
                     false},
        StartRefusal{"WiFiOnlyOnWiFi", "123", 2, eCONNECTIVITY_WIFI, false, false, eCALL_ERROR_NONE, true},
        StartRefusal{"Never", "123", 0, eCONNECTIVITY_WIFI, false, false, eCALL_ERROR_NOT_SUPPORTED, false},
        StartRefusal{"CellularCall", "123", 3, eCONNECTIVITY_CELLULAR, true, false,
                     eCALL_ERROR_CELLULAR_CALL_IN_PROGRESS, true},
        StartRefusal{"CellularCallPresentationOnly", "123", 1, eCONNECTIVITY_WIFI, true, true, eCALL_ERROR_NONE,
                     false}),
    [](const ::testing::TestParamInfo<StartRefusal>& info) { return std::string(info.param.name); });

TEST_F(CallImplTest, AFailureIsToldToTheHostAndToTheLiveDirectListeners)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    auto expired = std::make_shared<test::CCallEventRecorder>();
    call->AddInternalListener(expired);
    // Ends the recorder's life while the call still lists it; the report that follows has to pass
    // over the dead entry and still reach direct.
    expired.reset();
    call->ReportCallFailure(CallFailure(eCALL_ERROR_INTERNAL));
    EXPECT_EQ(call->GetState(), eCALL_STATE_FAILED);
    const std::string failed = Tag(call) + "OnCallFailed 18";
    EXPECT_EQ(direct->Events(), (Strings{failed}));
    hub->ProcessAllCallbacks();
    EXPECT_EQ(host.Events(), (Strings{failed}));

    // A listener removed before its record runs hears nothing.
    call->ReportCallFailure(CallFailure(eCALL_ERROR_INTERNAL));
    // The second failure is already queued for the host here. Delivery looks at the listeners when
    // the record runs, so the host stays at one event while direct has two.
    call->RemoveListener(&host);
    call->RemoveListener(nullptr);
    hub->ProcessAllCallbacks();
    EXPECT_EQ(host.Events().size(), 1U);
    EXPECT_EQ(direct->Events().size(), 2U);
}

TEST_F(CallImplTest, CallsCountFromOneAcrossTheProcessAndPushDetailsReplaceTheirs)
{
    const std::shared_ptr<CCallImpl> first = MakeCall();
    const std::shared_ptr<CCallImpl> second = MakeCall();
    // Compared with the first id and not with a fixed number, because tests that ran earlier in
    // the process have used up ids.
    EXPECT_EQ(second->GetCallId(), first->GetCallId() + 1);

    CCallDetails pushed;
    pushed.m_eState = eCALL_STATE_ALERTING;
    pushed.m_sRemoteAddress = "carol@example.com";
    const auto incoming = std::make_shared<CCallImpl>(parameters, true, pushed);
    EXPECT_EQ(incoming->GetState(), eCALL_STATE_ALERTING);
    EXPECT_EQ(incoming->GetRemoteAddress(), "carol@example.com");
    // Three calls were made but one line is expected: the message comes from construction with
    // pushed details.
    EXPECT_EQ(log.Matching("Push notifications are currently not supported by tavel version of this class.").size(),
              1U);
}

TEST_F(CallImplTest, ATeamButtonCallShowsItsAlternateNumber)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    auto providerCall = std::make_shared<test::CFakeProviderCall>();
    providerCall->Details().m_bTeamButtonCall = true;
    providerCall->Details().m_sAlternateRemoteNumber = "Front desk";
    // The alternate number is shown when this match number fits the remote address. "+4930123"
    // fits "4930123", so the leading plus does not count.
    providerCall->Details().m_sAlternateMatchNumber = "+4930123";
    providerCall->Details().m_sRemoteAddress = "4930123";
    call->SetProviderCall(providerCall);
    EXPECT_EQ(call->GetRemoteNumber(), "Front desk");

    // No longer fits the match number, so the call goes back to showing the number of its own
    // address.
    providerCall->Details().m_sRemoteAddress = "4930999";
    call->ReadDetailsFromProviderCall();
    EXPECT_EQ(call->GetRemoteNumber(), "4930999");
}

}  // namespace
}  // namespace vantorkit
