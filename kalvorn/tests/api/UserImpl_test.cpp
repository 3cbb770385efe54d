/*
 * Drives CUserImpl through creation, start, stop and shutdown on an event loop that runs on the
 * test's own thread with a clock moved by hand. Tests queue their actions as steps; a step runs
 * when the loop is idle, after the host callbacks have been delivered, so it sees the results of
 * the step before it. Listeners record callbacks as strings whose order is then compared. Tests of
 * slow or absent call service answers use a fake provider that holds its shutdown answer until the
 * test releases it. Two further tests call static conversions of CUserImpl without a loop.
 */
#include "api/tavel/UserImpl_Tavel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/internal/CredentialProviderWrapper.h"
#include "api/tavel/ManagerFactory_Tavel.h"
#include "api/tavel/ProviderFactory_Tavel.h"
#include "base/PowerManagement.h"
#include "base/SuspendableControllerGroup.h"
#include "base/dns/DNSResolverFactory.h"
#include "base/security/CertificateManager.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/connection/ScriptedService.h"
#include "provider/interface/call/CallProvider.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"
#include "provider/systemevents/SystemEventsProvider.h"
#include "support/CapturingLogSink.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeCalls.h"
#include "support/FakeCredentialProvider.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingPowerManagement.h"

namespace vantorkit {
namespace {

// Stands in where users need a certificate manager but the tests do not exercise one.
class CNullCertificateManager : public ICertificateManager {
public:
    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return false; }
};

// Gives each user the silent provider instead of the HTTP one when asked to.
class CScriptedProviderFactory : public CProviderFactory {
public:
    using CProviderFactory::CProviderFactory;
    CallProviders CreateProviders(const UserKey& user, const CUserConfiguration& configuration) override
    {
        // The one fake is handed to each user created through this factory, so the test can reach
        // the provider its user talks to.
        if (silentProvider) {
            return {silentProvider};
        }
        return CProviderFactory::CreateProviders(user, configuration);
    }
    // Empty by default, which selects the HTTP provider. Tests set it before making the user, so
    // that it is in place whenever the providers are asked for.
    std::shared_ptr<test::CFakeCallProvider> silentProvider;
};

// Keeps the order of the creation and shutdown callbacks. A failure carries its reason in the
// string, so one comparison checks both, while the user passed in is ignored.
class CRecordingUserImplListener : public IUserImplListener {
public:
    void OnUserShutdown(const std::shared_ptr<CUserImpl>&) override { events.push_back("shutdown"); }
    void OnUserCreateSuccessful(const std::shared_ptr<CUserImpl>&, const UserCreationCompletionHandler&) override
    {
        events.push_back("created");
    }
    void OnUserCreateFailed(const std::shared_ptr<CUserImpl>&, std::uint32_t reason,
                            const UserCreationCompletionHandler&) override
    {
        events.push_back("failed " + std::to_string(reason));
    }
    std::vector<std::string> events;
};

// Writes one string for each callback and drops the arguments, so tests can compare whole
// sequences but not servers or failure details. Tests clear the list between phases to look at the
// stop alone.
class CRecordingRegistrationListener : public IUserRegistrationListener {
public:
    void OnUserRegistrationInProgress(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        events.push_back("InProgress");
    }
    void OnUserRegistrationSuccessful(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        events.push_back("Successful");
    }
    void OnUserAllRegistrationsSuccessful(const std::shared_ptr<IUser>&) override
    {
        events.push_back("AllSuccessful");
    }
    void OnUserRegistrationFailed(const std::shared_ptr<IUser>&, CSignalingServer, RegistrationFailure) override
    {
        events.push_back("Failed");
    }
    void OnUserAllRegistrationsFailed(const std::shared_ptr<IUser>&, bool) override { events.push_back("AllFailed"); }
    void OnUserUnregistrationInProgress(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        events.push_back("UnregistrationInProgress");
    }
    void OnUserUnregistrationSuccessful(const std::shared_ptr<IUser>&, CSignalingServer) override
    {
        events.push_back("UnregistrationSuccessful");
    }
    void OnUserUnregistrationFailed(const std::shared_ptr<IUser>&, CSignalingServer, RegistrationFailure) override
    {
        events.push_back("UnregistrationFailed");
    }
    void OnUserUnregistrationComplete(const std::shared_ptr<IUser>&) override
    {
        events.push_back("UnregistrationComplete");
    }
    void OnRegistrationResponsePayloadReceived(const std::shared_ptr<IUser>&,
                                               const std::vector<std::shared_ptr<CSIPMessageBodyPart>>&,
                                               const CSignalingServer&) override
    {
        events.push_back("Payload");
    }
    std::vector<std::string> events;
};

// Users on a loop the test runs on its own thread, with a clock it moves: a wait
// for a timer moves the clock to the timer at once.
class UserImplTest : public ::testing::Test {
protected:
    // The order follows the dependencies: the network provider takes the system events, and the
    // manager factory takes the provider factory, the network and the power management in use at
    // this moment.
    UserImplTest()
    {
        systemEvents = CSystemEventsProvider::Create(hub, nullptr, false);
        network = CNetworkConnectivityProvider::Create(hub, nullptr, systemEvents);
        controller = CSuspendableControllerGroup::CreateSuspendableControllerGroup({});
        providerFactory = std::make_shared<CScriptedProviderFactory>(hub);
        managerFactory = std::make_shared<CManagerFactory>(providerFactory, network, power, systemEvents);
    }

