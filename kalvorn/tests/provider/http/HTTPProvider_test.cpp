/*
 * Drives a CHTTPProvider on a manually run event loop and checks what it returns, reports and
 * logs. A test creates identities, then passes CScriptedLoop a list of steps; work the engine has
 * posted runs between steps, so one step makes a request and the next one sees its outcome. The
 * fixture's listener turns engine reports into strings, and a capturing log sink shows refusals
 * that leave no other trace. Between them the tests fix the order of the creation checks, how long
 * an id stays taken under graceful and rude removal, and how registration state and a call
 * provider's identity set follow along.
 */
#include "provider/http/HTTPProvider.h"

#include <gtest/gtest.h>

#include "provider/http/HTTPCallProvider.h"
#include "provider/http/HTTPGuestCredentialProvider.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/IdentityTestSupport.h"
#include "provider/http/connection/ScriptedLoop.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// Stores reports as text so that one vector comparison checks content, order and count together.
// The graceful flag becomes a suffix: removing "a" gracefully gives "removed a graceful",
// otherwise "removed a rude".
class CEngineListener : public IEmptySignalingEngineListener {
public:
    void OnSignalingEngineIdentityCreated(const std::shared_ptr<CSignalingEngine>&,
                                          const std::shared_ptr<CIdentity>& identity) override
    {
        heard.push_back("created " + identity->GetUserId());
    }
    void OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>&,
                                          const std::shared_ptr<CIdentity>& identity, bool graceful) override
    {
        heard.push_back(std::string("removed ") + identity->GetUserId() + (graceful ? " graceful" : " rude"));
    }
    std::vector<std::string> heard;
};

class HTTPProviderTest : public ::testing::Test {
protected:
    // Runs after the member initializers below, so engine and listener both exist. Listening
    // starts before a test can create an identity, which is why "created a" can be expected as the
    // first entry.
    HTTPProviderTest() { engine->AddListener(listener); }

    // Makes a new credential provider on every call, so two settings for "a" hold different
    // provider objects and still collide: the duplicate check goes by user id.
    CHTTPIdentitySettings Settings(const std::string& userId)
    {
        CHTTPIdentitySettings settings;
        settings.m_sUserId = userId;
        settings.m_pCredentialProvider = std::make_shared<CHTTPGuestCredentialProvider>();
        return settings;
    }
    std::uint32_t CreateResult(const CHTTPIdentitySettings& settings)
    {
        // 99 is none of the codes the tests expect (0, 1, 2, 7, 8), so a call that leaves the
        // result unwritten fails the test instead of passing as 0.
        std::uint32_t result = 99;
        // The returned identity is dropped here, yet the id stays taken: a second call for "a"
        // still yields 1.
        engine->CreateIdentity(settings, &result);
        return result;
    }

    // Declaration order matters from here on: facilities and script are built from loop, and
    // engine from facilities.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    test::CScriptedLoop script{loop};
    std::shared_ptr<CHTTPProvider> engine =
        std::make_shared<CHTTPProvider>(CHTTPProviderSettings(), facilities, nullptr, nullptr, nullptr);
    std::shared_ptr<CEngineListener> listener = std::make_shared<CEngineListener>();
};

TEST_F(HTTPProviderTest, CreateIdentityResultCodesInOrder)
{
    // The user id is valid and unused, so the missing credential provider is the only ground for
    // refusal.
    CHTTPIdentitySettings noProvider = Settings("x");
    noProvider.m_pCredentialProvider.reset();
    EXPECT_EQ(CreateResult(Settings("a")), 0u);
    EXPECT_EQ(CreateResult(Settings("a")), 1u) << "before the insertion has even run";
    EXPECT_EQ(CreateResult(noProvider), 8u);
    CHTTPIdentitySettings duplicateWithoutProvider = Settings("a");
    duplicateWithoutProvider.m_pCredentialProvider.reset();
    EXPECT_EQ(CreateResult(duplicateWithoutProvider), 8u) << "the credential provider comes before the duplicate";
    // The loop has not run yet, so the refused second call and the code 7 below take effect as
    // soon as the first call returns, without waiting for the posted shutdown steps.
    EXPECT_TRUE(engine->Shutdown(true));
    EXPECT_FALSE(engine->Shutdown(true));
    EXPECT_EQ(CreateResult(Settings("")), 2u) << "the user id comes first, even when shut down";
    CHTTPIdentitySettings emptyBoth;
    EXPECT_EQ(CreateResult(emptyBoth), 2u);
    // Two checks apply now, missing provider and engine shut down; getting 8 and not 7 places the
    // provider check first.
    EXPECT_EQ(CreateResult(noProvider), 8u);
    // "b" was not used before and has a provider, so the shutdown is the one thing left to refuse
    // it.
    EXPECT_EQ(CreateResult(Settings("b")), 7u);
    script.Run({});  // the posted insertion and shutdown steps hold the engine until they have run
}

