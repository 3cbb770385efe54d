/*
 * Drives a call manager through fake providers and reads back what it reported to a recording
 * listener. A request enters at the manager, is routed to a provider chosen by its type number,
 * and comes back as listener callbacks; both ends write short texts into a vector named heard, so
 * a test compares whole sequences instead of single flags. The fixture supplies the recorder, the
 * identities and a way to build a manager that is already being listened to. The tests cover
 * routing, call lifetime, counted start and shutdown, push messages, conferences and expired
 * listeners.
 */
#include "provider/callmanager/CallManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider/interface/common/Identity.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCalls.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

// A provider call that may be a conference call, answering its two conference flags.
class CTestCall : public CProviderCall {
public:
    // bConference alone decides whether a conference request on this call may succeed.
    // Presentation only mode is on for both kinds, and the conference test sees it again as the
    // last digit of the provider's text.
    explicit CTestCall(bool bConference = false) : CProviderCall(nullptr, "TEST", nullptr)
    {
        m_Details.m_bConference = bConference;
        m_Details.m_bPresentationOnlyMode = true;
    }
    bool GetConferenceCreationFlag2() override { return true; }
};

class CTestConference : public CProviderConference {
public:
    // Default details are enough, because the tests only look at whether the manager passed on a
    // conference at all.
    CConferenceDetails GetConferenceDetails() override { return {}; }
};

// Records what the manager asks of it; makes calls (reported the way the HTTP call
// provider reports them) unless told not to, and completes its shutdown at once
// unless told to hold the completion.
class CTestProvider : public CCallProvider, public std::enable_shared_from_this<CTestProvider> {
public:
    explicit CTestProvider(std::int32_t nType) : m_nType(nType) {}

    std::shared_ptr<CProviderCall> CreateCall(const CProviderCallCreationInfo& info) override
    {
        heard.push_back("create");
        // Leaves before any listener is told, so the null return is the manager's only sign that
        // no call was made.
        if (!makesCalls) {
            return nullptr;
        }
        // Stored before the listeners run, since the callback below passes it on. It also keeps
        // the call alive for tests that act on it later.
        lastCall = std::make_shared<CTestCall>();
        const std::shared_ptr<CCallProvider> self = shared_from_this();
        // The manager learns of the call twice, here through the callback and then as the return
        // value. The tests expect a single "created", so it must not report both. shared_from_this
        // needs the provider to be owned by a shared_ptr, which is why the tests build it with
        // make_shared.
        NotifyLiveListeners([&](ICallProviderListener& listener) {
            listener.OnCallProviderCallCreated(self, info.identity, lastCall, info.context);
        });
        return lastCall;
    }
    std::shared_ptr<CProviderConference> CreateConference(const CProviderConferenceCreationInfo& info) override
    {
        // The three flags become digits in the order bFlag1, bFlag2, presentationOnlyMode, so
        // false, true, true is written as 011.
        heard.push_back("conference " + info.tdlpURL + " " + info.conferencePasscode + (info.bFlag1 ? " 1" : " 0") +
                        (info.bFlag2 ? "1" : "0") + (info.presentationOnlyMode ? "1" : "0"));
        return std::make_shared<CTestConference>();
    }
    void ProcessIncomingCallPushNotificationMessage(const std::shared_ptr<IIncomingCallPushNotificationMessage>&,
                                                    const std::shared_ptr<CIdentity>&,
                                                    const PushCompletion<IIncomingCallPushNotificationMessage>&,
                                                    void*) override
    {
        heard.push_back("push");
    }
    void ProcessIncomingBLACallPushNotificationMessage(const std::shared_ptr<IIncomingBLACallPushNotificationMessage>&,
                                                       const std::shared_ptr<CIdentity>&,
                                                       const PushCompletion<IIncomingBLACallPushNotificationMessage>&,
                                                       void*) override
    {
        heard.push_back("bla push");
    }
    void RequestToStartCall(const std::shared_ptr<CProviderCall>&, bool) override { heard.push_back("request"); }
    std::int32_t GetType() override { return m_nType; }
    // Of the two shutdown overloads only this one writes to heard, so a "shutdown" entry proves
    // that the manager asked with a completion to wait for.
    void Shutdown(const ShutdownCompletion& completion) override
    {
        heard.push_back("shutdown");
        if (holdsShutdown) {
            heldCompletion = completion;
        } else {
            // Runs before Shutdown returns, so the manager has to cope with a completion that
            // arrives while it is still inside its own call to the provider.
            completion();
        }
    }
    void Start() override { heard.push_back("start"); }
    void Shutdown() override {}
    bool IsStarted() override { return true; }
    void Suspend() override { heard.push_back("suspend"); }
    void Resume() override { heard.push_back("resume"); }