    // Users are owned with their factories until they shut down: shut down what
    // each test left, on a fresh loop.
    ~UserImplTest() override
    {
        // A fresh loop also drops the hooks a test installed. Those capture locals of the test
        // body by reference, and these no longer exist when the fixture is destroyed.
        loop = std::make_shared<test::CManualEventLoop>();
        hub->SetEventLoop(loop);
        RunSteps({[&] {
            for (const std::shared_ptr<CUserImpl>& user : made) {
                // This also reaches users a test has already shut down; for them a further
                // Shutdown just logs and returns.
                user->Shutdown(false);
            }
        }});
        // Released last, because the shutdowns above still need the loop and the callback queue.
        hub->Release();
    }

    // Gives the smallest configuration that is accepted; the failure cases start from it and break
    // one thing. All users share the same credential provider.
    CUserConfiguration HTTPUser(const std::string& userId)
    {
        CUserConfiguration user;
        user.m_HTTPUserConfiguration.m_bEnabled = true;
        user.m_HTTPUserConfiguration.m_sHTTPUserId = userId;
        user.m_HTTPUserConfiguration.m_pCredentialProvider = credentials;
        return user;
    }
    std::shared_ptr<CUserImpl> MakeUser(const CUserConfiguration& user)
    {
        // The list keeps the user alive for the destructor to shut down, even when the test drops
        // its own pointer. Members are read at the call, so a test that replaces one, such as
        // power, must do so first.
        return made.emplace_back(CUserImpl::Create(&listener, hub, controller, network, power, certificates, systemEvents, nullptr,
                                 dns, nullptr, user, CClientConfiguration("/tmp/vantorkit-user-test"),
                                 managerFactory, providerFactory, nullptr));
    }
    // Runs the loop on this thread. Each time it has nothing left to do (a timer
    // wait moves the clock to the timer at once), the host's queue is drained and
    // the next step runs; after the last one the loop stops.
    void RunSteps(std::vector<std::function<void()>> steps)
    {
        // With two steps the first idle moment runs step 0, the second runs step 1 and the third
        // stops the loop. An empty list therefore still processes the work already queued before
        // stopping.
        std::size_t next = 0;
        loop->idleHook = [&] {
            hub->ProcessAllCallbacks();
            if (next < steps.size()) {
                // The index moves on before the step's body runs, so a step is never run twice.
                steps[next++]();
            } else {
                loop->Stop();
            }
        };
        loop->Run();
        // Delivers callbacks that were queued after the last drain in the hook, so that checks
        // after RunSteps see them.
        hub->ProcessAllCallbacks();
    }
    // Reads the loop's clock, not the real one, so a wait of many seconds can be measured without
    // the test taking that long.
    std::uint64_t NowMs() { return loop->GetCurrentTimeMs(); }