TEST_F(HTTPProviderTest, GracefulRemovalKeepsTheIdUntilTheIdentityHasShutDown)
{
    test::CCapturingLogSink log;
    // Removal takes the identity object, not its id, and the steps below still query it after the
    // engine has let it go, so the test keeps its own reference.
    std::shared_ptr<CHTTPIdentity> identity = engine->CreateIdentity(Settings("a"), nullptr);
    script.Run({
        [&] {
            EXPECT_EQ(listener->heard, (std::vector<std::string>{"created a"}));
            EXPECT_TRUE(engine->RemoveIdentity(identity, true));
            EXPECT_EQ(CreateResult(Settings("a")), 1u) << "still registered until the shutdown completes";
        },
        [&] {
            EXPECT_EQ(listener->heard, (std::vector<std::string>{"created a", "removed a graceful"}));
            EXPECT_TRUE(identity->IsShutDown());
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            // The object is no longer registered, so the request returns false and leaves one log
            // line; no further "removed" entry is due for it.
            EXPECT_FALSE(engine->RemoveIdentity(identity, true));
            EXPECT_EQ(log.Matching("Received request to remove identity 'a' that is not registered with this signaling "
                                   "engine")
                          .size(),
                      1u);
            // Reuses the freed id with a new object; the variable identity still refers to the
            // old, shut-down one.
            EXPECT_TRUE(engine->CreateIdentity(Settings("a"), nullptr));
        },
        [&] {
            // Only the second "a" is registered here, so the "removed a rude" expected next
            // belongs to it: the flag given to Shutdown reaches the removal report.
            EXPECT_TRUE(engine->Shutdown(false));
        },
        [&] {
            EXPECT_EQ(listener->heard.back(), "removed a rude");
            // After the engine's shutdown the refusal has a log text of its own, different from
            // the one for an unregistered identity.
            EXPECT_FALSE(engine->RemoveIdentity(identity, false));
            EXPECT_EQ(log.Matching("but the engine is has been shut down.").size(), 1u);
        },
    });
}

TEST_F(HTTPProviderTest, SecondGracefulRemovalWhilePendingIsAcceptedAndTheRemovalCompletesOnce)
{
    test::CCapturingLogSink log;
    std::shared_ptr<CHTTPIdentity> identity = engine->CreateIdentity(Settings("a"), nullptr);
    script.Run({
        [&] {
            // Both requests are made within one step, so the second arrives before the loop can
            // finish the first.
            EXPECT_TRUE(engine->RemoveIdentity(identity, true));
            EXPECT_TRUE(engine->RemoveIdentity(identity, true));
        },
        [&] {
            EXPECT_EQ(listener->heard, (std::vector<std::string>{"created a", "removed a graceful"}));
            // Two accepted requests give the listener one removal; the surplus one appears as a
            // single log line instead.
            EXPECT_EQ(log.Matching("Identity 'a' cannot be located").size(), 1u);
            EXPECT_EQ(CreateResult(Settings("a")), 0u) << "the id was freed once the removal completed";
        },
    });
}

TEST_F(HTTPProviderTest, RudeRemovalFreesTheIdAtOnce)
{
    std::shared_ptr<CHTTPIdentity> identity = engine->CreateIdentity(Settings("a"), nullptr);
    script.Run({
        [&] {
            EXPECT_TRUE(engine->RemoveIdentity(identity, false));
            // Checked in the same step as the removal. After a graceful removal the same call
            // would give 1 at this point.
            EXPECT_EQ(CreateResult(Settings("a")), 0u);
        },
    });
}