    // Reports that a call of its own is about to start.
    void ReportRequestToStartCall()
    {
        const std::shared_ptr<CCallProvider> self = shared_from_this();
        NotifyLiveListeners([&](ICallProviderListener& listener) {
            // Identity and call are null: the test is about which providers get the request, not
            // about what it carries.
            listener.OnCallProviderRequestToStartCall(self, nullptr, nullptr, true);
        });
    }

    bool makesCalls = true;
    bool holdsShutdown = false;
    ShutdownCompletion heldCompletion;
    std::shared_ptr<CProviderCall> lastCall;
    std::vector<std::string> heard;

private:
    std::int32_t m_nType;
};

// Writes one text for each callback. Only three of them keep arguments: "created" adds to all four
// of the other vectors, "failed" to managers, identities and contexts, and "removed" to calls
// alone. Positions in different vectors therefore match only as long as a test has seen nothing
// but "created".
class CManagerRecorder : public ICallManagerListener {
public:
    void OnCallManagerIncomingCall(const CallManagerPtr&, const IdentityPtr&, const CallPtr&,
                                   const std::shared_ptr<CProviderConference>&) override
    {
        heard.push_back("incoming");
    }
    void OnCallManagerCallCreated(const CallManagerPtr& manager, const IdentityPtr& identity, const CallPtr& call,
                                  void* context) override
    {
        heard.push_back("created");
        managers.push_back(manager);
        identities.push_back(identity);
        calls.push_back(call);
        contexts.push_back(context);
    }
    void OnCallManagerStartCallRequestReceived(const CallManagerPtr&, const IdentityPtr&, const CallPtr&,
                                               etVideoMode) override
    {
        heard.push_back("start request");
    }
    void OnCallManagerAcceptCallRequestReceived(const CallManagerPtr&, const IdentityPtr&, const CallPtr&,
                                                etVideoMode) override
    {
        heard.push_back("accept request");
    }
    void OnCallManagerCallCreationFailed(const CallManagerPtr& manager, const IdentityPtr& identity,
                                         CallFailure failure, void* context) override
    {
        // The text holds the error, the protocol code and the quoted protocol text, so an error of
        // 18 with code 0 and no text reads failed 18 0 ''.
        heard.push_back("failed " + std::to_string(failure.m_eError) + " " +
                        std::to_string(failure.m_nProtocolErrorCode) + " '" + failure.m_sProtocolErrorText + "'");
        managers.push_back(manager);
        identities.push_back(identity);
        contexts.push_back(context);
    }
    void OnCallManagerUndeliveredCall(const CallManagerPtr&, const IdentityPtr&, const CallPtr&) override
    {
        heard.push_back("undelivered");
    }
    void OnCallManagerCallRemoved(const CallManagerPtr&, const CallPtr& call) override
    {
        heard.push_back("removed");
        calls.push_back(call);
    }
    void OnCallManagerCallReplaced(const CallManagerPtr&, const CallPtr&, const CallPtr&) override
    {
        heard.push_back("replaced");
    }
    void OnCallManagerCallRestored(const CallManagerPtr&, const CallPtr&, const CallPtr&) override
    {
        heard.push_back("restored");
    }
    void OnCallManagerCallStatus(const CallManagerPtr&, const CallPtr&, const CallPtr&) override
    {
        heard.push_back("status");
    }
    void OnCallManagerConferenceCreated(const CallManagerPtr&, const CallPtr&,
                                        const std::shared_ptr<CProviderConference>& conference) override
    {
        // A null conference is still a callback, and gets its own text so that a refused request
        // differs from one that was never answered.
        heard.push_back(conference ? "conference" : "no conference");
    }
    void OnCallManagerNoIncomingCallForPushNotificationMessage(
        const CallManagerPtr&, const IdentityPtr&, const std::shared_ptr<CBasePushNotificationMessage>&) override
    {
        heard.push_back("no incoming call");
    }