    // Declared first, so it is built before the other members and destroyed after them, and their
    // log messages are captured too.
    test::CCapturingLogSink log;
    // Must stay above the hub, whose initializer uses it.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    // Its HTTP and WebSocket sessions only record: a test may answer as the call service.
    std::shared_ptr<test::CChannelFacilities> hub = std::make_shared<test::CChannelFacilities>(loop);
    std::shared_ptr<CSystemEventsProvider> systemEvents;
    std::shared_ptr<CNetworkConnectivityProvider> network;
    std::shared_ptr<CSuspendableControllerGroup> controller;
    std::shared_ptr<CPowerManagement> power = CreatePowerManagement();
    std::shared_ptr<ICertificateManager> certificates = std::make_shared<CNullCertificateManager>();
    std::shared_ptr<CDNSResolverFactory> dns = std::make_shared<CDNSResolverFactory>();
    std::shared_ptr<CScriptedProviderFactory> providerFactory;
    std::shared_ptr<CManagerFactory> managerFactory;
    std::shared_ptr<ICredentialProvider> credentials = std::make_shared<test::CFakeCredentialProvider>();
    // Users receive its address, so it is declared before the list of users and is destroyed after
    // it.
    CRecordingUserImplListener listener;
    CRecordingRegistrationListener registrations;
    std::vector<std::shared_ptr<CUserImpl>> made;
};

TEST_F(UserImplTest, CreateReturnsAtOnceAndConfiguresOnTheCoreThread)
{
    std::shared_ptr<CUserImpl> first = MakeUser(HTTPUser("alice"));
    std::shared_ptr<CUserImpl> second = MakeUser(HTTPUser("bob"));
    // The user's own id is a number, separate from the HTTP user id. It is compared with the first
    // one, so the test does not depend on where the counting starts.
    EXPECT_EQ(second->GetUserId(), std::to_string(std::stoul(first->GetUserId()) + 1));
    EXPECT_EQ(first->GetCallServiceStatus(), eSERVICE_NOT_AVAILABLE);
    EXPECT_EQ(first->GetCallService(), nullptr);
    // Nothing has run on the loop yet, so neither user has been configured or reported.
    EXPECT_TRUE(listener.events.empty());

    // No steps are needed: running the loop until it is idle carries out both configurations.
    RunSteps({});
    EXPECT_EQ(listener.events, (std::vector<std::string>{"created", "created"}));
    EXPECT_EQ(first->GetCallServiceStatus(), eSERVICE_ENABLED);
    EXPECT_EQ(first->GetContactServiceStatus(), eSERVICE_NOT_AVAILABLE);
    // One engine, one identity, wrapper and call service each.
    ASSERT_NE(first->GetSignalingEngine(), nullptr);
    EXPECT_EQ(first->GetSignalingEngine(), second->GetSignalingEngine());
    ASSERT_NE(first->GetIdentity(), nullptr);
    EXPECT_NE(first->GetIdentity(), second->GetIdentity());
    EXPECT_EQ(first->GetIdentity()->GetUserId(), "alice");
    ASSERT_NE(first->GetCallServiceImpl(), nullptr);
    EXPECT_NE(first->GetCallServiceImpl(), second->GetCallServiceImpl());
    // Both users were given the same credential provider, yet each has its own wrapper around it,
    // shared between that user's call service and identity.
    ASSERT_NE(first->GetCallServiceImpl()->GetCredentialProvider(), nullptr);
    EXPECT_NE(first->GetCallServiceImpl()->GetCredentialProvider(),
              second->GetCallServiceImpl()->GetCredentialProvider());
    EXPECT_EQ(first->GetCallServiceImpl()->GetCredentialProvider(),
              first->GetIdentity()->GetSettings().m_pCredentialProvider);
    EXPECT_EQ(first->GetCertificateManager(), certificates);
}

// One way for the second user's creation to be refused: setUp spoils a valid configuration,
// engineShutDown stops the shared engine beforehand, and reason is the code the listener must
// receive.
struct FailureCase {
    const char* name;
    std::function<void(CUserConfiguration&)> setUp;
    bool engineShutDown;
    std::uint32_t reason;
};

// googletest finds this through the namespace of the type and prints the case name in failure
// messages instead of the raw bytes.
void PrintTo(const FailureCase& failure, std::ostream* os) { *os << failure.name; }

// Except when the engine is shut down, the second user starts as "alice", an id already taken, so
// the first case needs no change. The missing credential provider and the disabled HTTP user are
// still reported by their own reasons, which shows that these win over the duplicate id.
const FailureCase kFailureCases[] = {
    {"SameHTTPUserIdTwice", [](CUserConfiguration&) {}, false, CUserFailure::eHTTP_USER_EXISTS},
    {"EmptyHTTPUserId", [](CUserConfiguration& user) { user.m_HTTPUserConfiguration.m_sHTTPUserId.clear(); }, false,
     CUserFailure::eINVALID_HTTP_USER_ID},
    {"NoCredentialProvider",
     [](CUserConfiguration& user) { user.m_HTTPUserConfiguration.m_pCredentialProvider.reset(); }, false,
     CUserFailure::eNO_HTTP_CREDENTIAL_PROVIDER},
    {"EngineShutDown", [](CUserConfiguration&) {}, true, CUserFailure::eCLIENT_SHUT_DOWN},
    {"HTTPNotEnabled", [](CUserConfiguration& user) { user.m_HTTPUserConfiguration.m_bEnabled = false; }, false,
     CUserFailure::eINVALID_HTTP_USER_ID},
};

class UserImplFailureTest : public UserImplTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UserImplFailureTest, RefusedIdentityFailsTheCreationAndReleasesTheUser)
{
    std::shared_ptr<CUserImpl> first = MakeUser(HTTPUser("alice"));
    std::shared_ptr<CUserImpl> second;
    // Runs as a step so that the first user is fully created before the second one is attempted;
    // the engine to shut down exists only from then on.
    RunSteps({[&] {
        if (GetParam().engineShutDown) {
            first->GetSignalingEngine()->Shutdown(true);
        }
        // With the engine shut down the id is a new one, so that a duplicate id cannot be the
        // cause of the failure.
        CUserConfiguration user = HTTPUser(GetParam().engineShutDown ? "bob" : "alice");
        GetParam().setUp(user);
        second = MakeUser(user);
    }});