TEST_F(HTTPProviderTest, IdentityRegistrationStates)
{
    test::CCapturingLogSink log;
    std::shared_ptr<CHTTPIdentity> identity = engine->CreateIdentity(Settings("a"), nullptr);
    test::CRegistrationRecorder registration;
    // The identity is given the address of a local recorder, so the test takes the recorder off
    // again in its last step, before the recorder goes out of scope.
    identity->AddRegistrationListener(&registration);
    std::vector<int> completions;
    script.Run({
        [&] {
            identity->Register();
            // The second call comes while the first is still in progress. It is refused with a log
            // line, and "in progress" is heard once.
            identity->Register();
        },
        [&] {
            EXPECT_EQ(registration.heard, (std::vector<std::string>{"in progress", "registered", "all registered"}));
            EXPECT_EQ(log.Matching("CHTTPIdentity::RegisterInternal(): Wrong state for registration: 1").size(), 1u);
            identity->Unregister();
        },
        [&] {
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eUNREGISTERED);
            // heard keeps growing across the steps; the three entries checked in the previous step
            // are skipped, leaving those caused by Unregister().
            EXPECT_EQ(std::vector<std::string>(registration.heard.begin() + 3, registration.heard.end()),
                      (std::vector<std::string>{"unregistering", "unregistered", "unregistration complete"}));
            identity->Register();
        },
        [&] {
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eREGISTERED);
            identity->ShutdownInternal(true, [&] { completions.push_back(1); });
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN) << "no call: done at once";
            // Shutting down again still runs the callback, so a caller waiting for it is not left
            // hanging; completions goes from {1} to {1, 2} within this step.
            identity->ShutdownInternal(false, [&] { completions.push_back(2); });
            EXPECT_EQ(completions, (std::vector<int>{1, 2}));
            identity->ConnectionsShutdownComplete();  // nothing in state 5
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eSHUT_DOWN);
            identity->Register();  // a shut-down identity may register again; it stays shut down for sessions
        },
        [&] {
            EXPECT_EQ(identity->GetState(), CHTTPIdentity::eREGISTERED);
            // GetState() and IsShutDown() are separate facts: registering again moves the state
            // but does not undo the shutdown.
            EXPECT_TRUE(identity->IsShutDown());
            identity->RemoveRegistrationListener(&registration);
        },
    });
}

TEST_F(HTTPProviderTest, SuspendAndResumeReachTheIdentities)
{
    std::shared_ptr<CHTTPIdentity> identity = engine->CreateIdentity(Settings("a"), nullptr);
    script.Run({
        [&] {
            // Suspend and Resume act on the identity before they return, so both effects can be
            // checked without another turn of the loop.
            engine->Suspend();
            EXPECT_TRUE(identity->IsSuspended());
            engine->Resume();
            EXPECT_FALSE(identity->IsSuspended());
            ASSERT_NE(identity->GetConnectionManager(), nullptr);
        },
    });
}

TEST_F(HTTPProviderTest, CallProviderFollowsTheEnginesIdentities)
{
    // Created before the identity, so whatever it knows by the first step reached it after its own
    // creation.
    const auto provider = CHTTPCallProvider::Create(engine);
    std::shared_ptr<CHTTPIdentity> identity = engine->CreateIdentity(Settings("a"), nullptr);
    script.Run({
        [&] {
            EXPECT_EQ(provider->GetIdentities(), (std::set<std::shared_ptr<CHTTPIdentity>>{identity}));
            provider->OnSignalingEngineIdentityCreated(engine, identity);  // reported twice: known once
            EXPECT_EQ(provider->GetIdentities().size(), 1u);
            // A graceful removal needs the loop, so the empty set is checked one step later.
            EXPECT_TRUE(engine->RemoveIdentity(identity, true));
        },
        [&] { EXPECT_TRUE(provider->GetIdentities().empty()); },
    });
}

}  // namespace
}  // namespace vantorkit