    std::vector<std::string> heard;
    std::vector<CallManagerPtr> managers;
    std::vector<IdentityPtr> identities;
    std::vector<CallPtr> calls;
    std::vector<void*> contexts;
};

class CallManagerTest : public ::testing::Test {
protected:
    // Registers whatever recorder points to at the time of the call. A test that replaces recorder
    // must do so before it builds its manager.
    std::shared_ptr<CCallManager> Manager(const CCallManager::CallProviders& providers)
    {
        std::shared_ptr<CCallManager> manager = CCallManager::Create(providers);
        manager->RegisterListener(recorder);
        return manager;
    }
    std::shared_ptr<CIdentity> Identity(std::int32_t nType)
    {
        return std::make_shared<test::CFakeIdentity>(m_pFacilities, nType);
    }

    // Handed to every fake identity. No test here runs this loop, so the expectations cover only
    // what happens during the calls themselves.
    std::shared_ptr<test::CLoopFacilities> m_pFacilities =
        std::make_shared<test::CLoopFacilities>(std::make_shared<test::CManualEventLoop>());
    // The fixture has to own the recorder: a registration does not keep a listener alive, as the
    // last test shows.
    std::shared_ptr<CManagerRecorder> recorder = std::make_shared<CManagerRecorder>();
};

TEST_F(CallManagerTest, CreateCallPicksTheProviderByCallTypeAndIdentity)
{
    // Marks a case without an identity. It is turned into a null pointer below and never reaches
    // Identity().
    constexpr std::int32_t kNone = -1;
    // One row is one CreateCall against a manager whose only provider has type 2. Call types 1 and
    // 2 both reach that provider, while call type 0 finds none. The two presentation only rows
    // differ just in the URL, which shows that the flag alone does not change the choice.
    struct Case {
        std::int32_t callType;
        std::int32_t identityType;
        bool presentationOnly;
        const char* tdlpURL;
        const char* outcome;
    };
    const Case cases[] = {
        {1, 2, false, "", "created"},
        {2, 2, false, "", "created"},
        {0, 2, false, "", "failed 18 0 ''"},
        {2, kNone, false, "", "failed 18 0 ''"},
        // A provider of the wanted type never takes an identity of type 3.
        {2, 3, false, "", "failed 18 0 ''"},
        // Presentation only with a conferencing URL wants a provider of type 1.
        {2, 2, true, "https://tdlp.example", "failed 18 0 ''"},
        {2, 2, true, "", "created"},
    };
    for (const Case& c : cases) {
        // A new recorder for each row, so that heard holds the outcome of this row alone and can
        // be compared as a whole.
        recorder = std::make_shared<CManagerRecorder>();
        const auto provider = std::make_shared<CTestProvider>(2);
        const auto manager = Manager({provider});
        CProviderCallCreationInfo info;
        info.callType = c.callType;
        info.identity = c.identityType == kNone ? nullptr : Identity(c.identityType);
        info.presentationOnlyMode = c.presentationOnly;
        info.tdlpURL = c.tdlpURL;
        // Only the address matters. It is different from null, so a manager that dropped the
        // context would be noticed.
        int context = 0;
        info.context = &context;
        manager->CreateCall(info);
        const std::string label = std::to_string(c.callType) + "/" + std::to_string(c.identityType);
        // ASSERT rather than EXPECT, because the checks below call front(), which is undefined on
        // an empty vector. The label, such as 2/3 for call type 2 with identity type 3, names the
        // row that failed.
        ASSERT_EQ(recorder->heard, std::vector<std::string>{c.outcome}) << label;
        EXPECT_EQ(recorder->contexts, std::vector<void*>{&context}) << label;
        // For the row without an identity this expects one null entry, not an empty vector: the
        // failure is reported with the identity exactly as it was given.
        EXPECT_EQ(recorder->identities, std::vector<std::shared_ptr<CIdentity>>{info.identity}) << label;
        EXPECT_EQ(recorder->managers.front(), manager);
        // A failed creation stores nothing in calls, so front() may only be used after "created".
        if (recorder->heard.front() == "created") {
            EXPECT_EQ(recorder->calls.front(), provider->lastCall);
        }
    }
}