    EXPECT_EQ(listener.events, (std::vector<std::string>{"created", "failed " + std::to_string(GetParam().reason)}));
    // A refused user lets go of the engine, although the first user had been created on it.
    EXPECT_EQ(second->GetSignalingEngine(), nullptr);
    EXPECT_EQ(second->GetCallService(), nullptr);
    EXPECT_EQ(second->GetCallServiceStatus(), eSERVICE_NOT_AVAILABLE);
}

// The case name becomes the end of the test name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Refusals, UserImplFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Holds the ports and preference a host configures, followed by the values the identity settings
// must end up with.
struct SettingsCase {
    const char* name;
    std::uint16_t lowest, highest;
    std::int32_t preference;
    std::uint16_t expectedLowest, expectedHighest;
    std::int32_t expectedPreference;
};

void PrintTo(const SettingsCase& settings, std::ostream* os) { *os << settings.name; }

class UserSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// Needs no fixture or loop, since the settings are computed by a static method from the
// configuration alone.
TEST_P(UserSettingsTest, PortsOutsideTheRangeAndHighPreferencesAreCorrected)
{
    CUserConfiguration user;
    user.m_BFCPConfiguration.m_usMinPort = GetParam().lowest;
    user.m_BFCPConfiguration.m_usMaxPort = GetParam().highest;
    user.m_HTTPUserConfiguration.m_nTransportPreference = GetParam().preference;
    const CHTTPIdentitySettings settings = CUserImpl::BuildIdentitySettings(user, CClientConfiguration("/tmp"), nullptr);
    EXPECT_EQ(settings.m_usLowestPort, GetParam().expectedLowest);
    EXPECT_EQ(settings.m_usHighestPort, GetParam().expectedHighest);
    EXPECT_EQ(settings.m_nVoIPCallingPreference, GetParam().expectedPreference);
    // The record defaults of what the host does not set.
    EXPECT_EQ(settings.m_unBFCPFlag, 0u);
    EXPECT_EQ(settings.m_ucConferenceFlag, 0u);
    EXPECT_EQ(settings.m_ucConferenceOption, 0u);
    EXPECT_EQ(settings.m_ucWebCollaborationFlag, 0u);
}

