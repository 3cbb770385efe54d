/*
 * Drives the call service against fake providers, a fake network and recording listeners, and
 * checks which calls it makes, refuses, attaches and drops, and how it shuts down. Most tests hand
 * RunSteps() a list of lambdas: a call asked for in one step reaches the provider only after that
 * step, so its effects are checked one step later. Events travel two ways: the direct recorder
 * hears them at once, while the host recorder hears them when hub->ProcessAllCallbacks() empties
 * the callback queue. Provider settings such as initialState and makesCalls therefore have to be
 * in place before the step that asks for the call ends.
 */
#include "api/CallServiceImpl/CallServiceImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "provider/callmanager/CallManager.h"
#include "support/CallEventRecorder.h"
#include "support/CallServiceEnvironment.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCalls.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingPowerManagement.h"

namespace vantorkit {
namespace {

using Strings = std::vector<std::string>;

using test::CallServiceTest;
using test::kGatewayURL;
using test::MeetingCall;
using test::Tag;

TEST_F(CallServiceTest, CreateCallReturnsAnIdleCallAtOnceAndAsksTheCallManagerOnce)
{
    StartService();
    std::shared_ptr<ICall> call;
    RunSteps({
        [&] {
            call = service->CreateCall(MeetingCall("5550100"));
            // A failed ASSERT returns from this lambda, not from the test body; it keeps the lines
            // below from using a null call.
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(call->GetState(), eCALL_STATE_IDLE);
            EXPECT_EQ(call->GetRemoteAddress(), "5550100");
            // The request to the provider is still waiting at this point: the count is 0 here and
            // 1 in the next step.
            EXPECT_EQ(provider->creations, 0);
            // Kept as pending: found by its number, not counted among the calls.
            EXPECT_EQ(service->GetCallById(call->GetCallId()), call);
            EXPECT_EQ(service->GetCallCount(), 0U);
            EXPECT_FALSE(service->HasInitiatingCall());
        },
        [&] {
            EXPECT_EQ(provider->creations, 1);
            const CProviderCallCreationInfo& record = provider->lastInfo;
            // The record carries the call's own address as its context, so the raw pointers are
            // compared, after a cast from ICall to the implementation type.
            EXPECT_EQ(record.context, std::dynamic_pointer_cast<CCallImpl>(call).get());
            EXPECT_EQ(record.identity, identity);
            EXPECT_EQ(record.callType, eCALL_TYPE_HTTP_MEETME);
            EXPECT_EQ(record.serviceGatewayURL, kGatewayURL);
            EXPECT_EQ(record.remoteAddress, "5550100");
            EXPECT_EQ(record.emergencyNumbers, (std::set<std::string>{"112", "911"}));
            // The same call that was counted as 0 in the step before is counted now, and it is the
            // one that makes HasInitiatingCall() true.
            EXPECT_EQ(service->GetCallCount(), 1U);
            EXPECT_TRUE(service->HasInitiatingCall());
        },
    });
}

// One row of the refusal table: the state of the service, the fields of the request that matter,
// and the log line expected in return.
struct Refusal {
    const char* name;
    bool started;
    // Held as a plain number and cast to etCallType in the test, so the rows can be written with
    // 0, 1 and 2.
    std::int32_t callType;
    const char* gatewayURL;
    bool presentationOnly;
    const char* logLine;  // empty: nothing beyond the entry line
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal; without it a failing row would be printed as raw bytes.
void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }

// WithParamInterface adds GetParam() without a second ::testing::Test base, which TestWithParam
// would bring in beside the one of CallServiceTest.
class CallServiceRefusalTest : public CallServiceTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CallServiceRefusalTest, ARefusedCallLeavesNoTrace)
{
    const Refusal& row = GetParam();
    // The service is made and started separately, because the row "NotStarted" needs one on which
    // Start() was not called.
    MakeService(manager);
    if (row.started) {
        service->Start();
    }
    // Delivers whatever the start has queued, then empties both recorders, so that the counts
    // below belong to CreateCall() alone.
    hub->ProcessAllCallbacks();
    host.Clear();
    log.Clear();
    RunSteps({
        [&] {
            CCallCreationInfo info;
            info.callType = static_cast<etCallType>(row.callType);
            info.serviceGatewayURL = row.gatewayURL;
            info.presentationOnlyMode = row.presentationOnly;
            EXPECT_EQ(service->CreateCall(info), nullptr);
        },
        [&] { hub->ProcessAllCallbacks(); },
    });
    // Checked after two steps, since a request to the provider would show up only after the step
    // that called CreateCall(), and a host event only after the queue is emptied.
    EXPECT_EQ(provider->creations, 0);
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(service->GetCallCount(), 0U);
    // The entry line, and the refusal's line when it has one.
    const bool bLogged = *row.logLine != '\0';
    // Every refusal line in the table begins with this same prefix, so the search finds it
    // together with the entry line: "PlainHTTPGateway" gives 2, "NotStarted" with its empty
    // logLine gives 1.
    EXPECT_EQ(log.Matching("CCallServiceImpl::CreateCall()").size(), bLogged ? 2U : 1U);
    if (bLogged) {
        EXPECT_EQ(log.Matching(row.logLine).size(), 1U);
    }
}

// Shared by the three rows whose gateway is present but unusable; an empty gateway has a different
// line.
constexpr char kNotHTTPS[] =
    "CCallServiceImpl::CreateCall(): Cannot create a new call: Service gateway URL is not an https URL with a host.";

INSTANTIATE_TEST_SUITE_P(
    Table, CallServiceRefusalTest,
    ::testing::Values(
        Refusal{"NotStarted", false, 1, kGatewayURL, false, ""},
        Refusal{"MeetingWithoutGateway", true, 1, "", false,
                "CCallServiceImpl::CreateCall(): Cannot create a new call: Service gateway URL is missing."},
        Refusal{"GuestWithoutGateway", true, 2, "", false,
                "CCallServiceImpl::CreateCall(): Cannot create a new call: Service gateway URL is missing."},
        // The token would go in clear, or nowhere.
        Refusal{"PlainHTTPGateway", true, 1, "http://calls.example.com/discovery", false, kNotHTTPS},
        Refusal{"GatewayThatIsNoURL", true, 2, "calls.example.com", false, kNotHTTPS},
        Refusal{"GatewayWithoutHost", true, 1, "https:///discovery", false, kNotHTTPS},
        Refusal{"DefaultServiceWithOnlyTheHTTPIdentity", true, 0, "", false,
                "CCallServiceImpl::CreateCall(): Appropriate provider cannot be found for creating this new call"},
        Refusal{"PresentationOnlyWithoutConferenceFlags", true, 1, kGatewayURL, true,
                "CCallServiceImpl::CreateCall(): Appropriate provider cannot be found for creating this new call"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A presentation-only call needs the first three conference flags, each of them, and no
// identity of its provider type.
class CallServicePresentationOnlyTest : public CallServiceTest,
                                        public ::testing::WithParamInterface<std::tuple<bool, bool, bool>> {};

// Runs once for each row of flags and expects a call exactly when all three are set: (true, true,
// true) gives one, (true, false, true) gives null.
TEST_P(CallServicePresentationOnlyTest, NeedsTheFirstThreeConferenceFlags)
{
    const auto [bFlag1, bFlag2, bFlag3] = GetParam();
    // The flags and the identity are set before StartService(), so that the service starts with
    // them.
    user.m_ConferenceConfiguration.m_bFlag1 = bFlag1;
    user.m_ConferenceConfiguration.m_bFlag2 = bFlag2;
    user.m_ConferenceConfiguration.m_bFlag3 = bFlag3;
    identity = std::make_shared<test::CFakeIdentity>(hub, 1);  // none of the HTTP type
    StartService();
    CCallCreationInfo info = MeetingCall();
    info.presentationOnlyMode = true;
    std::shared_ptr<ICall> call;
    RunSteps({[&] { call = service->CreateCall(info); }});
    EXPECT_EQ(call != nullptr, bFlag1 && bFlag2 && bFlag3);
    if (call) {
        EXPECT_TRUE(std::dynamic_pointer_cast<CCallImpl>(call)->IsPresentationOnlyMode());
    }
}

// One row with all flags set and three with a single flag cleared. That is enough to show that no
// flag can be left out, without running all eight combinations.
INSTANTIATE_TEST_SUITE_P(Flags, CallServicePresentationOnlyTest,
                         ::testing::Values(std::make_tuple(true, true, true), std::make_tuple(false, true, true),
                                           std::make_tuple(true, false, true), std::make_tuple(true, true, false)),
                         [](const auto& info) {
                             // Builds the test name from the flags, for example "Flags101" for
                             // (true, false, true).
                             return std::string("Flags") + (std::get<0>(info.param) ? "1" : "0") +
                                    (std::get<1>(info.param) ? "1" : "0") + (std::get<2>(info.param) ? "1" : "0");
                         });

// Of several identities of the call's provider type the last is the call's; dialing rules
// apply to calls of type 0 only.
TEST_F(CallServiceTest, TheLastIdentityOfTheTypeAndDialingRulesForTypeZeroOnly)
{
    // The second argument is the provider type. Two identities share type 2, so a search that
    // stopped at the first match would hand over firstHTTP and fail the identity check at the end.
    const auto sip = std::make_shared<test::CFakeIdentity>(hub, 1);
    const auto firstHTTP = std::make_shared<test::CFakeIdentity>(hub, 2);
    const auto lastHTTP = std::make_shared<test::CFakeIdentity>(hub, 2);
    CDialingRulesConfiguration rules;
    rules.m_bEnabled = true;
    rules.m_sOutsidePrefix = "9";
    rules.m_sTrunkPrefix = "1";
    rules.m_sAreaCode = "303";
    // The dialed number "2125551234" has 10 digits and so counts as a national number, not as a
    // 4-digit extension.
    rules.m_NationalLengths = {10};
    rules.m_ExtensionLengths = {4};
    // Built through the factory directly, because this test needs three identities and its own
    // dialing rules.
    service = MakeSharedCallServiceImpl(hub, manager, {firstHTTP, sip, lastHTTP}, rules, cellularProvider, network,
                                        power, nullptr, user, media, nullptr, nullptr);
    service->Start();
    RunSteps({
        [&] {
            CCallCreationInfo info;
            info.callType = eCALL_TYPE_DEFAULT_REGISTERED_SERVICE;
            info.remoteAddress = "2125551234";
            info.applyDialingRules = true;
            const std::shared_ptr<ICall> registered = service->CreateCall(info);
            ASSERT_NE(registered, nullptr);
            // The outside prefix "9", the trunk prefix "1" and the ten digits are joined: "9" +
            // "1" + "2125551234".
            EXPECT_EQ(registered->GetRemoteAddress(), "912125551234");
            CCallCreationInfo meeting = MeetingCall("2125551234");
            meeting.applyDialingRules = true;
            const std::shared_ptr<ICall> call = service->CreateCall(meeting);
            ASSERT_NE(call, nullptr);
            // The flag and the digits are the same as for the first call; the call type alone
            // keeps the number unchanged.
            EXPECT_EQ(call->GetRemoteAddress(), "2125551234");
        },
        [&] {
            // The call of type 0 finds no provider of its type: only the meeting call is made.
            ASSERT_EQ(provider->creations, 1);
            EXPECT_EQ(provider->lastInfo.identity, lastHTTP);
        },
    });
}

TEST_F(CallServiceTest, TheCreatedCallIsToldThroughTheCallbackQueueOnceItsProviderCallIsAttached)
{
    StartService();
    std::shared_ptr<ICall> call;
    RunSteps({
        [&] { call = service->CreateCall(MeetingCall()); },
        [&] {
            ASSERT_EQ(provider->calls.size(), 1U);
            EXPECT_EQ(std::dynamic_pointer_cast<CCallImpl>(call)->GetProviderCall(), provider->calls[0]);
            // The lookup works from the provider's side too: given the provider call, the service
            // returns the very object that CreateCall() handed out.
            EXPECT_EQ(service->GetCallForProviderCall(provider->calls[0]), call);
            // Told at once to the direct listeners on the core thread, later to the host's.
            EXPECT_EQ(direct->Events(), (Strings{Tag(call) + "OnCallServiceCallCreated"}));
            EXPECT_TRUE(host.Events().empty());
            hub->ProcessAllCallbacks();
            EXPECT_EQ(host.Events(), (Strings{Tag(call) + "OnCallServiceCallCreated"}));
        },
    });
}

TEST_F(CallServiceTest, AStartAskedBeforeTheProviderCallIsReplayedInOrder)
{
    StartService();
    RunSteps({
        [&] {
            // No provider call exists during this step, so the subject, the start and the end have
            // to be kept by the call until one is attached.
            const std::shared_ptr<ICall> call = service->CreateCall(MeetingCall("5550100"));
            call->SetSubject("status");
            call->Start();
            call->End();
        },
        [&] {
            ASSERT_EQ(provider->calls.size(), 1U);
            // The attachment hands over the address and the subject itself, then posts what was asked.
            EXPECT_EQ(provider->calls[0]->Operations(),
                      (Strings{"SetRemoteAddress 5550100", "SetSubject status", "SetRemoteAddress 5550100",
                               "SetSubject status", "Start", "End"}));
        },
    });
}

TEST_F(CallServiceTest, AFailedCreationFailsTheCallThenRemovesIt)
{
    StartService();
    // The provider accepts the request but yields no call, which is the failure under test.
    provider->makesCalls = false;
    std::shared_ptr<ICall> call;
    RunSteps({
        [&] {
            call = service->CreateCall(MeetingCall());
            // Listening to the call itself as well puts the call's failure and the service's
            // removal into one list, so their order can be checked.
            call->AddListener(&host);
            call->Start();
        },
        [&] {
            EXPECT_EQ(call->GetState(), eCALL_STATE_FAILED);
            EXPECT_EQ(service->GetCallById(call->GetCallId()), nullptr);
            hub->ProcessAllCallbacks();
            // The failure comes before the removal, and no "created" event appears, because that
            // one is told only once a provider call is attached.
            EXPECT_EQ(host.Events(), (Strings{Tag(call) + "OnCallFailed 18", Tag(call) + "OnCallServiceCallRemoved"}));
        },
    });
}

TEST_F(CallServiceTest, ARemovedProviderCallDetachesItsCallAndDropsIt)
{
    StartService();
    std::shared_ptr<ICall> call;
    std::shared_ptr<test::CFakeProviderCall> providerCall;
    RunSteps({
        [&] { call = service->CreateCall(MeetingCall()); },
        [&] {
            ASSERT_EQ(provider->calls.size(), 1U);
            providerCall = provider->calls[0];
            // Plays the provider's report that its call is gone; the service reacts within this
            // step, as the next checks show.
            provider->Remove(providerCall);
            EXPECT_EQ(service->GetCallCount(), 0U);
            EXPECT_FALSE(std::dynamic_pointer_cast<CCallImpl>(call)->HasProviderCall());
            EXPECT_EQ(log.Matching("End of CCallServiceImpl::OnCallManagerCallRemoved(): Number of existing calls = 0")
                          .size(),
                      1U);
            // Dropped: the call is neither pending nor attached any more.
            call->End();
        },
        [&] {
            hub->ProcessAllCallbacks();
            // The End() asked after the removal must not reach the old provider call, even one
            // step later.
            EXPECT_TRUE(providerCall->Operations().empty());
            EXPECT_EQ(host.Events(),
                      (Strings{Tag(call) + "OnCallServiceCallCreated", Tag(call) + "OnCallServiceCallRemoved"}));
        },
    });
}

TEST_F(CallServiceTest, AnotherLiveCallIsAnAttachedCallThatIsNeitherIdleNorHeld)
{
    StartService();
    std::shared_ptr<ICall> idle;
    std::shared_ptr<ICall> pending;
    RunSteps({
        [&] { idle = service->CreateCall(MeetingCall()); },
        [&] {
            // Read when the provider call is made, after this step. The first call already has its
            // own by now and stays idle.
            provider->initialState = ePROVIDER_CALL_STATE_HELD;
            service->CreateCall(MeetingCall());
        },
        [&] {
            provider->initialState = ePROVIDER_CALL_STATE_ESTABLISHED;
            pending = service->CreateCall(MeetingCall());
            // Three calls exist but none counts: the first is the one asking, the second is held,
            // the third has no provider call yet.
            EXPECT_FALSE(service->HasAnotherLiveCall(idle.get()));
            EXPECT_TRUE(service->HasHeldCall());
        },
        [&] {
            EXPECT_EQ(pending->GetState(), eCALL_STATE_ESTABLISHED);
            EXPECT_TRUE(service->HasAnotherLiveCall(idle.get()));
            // Seen from the established call, the others are idle and held, so there is no other
            // live one.
            EXPECT_FALSE(service->HasAnotherLiveCall(pending.get()));

            // Auto-answer asks the service, through the call's settings, before it takes its own lock.
            provider->calls[0]->Details().m_bAutoAnswer = true;
            // Copies the changed provider details into the call; setting the flag on the fake
            // alone would not be enough for CanAutoAnswer().
            std::dynamic_pointer_cast<CCallImpl>(idle)->ReadDetailsFromProviderCall();
            EXPECT_FALSE(idle->CanAutoAnswer());
            EXPECT_EQ(log.Matching("CanAutoAnswer() CanAutoAnswer: No (there is another live call)").size(), 1U);
            // Index 2 is the established call, the third one made. With it gone the answer is
            // still no, but for the next reason in line, which shows that the live call is tested
            // before the device.
            provider->Remove(provider->calls[2]);
            EXPECT_FALSE(idle->CanAutoAnswer());
            EXPECT_EQ(log.Matching("CanAutoAnswer() CanAutoAnswer: No (running on a mobile device)").size(), 1U);
        },
    });
}

TEST_F(CallServiceTest, ShutdownCompletesWhenTheCallManagerHasAndCapabilitiesGoInvalid)
{
    StartService();
    // A capability pairs a yes or no with a reason number, here yes with 0; after the shutdown the
    // same question gives no with 3.
    EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(1), CCapability(true, 0));
    int completions = 0;
    service->Shutdown([&completions] { ++completions; });
    // This provider answers the shutdown at once, so the completion has already run when
    // Shutdown() returns.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(1), CCapability(false, 3));
    hub->ProcessAllCallbacks();
    EXPECT_EQ(host.Events(), (Strings{"OnCallServiceCapabilityChanged"}));
    // Once shut down, the service refuses new calls with null, as it does before Start().
    EXPECT_EQ(service->CreateCall(MeetingCall()), nullptr);
}

TEST_F(CallServiceTest, AServiceLetGoOfBeforeTheCallManagerAnswersHearsNothing)
{
    // This provider keeps the shutdown callback instead of answering, which lets the test choose
    // the moment of the answer.
    const auto holding = test::CFakeCallProvider::Silent();
    MakeService(CCallManager::Create({holding}));
    service->Start();
    int completions = 0;
    service->Shutdown([&completions] { ++completions; });
    ASSERT_EQ(holding->heldShutdowns.size(), 1U);
    // Empties the queue first, so that the expiry check below does not hinge on callbacks still
    // waiting there.
    hub->ProcessAllCallbacks();
    const std::weak_ptr<CCallServiceImpl> released = service;
    service.reset();
    // Fails if the held callback shares ownership of the service: letting go of the last outside
    // reference must destroy it even with a shutdown under way.
    EXPECT_TRUE(released.expired());
    // The late answer arrives after the service is destroyed. It must neither touch the service
    // nor run the completion, so the count stays 0.
    holding->heldShutdowns[0]();
    EXPECT_EQ(completions, 0);
}

TEST_F(CallServiceTest, ResumeEndsAnEstablishedLocalCallLimitedToWiFiWhenOnCellular)
{
    // The setting under which this test expects calls to be kept off a cellular network; it is
    // made before the service starts.
    user.m_HTTPUserConfiguration.m_nTransportPreference = 2;
    StartService();
    RunSteps({
        [&] {
            provider->initialState = ePROVIDER_CALL_STATE_ESTABLISHED;
            service->CreateCall(MeetingCall());
        },
        [&] {
            provider->initialState = ePROVIDER_CALL_STATE_REMOTE_ALERTING;
            service->CreateCall(MeetingCall());
        },
        [&] {
            ASSERT_EQ(provider->calls.size(), 2U);
            // The network changes before Resume(), which is what makes the service look at its
            // calls again.
            network->type = eCONNECTIVITY_CELLULAR;
            service->Resume();
            EXPECT_EQ(service->GetVoipCallingCapabilityForCallType(1), CCapability(false, 14));
        },
        [&] {
            // The end arrives one step after Resume(). The call still alerting at the remote side
            // is left alone: only the established one gets an operation.
            EXPECT_EQ(provider->calls[0]->Operations(), (Strings{"End"}));
            EXPECT_TRUE(provider->calls[1]->Operations().empty());
        },
    });
}

}  // namespace
}  // namespace vantorkit