TEST_F(CallManagerTest, ACreatedCallIsFollowedUntilItIsDestroyed)
{
    const auto provider = std::make_shared<CTestProvider>(2);
    const auto manager = Manager({provider});
    CProviderCallCreationInfo info;
    info.callType = 1;
    info.identity = Identity(2);
    manager->CreateCall(info);
    const std::shared_ptr<CProviderCall> call = provider->lastCall;
    ASSERT_TRUE(call);

    // Plays the call's own notice that it is going away; the manager must have subscribed to the
    // call when it was created for "removed" to appear.
    call->NotifyProviderCallBeingDestroyed(call);
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"created", "removed"}));
    // The manager no longer listens to the call.
    call->NotifyProviderCallBeingDestroyed(call);
    EXPECT_EQ(recorder->heard.size(), 2u);
}

TEST_F(CallManagerTest, AProviderThatMakesNoCallFailsTheCreationOnce)
{
    const auto provider = std::make_shared<CTestProvider>(2);
    provider->makesCalls = false;
    const auto manager = Manager({provider});
    CProviderCallCreationInfo info;
    info.callType = 2;
    info.identity = Identity(2);
    manager->CreateCall(info);
    // The provider was chosen and asked once. The failure therefore comes from its null answer,
    // although the listener hears the same text as when no provider fits.
    EXPECT_EQ(provider->heard, std::vector<std::string>{"create"});
    EXPECT_EQ(recorder->heard, std::vector<std::string>{"failed 18 0 ''"});

    // Without providers, the same.
    const auto empty = Manager({});
    empty->CreateCall(info);
    // Both managers report to the same recorder, so the second entry is the failure from the
    // manager without providers.
    EXPECT_EQ(recorder->heard.size(), 2u);
}

TEST_F(CallManagerTest, ProvidersStartWithTheFirstUserAndShutDownWithTheLast)
{
    test::CCapturingLogSink log;
    const auto first = std::make_shared<CTestProvider>(2);
    const auto second = std::make_shared<CTestProvider>(1);
    // With first completing at once and second holding back, the test can stop halfway through a
    // shutdown.
    second->holdsShutdown = true;
    const auto manager = Manager({first, second});

    int completed = 0;
    // Nothing has been started yet, so there is no user to give up. The completion must still run,
    // or a caller waiting for it would hang.
    manager->Shutdown([&] { ++completed; });
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(log.Matching("CCallManager::Shutdown()Already shutdown").size(), 1u);

    manager->Start();
    // Adds a second user without starting the providers again, which is why each still shows one
    // "start". It now takes two Shutdown calls to reach them.
    manager->Start();
    EXPECT_EQ(first->heard, std::vector<std::string>{"start"});
    EXPECT_EQ(second->heard, std::vector<std::string>{"start"});

    // Not the last user: complete at once, the providers keep running.
    manager->Shutdown([&] { ++completed; });
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(first->heard, std::vector<std::string>{"start"});

    // The last user: complete once every provider has.
    manager->Shutdown([&] { ++completed; });
    EXPECT_EQ(first->heard, (std::vector<std::string>{"start", "shutdown"}));
    EXPECT_EQ(second->heard, (std::vector<std::string>{"start", "shutdown"}));
    // first has already completed and second has not, so the count stays at 2 until the held
    // completion is run below.
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(log.Matching("Waiting while all call providers shutting down").size(), 1u);
    second->heldCompletion();
    EXPECT_EQ(completed, 3);
    // A provider answering twice completes nothing more.
    second->heldCompletion();
    EXPECT_EQ(completed, 3);

    // Started again after a complete shutdown.
    manager->Start();
    // Looks at the last entry only, since heard still has the start and shutdown of the earlier
    // round.
    EXPECT_EQ(first->heard.back(), "start");
    EXPECT_EQ(second->heard.back(), "start");
}