// The two ports are corrected as a pair: 1 to 65502 is kept, but a highest port of 65503 or a
// lowest port of 0 replaces both with 5204 and 5224, even where the other one was usable.
// Preference 3 is kept, while 4 and 7 become 1.
INSTANTIATE_TEST_SUITE_P(Corrections, UserSettingsTest,
                         ::testing::Values(SettingsCase{"DefaultPorts", 0, 0, 1, 5204, 5224, 1},
                                           SettingsCase{"WidestAllowedPorts", 1, 65502, 3, 1, 65502, 3},
                                           SettingsCase{"HighestPortTooHigh", 1, 65503, 4, 5204, 5224, 1},
                                           SettingsCase{"LowestPortZero", 0, 6000, 7, 5204, 5224, 1}),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

TEST_F(UserImplTest, StartRegistersAndStopUnregistersAfterTheCallServiceAnswered)
{
    providerFactory->silentProvider = test::CFakeCallProvider::Silent();
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    user->AddRegistrationListener(&registrations);
    // Adding the same listener twice must not double its events, and a null listener must be
    // ignored: the sequences below hold each event once.
    user->AddRegistrationListener(&registrations);
    user->AddRegistrationListener(nullptr);
    std::uint64_t before = 0;
    bool answered = false;
    // While the call service's answer is awaited, the loop waits for the timer:
    // the test answers there instead of letting the clock move.
    loop->waitHook = [&](std::uint64_t limit) {
        // Returning the limit unchanged leaves the wait as it was. This is so until the call
        // service has been asked to shut down, and again after the answer was given.
        if (answered || providerFactory->silentProvider->heldShutdowns.empty()) {
            return limit;
        }
        // Delivers the pending callbacks first, so the check sees that unregistration has
        // succeeded while completion is still held back by the missing answer.
        hub->ProcessAllCallbacks();
        EXPECT_EQ(registrations.events,
                  (std::vector<std::string>{"UnregistrationInProgress", "UnregistrationSuccessful"}));
        answered = true;
        providerFactory->silentProvider->heldShutdowns[0]();
        // A wait of zero leaves the clock where it is, so the loop goes on with the work the
        // answer caused rather than with the timer.
        return std::uint64_t{0};
    };
    RunSteps({[&] {
                  user->Start();
                  // The second start changes nothing but the log; the registration events still
                  // appear once.
                  user->Start();
              },
              [&] {
                  EXPECT_EQ(registrations.events,
                            (std::vector<std::string>{"InProgress", "Successful", "AllSuccessful"}));
                  EXPECT_EQ(log.Matching("CUserImpl::Start()Already started; doing nothing.").size(), 1u);
                  registrations.events.clear();
                  before = NowMs();
                  user->Stop();
              },
              [&] { user->Stop(); }});
    EXPECT_TRUE(answered);
    EXPECT_EQ(registrations.events, (std::vector<std::string>{"UnregistrationInProgress", "UnregistrationSuccessful",
                                                              "UnregistrationComplete"}));
    // Less time than the timeout has passed, so it was the answer and not the timer that completed
    // the stop.
    EXPECT_LT(NowMs() - before, CUserImpl::kShutdownPendingTimeoutMs);
    EXPECT_TRUE(log.Matching("BUG : Call Service").empty());
    EXPECT_EQ(log.Matching("CUserImpl::Stop()Not started; doing nothing.").size(), 1u);
}

TEST_F(UserImplTest, StartAskedForDuringAStopRunsOnceTheStopCompletes)
{
    providerFactory->silentProvider = test::CFakeCallProvider::Silent();
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    user->AddRegistrationListener(&registrations);
    bool answered = false;
    // The stop waits for the call service: a start asked for meanwhile waits too.
    loop->waitHook = [&](std::uint64_t limit) {
        if (answered || providerFactory->silentProvider->heldShutdowns.empty()) {
            return limit;
        }
        // This start arrives in the middle of the stop. It is remembered rather than run: the
        // check below finds no registration event yet.
        user->Start();
        hub->ProcessAllCallbacks();
        EXPECT_EQ(registrations.events,
                  (std::vector<std::string>{"UnregistrationInProgress", "UnregistrationSuccessful"}));
        answered = true;
        providerFactory->silentProvider->heldShutdowns[0]();
        return std::uint64_t{0};
    };
    RunSteps({[&] { user->Start(); },
              [&] {
                  registrations.events.clear();
                  user->Stop();
              }});
    EXPECT_TRUE(answered);
    // Despite the wording of this message the start is not lost, as the three registration events
    // after the completion show.
    EXPECT_EQ(log.Matching("CUserImpl::Start()Stop user in progress; doing nothing.").size(), 1u);
    EXPECT_EQ(registrations.events,
              (std::vector<std::string>{"UnregistrationInProgress", "UnregistrationSuccessful",
                                        "UnregistrationComplete", "InProgress", "Successful", "AllSuccessful"}));
}

TEST_F(UserImplTest, AFailedUnregistrationEndsTheStop)
{
    providerFactory->silentProvider = test::CFakeCallProvider::Silent();
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    user->AddRegistrationListener(&registrations);
    bool answered = false;
    // While the call service's answer is awaited, the unregistration fails: a start
    // is then no longer one asked for during a stop.
    loop->waitHook = [&](std::uint64_t limit) {
        if (answered || providerFactory->silentProvider->heldShutdowns.empty()) {
            return limit;
        }
        user->OnUnregistrationFailed(user->GetIdentity(), CSignalingServer(), CIdentityRegistrationFailure());
        user->Start();
        answered = true;
        providerFactory->silentProvider->heldShutdowns[0]();
        return std::uint64_t{0};
    };
    RunSteps({[&] { user->Start(); }, [&] { user->Stop(); }});
    EXPECT_TRUE(answered);
    // The start was not taken for one asked for during a stop, so it was not put off.
    EXPECT_EQ(log.Matching("CUserImpl::Start()Stop user in progress; doing nothing.").size(), 0u);
    // It runs at once, and meets the call service's shutdown still under way.
    EXPECT_EQ(log.Matching("CUserImpl::StartInternal() Shutdown is still in progress. Try again later").size(), 1u);
    // Only the presence of the failure is checked, not its place among the other events.
    EXPECT_NE(std::find(registrations.events.begin(), registrations.events.end(), "UnregistrationFailed"),
              registrations.events.end());
}

TEST_F(UserImplTest, CallServiceThatNeverAnswersIsCutOffByTheTimerAndALateAnswerChangesNothing)
{
    providerFactory->silentProvider = test::CFakeCallProvider::Silent();
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    user->AddRegistrationListener(&registrations);
    std::uint64_t before = 0;
    // No wait hook is set here, so once the loop has only the timer left the clock jumps to it,
    // and the last step runs after the timeout.
    RunSteps({[&] { user->Start(); },
              [&] {
                  registrations.events.clear();
                  before = NowMs();
                  user->Stop();
              },
              [&] {
                  // The loop clock went through the 15 s wait.
                  EXPECT_GE(NowMs() - before, CUserImpl::kShutdownPendingTimeoutMs);
                  EXPECT_EQ(log.Matching("CUserImpl::PendingShutdownTimerExpired() BUG : Call Service did not "
                                         "report shutdown response")
                                .size(),
                            1u);
                  EXPECT_EQ(registrations.events,
                            (std::vector<std::string>{"UnregistrationInProgress", "UnregistrationSuccessful",
                                                      "UnregistrationComplete"}));
                  // Guards the index below. Inside a step a failed ASSERT leaves only that step,
                  // not the whole test.
                  ASSERT_EQ(providerFactory->silentProvider->heldShutdowns.size(), 1u);
                  providerFactory->silentProvider->heldShutdowns[0]();
              }});
    EXPECT_EQ(log.Matching("This service shutdown report arrives too late and it will not trigger further action.")
                  .size(),
              1u);
    // The late answer is logged but adds no event: the three from the stop are still all there is.
    EXPECT_EQ(registrations.events.size(), 3u);
    EXPECT_EQ(log.Matching("BUG : Call Service").size(), 1u);
}

TEST_F(UserImplTest, ShutdownCompletesAfterTheTimerWhenTheCallServiceNeverAnswers)
{
    providerFactory->silentProvider = test::CFakeCallProvider::Silent();
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    std::uint64_t before = 0;
    RunSteps({[&] { user->Start(); },
              [&] {
                  before = NowMs();
                  user->Shutdown(true);
                  // The second call must be turned away by the first one, even though the shutdown
                  // is still waiting for the call service.
                  user->Shutdown(true);
              },
              [&] {
                  EXPECT_GE(NowMs() - before, CUserImpl::kShutdownPendingTimeoutMs);
                  // The listener hears of the shutdown once, and the timer alone was enough to get
                  // there.
                  EXPECT_EQ(listener.events, (std::vector<std::string>{"created", "shutdown"}));
                  EXPECT_EQ(log.Matching("BUG : Call Service did not report shutdown response").size(), 1u);
                  EXPECT_EQ(log.Matching("CUserImpl::Shutdown() - User has been shut down already. Return.").size(),
                            1u);
                  EXPECT_EQ(user->GetCallServiceStatus(), eSERVICE_NOT_AVAILABLE);
                  EXPECT_EQ(user->GetCallService(), nullptr);
                  EXPECT_EQ(user->GetIdentity(), nullptr);
                  // The answer after cleanup reaches nobody.
                  providerFactory->silentProvider->heldShutdowns.at(0)();
              }});
    // Still only the creation and one shutdown, after the late answer as well.
    EXPECT_EQ(listener.events.size(), 2u);
}

TEST_F(UserImplTest, RefusedIdentityRemovalStillCompletesTheShutdown)
{
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    RunSteps({[&] { user->Start(); },
              [&] {
                  // The engine refuses removals once it is shut down.
                  user->GetSignalingEngine()->Shutdown(true);
                  // The refused removal means no removal callback can be waited for, so the user
                  // has to finish its cleanup by itself; the checks below confirm that it does.
                  user->Shutdown(false);
              }});
    EXPECT_EQ(listener.events, (std::vector<std::string>{"created", "shutdown"}));
    EXPECT_EQ(log.Matching("CUserImpl::Shutdown() Identity removal refused").size(), 1u);
    EXPECT_EQ(user->GetIdentity(), nullptr);
    EXPECT_EQ(user->GetSignalingEngine(), nullptr);
}

TEST_F(UserImplTest, NeverStartedUserIsShutDownOnceItsIdentityIsRemoved)
{
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    std::shared_ptr<CHTTPProvider> engine;
    RunSteps({[&] {
        // Taken before the shutdown, because the user gives up its pointer to the engine when it
        // is cleaned up.
        engine = user->GetSignalingEngine();
        user->Shutdown(true);
    }});
    EXPECT_EQ(listener.events, (std::vector<std::string>{"created", "shutdown"}));
    // The call service was never started, so there is no answer to wait for and no timer is
    // created.
    EXPECT_TRUE(log.Matching("CUserImpl::CreateAndStartShutdownTimer()").empty());
    // The engine forgot the user id: a new identity may take it.
    std::uint32_t reason = 99;
    CHTTPIdentitySettings settings;
    settings.m_sUserId = "alice";
    settings.m_pCredentialProvider = std::make_shared<CCredentialProviderWrapper>(hub, credentials, "HTTP");
    EXPECT_NE(engine->CreateIdentity(settings, &reason), nullptr);
    EXPECT_EQ(reason, 0u);
}

TEST_F(UserImplTest, ShutdownWithALiveConnectionTerminatesTheServiceSessionOnce)
{
    test::CScriptedService service(hub);
    test::CScriptedLoop script(loop);
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    std::shared_ptr<CHTTPCallSession> session;
    // The identity is looked up when the step runs, since it does not exist until the loop has
    // configured the user.
    const auto call = [&] {
        CProviderCallCreationInfo info;
        info.identity = user->GetIdentity();
        info.serviceGatewayURL = test::service::kServerURL;
        info.authorizationToken = "t";
        session = user->GetIdentity()->CreateSession(info);
    };
    // Then joins lists of steps: start and call, the steps that bring the connection up, and
    // finally the shutdown with its checks.
    script.Run(test::CScriptedLoop::Then(
        {[&] { user->Start(); }, call}, test::CScriptedLoop::Then(service.ConnectSteps(), {
            [&] {
                ASSERT_NE(session, nullptr);
                ASSERT_TRUE(session->GetConnection()->IsConnected());
                user->Shutdown(true);
            },
            [&] {
                // The call was ended and the service session is being terminated.
                EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ENDED);
                // One DELETE is out and unanswered, so the user has not been reported as shut down
                // yet; the 204 below lets it finish.
                EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
                EXPECT_EQ(listener.events, std::vector<std::string>{"created"});
                service.Answer(204, "", "");
            },
            [&] {
                EXPECT_EQ(listener.events, (std::vector<std::string>{"created", "shutdown"}));
                EXPECT_EQ(user->GetIdentity(), nullptr);
                // The end of the shutdown must not send a second DELETE for the same session.
                EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
            },
        })));
}

