/*
 * Checks the call provider over a CHTTPProvider engine whose event loop is run by hand and whose
 * channels come from test facilities. The fixture's Run registers an identity, plays the steps of
 * the test and then shuts the engine down, so calls are created inside those steps, where a
 * registered identity exists. A recorder turns what the provider reports into strings, and the log
 * sink shows which entry points were reached. The push message test needs no identity and no loop
 * turn, so it calls the provider directly.
 */
#include "provider/http/HTTPCallProvider.h"

#include <gtest/gtest.h>

#include "provider/http/HTTPGuestCredentialProvider.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/IdentityTestSupport.h"
#include "provider/http/connection/ScriptedService.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using Strings = std::vector<std::string>;

// An engine with one registered identity and the call provider that follows it.
class HTTPCallProviderTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so the recorder listens before an identity is
    // created and misses no event.
    HTTPCallProviderTest() { provider->AddListener(listener); }
    ~HTTPCallProviderTest() override { facilities->Release(); }

    // The identity is a parameter so that a test can leave it null. The context is the address of
    // a fixture member, which lets a test recognise it when the listener hands it back.
    CProviderCallCreationInfo Call(std::shared_ptr<CIdentity> callIdentity)
    {
        CProviderCallCreationInfo info;
        info.identity = std::move(callIdentity);
        info.context = &context;
        info.serviceGatewayURL = test::service::kServerURL;
        info.authorizationToken = "t";
        return info;
    }
    // The identity created and registered, the steps, then the engine shut down rudely.
    void Run(const test::Steps& steps)
    {
        CHTTPIdentitySettings settings;
        settings.m_sUserId = "alice";
        settings.m_pCredentialProvider = std::make_shared<CHTTPGuestCredentialProvider>();
        identity = engine->CreateIdentity(settings, nullptr);
        // Registration is a step of its own ahead of the test's steps, and the shutdown comes
        // after the last of them. A test therefore need not clean up its calls itself.
        script.Run(test::CScriptedLoop::Then({[this] { identity->Register(); }},
                                             test::CScriptedLoop::Then(steps, {[this] { engine->Shutdown(false); }})));
    }

    test::CCapturingLogSink log;
    // The order of these members matters: the facilities and the script are built on the loop, the
    // engine on the facilities, and the provider on the engine.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CChannelFacilities> facilities = std::make_shared<test::CChannelFacilities>(loop);
    test::CScriptedLoop script{loop};
    std::shared_ptr<CHTTPProvider> engine =
        std::make_shared<CHTTPProvider>(CHTTPProviderSettings(), facilities, nullptr, nullptr, nullptr);
    std::shared_ptr<CHTTPCallProvider> provider = CHTTPCallProvider::Create(engine);
    std::shared_ptr<test::CCallProviderRecorder> listener = std::make_shared<test::CCallProviderRecorder>();
    std::shared_ptr<CHTTPIdentity> identity;
    int context = 0;
};

TEST_F(HTTPCallProviderTest, CreateCallGoesThroughTheRecordsIdentityAndIsReportedBeforeItReturns)
{
    Run({[&] {
        // Without an identity there is nothing to create the call with: the result is null and the
        // listener hears nothing.
        EXPECT_EQ(provider->CreateCall(Call(nullptr)), nullptr);
        EXPECT_TRUE(listener->heard.empty());

        // The engine may report an identity twice: the provider listens to it once.
        provider->OnSignalingEngineIdentityCreated(engine, identity);
        const std::shared_ptr<CProviderCall> call = provider->CreateCall(Call(identity));
        ASSERT_NE(call, nullptr);
        // Heard at once, so before CreateCall returned; once although reported twice.
        EXPECT_EQ(listener->heard, Strings{"created http-call-session-id-1"});
        // The context pointer given in the creation info reaches the listener unchanged.
        EXPECT_EQ(listener->contexts, std::vector<void*>{&context});

        // A refusal of the identity gives no call and no event.
        identity->Suspend();
        EXPECT_EQ(provider->CreateCall(Call(identity)), nullptr);
        EXPECT_EQ(listener->heard.size(), 1u);
        identity->Resume();
    }});
}

TEST_F(HTTPCallProviderTest, StartingSessionIsReportedAndCallsOfOtherProvidersHoldTheUsersCalls)
{
    Run({[&] {
        // CreateCall returns the general call type, while the state setter and the media query
        // used here belong to the session. The cast is unchecked and relies on this provider
        // creating CHTTPCallSession objects.
        const auto established = std::static_pointer_cast<CHTTPCallSession>(provider->CreateCall(Call(identity)));
        // The state is set by hand, so the call counts as established without the service having
        // answered anything.
        established->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, false);
        const auto starting = provider->CreateCall(Call(identity));
        starting->Start();
        // Only the last event is compared, because the two creations were reported before it.
        EXPECT_EQ(listener->heard.back(), "start http-call-session-id-2 false");
        EXPECT_FALSE(established->KeepsMediaOnHold()) << "put on hold for the starting call";

        const auto held = std::static_pointer_cast<CHTTPCallSession>(provider->CreateCall(Call(identity)));
        held->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, false);
        // A null call stands for one that is not among this provider's own, so no call is left out
        // and the established one is put on hold.
        provider->RequestToStartCall(nullptr, false);
        EXPECT_FALSE(held->KeepsMediaOnHold());
    }});
    // Just the explicit request logs this line. Starting the provider's own call put the other one
    // on hold without passing through this method.
    EXPECT_EQ(log.Matching("CHTTPCallProvider::RequestToStartCall()").size(), 1u);
}

TEST_F(HTTPCallProviderTest, PushMessagesAreRefusedAtOnceWithStatusThree)
{
    using CallMessage = IIncomingCallPushNotificationMessage;
    using BLAMessage = IIncomingBLACallPushNotificationMessage;
    std::vector<std::pair<std::int32_t, bool>> results;
    std::vector<void*> contexts;
    // The first parameter is generic so that one recorder serves both message types. The
    // completions are called with a result and the caller's context.
    const auto record = [&](const auto&, const std::shared_ptr<CPushNotificationProcessingResult>& result, void* c) {
        results.emplace_back(result->m_nStatus, result->m_bFlag);
        contexts.push_back(c);
    };
    provider->ProcessIncomingCallPushNotificationMessage(nullptr, nullptr, CCallProvider::PushCompletion<CallMessage>(record),
                                                         &context);
    provider->ProcessIncomingBLACallPushNotificationMessage(nullptr, nullptr,
                                                            CCallProvider::PushCompletion<BLAMessage>(record), &context);
    // Compared right after the two calls with no loop turn between, so the completions must have
    // run before the calls returned.
    EXPECT_EQ(results, (std::vector<std::pair<std::int32_t, bool>>{{3, false}, {3, false}}));
    EXPECT_EQ(contexts, (std::vector<void*>{&context, &context}));
    EXPECT_EQ(log.Matching("CHTTPCallProvider::ProcessIncomingCallPushNotificationMessage(): Not supported.").size(), 1u);
    EXPECT_EQ(log.Matching("CHTTPCallProvider::ProcessIncomingBLACallPushNotificationMessage(): Not supported.").size(),
              1u);
    // An empty completion is invoked all the same, and std::function then throws. A caller always
    // has to pass a real one.
    EXPECT_THROW(provider->ProcessIncomingCallPushNotificationMessage(nullptr, nullptr, nullptr, nullptr),
                 std::bad_function_call);
}

}  // namespace
}  // namespace vantorkit