TEST_F(CallManagerTest, APushMessageGoesToTheProviderOfTheIdentitysType)
{
    test::CCapturingLogSink log;
    const auto provider = std::make_shared<CTestProvider>(2);
    const auto manager = Manager({provider});
    std::vector<std::int32_t> statuses;
    // Captures statuses by reference, so it must not be called after the test body ends. It checks
    // the result flag on each call, whoever answers.
    const CCallManager::PushCompletion<IIncomingCallPushNotificationMessage> completion =
        [&](const std::shared_ptr<IIncomingCallPushNotificationMessage>&,
            const std::shared_ptr<CPushNotificationProcessingResult>& result, void*) {
            statuses.push_back(result->m_nStatus);
            EXPECT_FALSE(result->m_bFlag);
        };

    manager->ProcessIncomingCallPushNotificationMessage(nullptr, Identity(2), completion, nullptr);
    EXPECT_EQ(provider->heard, std::vector<std::string>{"push"});
    // The fake provider never runs the completion. An empty list shows that the manager leaves the
    // answer to the provider once it has handed the message over.
    EXPECT_TRUE(statuses.empty());

    // No provider of type 0: the manager answers itself.
    manager->ProcessIncomingCallPushNotificationMessage(nullptr, Identity(1), completion, nullptr);
    EXPECT_EQ(provider->heard.size(), 1u);
    // The single status is the manager's own answer, given before the call returned. The provider
    // of type 2 was not used as a substitute, as its count of one entry shows.
    EXPECT_EQ(statuses, std::vector<std::int32_t>{3});
    EXPECT_EQ(log.Matching("CCallManager::ProcessIncomingCallPushNotificationMessage(): Target call provider is not "
                           "found.")
                  .size(),
              1u);
}

TEST_F(CallManagerTest, AConferenceRequestAsksTheConferencingProvider)
{
    test::CCapturingLogSink log;
    const auto http = std::make_shared<CTestProvider>(2);
    const auto conferencing = std::make_shared<CTestProvider>(1);
    const auto manager = Manager({http, conferencing});
    auto details = std::make_shared<CConferenceDetails>();
    details->m_sTdlpURL = "https://tdlp.example";
    details->m_sConferencePasscode = "1234";

    // Not a conference call: no conference, and the listeners hear so.
    const auto call = std::make_shared<CTestCall>(false);
    // Called directly on the manager, in the place of a call that reports the request to its
    // listener.
    manager->OnProviderCallConferenceRequested(call, details);
    EXPECT_EQ(log.Matching("CCallManager::OnProviderCallConferenceRequested() ProviderConferencePtr is null").size(),
              1u);
    EXPECT_TRUE(conferencing->heard.empty());

    const auto conferenceCall = std::make_shared<CTestCall>(true);
    manager->OnProviderCallConferenceRequested(conferenceCall, details);
    // The URL and passcode come from details. Of the digits 011, the middle one is the call's
    // GetConferenceCreationFlag2 and the last its presentation only mode, both true in CTestCall.
    EXPECT_EQ(conferencing->heard, std::vector<std::string>{"conference https://tdlp.example 1234 011"});
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"no conference", "conference"}));
}

TEST_F(CallManagerTest, ARequestToStartACallGoesToTheOtherProviders)
{
    const auto first = std::make_shared<CTestProvider>(2);
    const auto second = std::make_shared<CTestProvider>(1);
    const auto manager = Manager({first, second});
    first->ReportRequestToStartCall();
    // The provider that reported the request must be left out, or it would be asked to start the
    // call it has just announced.
    EXPECT_TRUE(first->heard.empty());
    EXPECT_EQ(second->heard, std::vector<std::string>{"request"});
    // The request stays between the providers; listeners do not get a "start request" for it.
    EXPECT_TRUE(recorder->heard.empty());
}

TEST_F(CallManagerTest, AListenerWhoseOwnerHasGoneIsSkipped)
{
    const auto provider = std::make_shared<CTestProvider>(2);
    const auto manager = Manager({provider});
    auto gone = std::make_shared<CManagerRecorder>();
    manager->RegisterListener(gone);
    // Releases the only owner after registration, which leaves the manager with an entry that can
    // no longer be reached. Creating a call below must pass over it and still inform recorder.
    gone.reset();
    // An expired listener is not registered.
    manager->RegisterListener(std::weak_ptr<ICallManagerListener>(gone));
    CProviderCallCreationInfo info;
    info.callType = 1;
    info.identity = Identity(2);
    manager->CreateCall(info);
    EXPECT_EQ(recorder->heard, std::vector<std::string>{"created"});
}

}  // namespace
}  // namespace vantorkit