// The reason 31 turns into 0 while 27 passes through. The protocol error, the warning and the
// retry time are copied unchanged in either case, so a host still gets the details of a reason it
// cannot name.
TEST(UserFailureConversion, ReasonsTheHostDoesNotKnowBecomeZero)
{
    CIdentityRegistrationFailure failure;
    failure.m_unReason = 31;
    failure.m_nProtocolErrorCode = 403;
    failure.m_sProtocolErrorText = "Forbidden";
    failure.m_nProtocolWarningCode = 399;
    failure.m_sProtocolWarningText = "warning";
    failure.m_nSecondsUntilRetry = 60;
    IUserRegistrationListener::RegistrationFailure converted = CUserImpl::ConvertFailure(failure);
    EXPECT_EQ(converted.m_unReason, 0u);
    EXPECT_EQ(converted.m_nProtocolErrorCode, 403);
    EXPECT_EQ(converted.m_sProtocolErrorText, "Forbidden");
    EXPECT_EQ(converted.m_nProtocolWarningCode, 399);
    EXPECT_EQ(converted.m_sProtocolWarningText, "warning");
    EXPECT_EQ(converted.m_nSecondsUntilRetry, 60);
    failure.m_unReason = 27;
    EXPECT_EQ(CUserImpl::ConvertFailure(failure).m_unReason, 27u);
}

// The identity's connection events hold one network power requirement at most,
// give it back when no connection is left, and the shutdown gives back the one held.
TEST_F(UserImplTest, ConnectionsInProgressHoldOneNetworkPowerRequirement)
{
    auto recording = std::make_shared<test::CRecordingPowerManagement>();
    // Replaced before the user is made, because MakeUser passes on the current value. The manager
    // factory keeps the one it got in the constructor, so its use of power is not recorded here.
    power = recording;
    std::shared_ptr<CUserImpl> user = MakeUser(HTTPUser("alice"));
    RunSteps({[&] {
                  user->OnConnectionInProgress();
                  user->OnConnectionInProgress();
              },
              [&] {
                  // Two notices of a connection in progress took a single requirement.
                  EXPECT_EQ(recording->Requirements(),
                            (std::vector<std::string>{"CUserImpl::OnConnectionInProgress"}));
                  user->OnAllConnectionsUnavailable();
                  user->OnAllConnectionsUnavailable();
              },
              [&] {
                  // The second notice of unavailability finds nothing held and must not give back
                  // again.
                  EXPECT_EQ(recording->RemovedRequirements().size(), 1u);
                  user->OnConnectionInProgress();
              },
              [&] { user->Shutdown(true); }});
    EXPECT_EQ(listener.events, (std::vector<std::string>{"created", "shutdown"}));
    // Requirements keeps those already given back, so it counts 2 in all: one from the first pair
    // of notices and one from the later notice.
    ASSERT_EQ(recording->Requirements().size(), 2u);
    ASSERT_EQ(recording->RemovedRequirements().size(), 2u);
    // Two different requirements were returned, the second by the shutdown, rather than the same
    // one twice.
    EXPECT_NE(recording->RemovedRequirements()[0], recording->RemovedRequirements()[1]);
}

}  // namespace
}  // namespace vantorkit
