/*
 * Checks the path of a proxy credential challenge from the core through the bridge to a host's
 * provider, and the path of the answer back to the requester. The first test goes through a
 * running hub and needs the challenge, the host's reply and the final answer in turn, so it waits
 * on condition variables and compares thread ids. The next two call the bridge directly on the
 * test thread, where answers are there as soon as the call or the handler returns. They cover
 * missing slots, null answers and requesters or providers that have gone, and the last test covers
 * a null provider.
 */
#include "bindings/objc/internal/VTCredentialProviderWrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/ClientConfiguration.h"
#include "api/internal/CredentialProviderWrapper.h"
#include "base/http/Credential.h"
#include "base/http/CredentialChallengeRequest.h"
#include "bindings/objc/VTClientConfigurationImpl.h"
#include "kalvorn/VTChallenge.h"
#include "kalvorn/VTCredentialProvider.h"
#include "kalvorn/VTUserCredential.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/AssertionHandler.h"
#include "support/CapturingLogSink.h"
#include "support/RunningHub.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// What a requester was answered, and on which thread.
class CWaitingRequester : public ICredentialRequester {
public:
    void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                               const std::shared_ptr<ICredential>& credential) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.emplace_back(request, credential, std::this_thread::get_id());
        changed.notify_all();
    }
    // The predicate looks at the stored answers, so an answer that came before the wait still
    // counts. False means ten seconds passed with none. Answers are never removed, so this only
    // waits for the first one.
    bool WaitForAnswer()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return !answers.empty(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::tuple<std::shared_ptr<CCredentialChallengeRequest>, std::shared_ptr<ICredential>, std::thread::id>>
        answers;
};

// The default empty location reaches the host as no value, not as an empty string. Of the realm
// lists, the first test finds the one under key 1, corp and lab, for the digest method, and an
// empty list for the bearer method.
CChallenge ProxyChallenge(const std::string& location = "")
{
    return CChallenge("corp", "proxy.example.org", true, false, false, false, true, location,
                      {{0, {"corp"}}, {1, {"corp", "lab"}}, {7, {"other"}}});
}

// The host's provider, as a host writes it: the challenge and its handler are kept
// with the thread they came on, and answered later.
struct CHostProvider {
    std::shared_ptr<VTCredentialProvider> provider = std::make_shared<VTCredentialProvider>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<VTChallenge>> challenges;
    std::vector<VTCredentialProvider::CompletionHandler> handlers;
    std::vector<std::thread::id> threads;
    std::vector<std::string> events;

    CHostProvider()
    {
        // The slot captures this, so the host object must outlive any challenge delivered to it.
        provider->credentialProviderDidReceiveChallenge_completionHandler =
            [this](std::shared_ptr<VTChallenge> challenge, VTCredentialProvider::CompletionHandler handler) {
                // All three vectors grow under one lock, so the same index in each belongs to the
                // same challenge. Once WaitForChallenge returns true, handlers[0] and threads[0]
                // are there as well.
                std::lock_guard<std::mutex> lock(mutex);
                challenges.push_back(std::move(challenge));
                handlers.push_back(std::move(handler));
                threads.push_back(std::this_thread::get_id());
                changed.notify_all();
            };
    }
    bool WaitForChallenge()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return !challenges.empty(); });
    }
};

// The configuration's provider reaches the core as the bridge; the core's proxy
// wrapper asks the host through the callback queue, which the delegate queue drains,
// and the host's answer, given on a thread of its own, reaches the session.
TEST(VTCredentialProvider, AChallengeReachesTheHostOnTheDelegateQueueAndItsAnswerTheRequester)
{
    // Declared first and so destroyed last, after the hub and the queue that can still call into
    // its slot.
    CHostProvider host;
    const auto configuration = VTClientConfiguration::initWithDataDirectory("/tmp/unused");
    EXPECT_EQ(
        VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, nullptr)->m_pProxyCredentialProvider,
        nullptr);
    configuration->setProxyCredentialProvider(host.provider);
    const std::shared_ptr<ICredentialProvider> bridge =
        VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, nullptr)->m_pProxyCredentialProvider;
    ASSERT_NE(bridge, nullptr);

    test::CRunningHub running(0, bridge);
    const auto wrapper = running.hub->CreateProxyCredentialProviderWrapper();
    ASSERT_NE(wrapper, nullptr);
    const auto requester = std::make_shared<CWaitingRequester>();
    const CChallenge challenge = ProxyChallenge();
    std::thread::id loopThread;
    running.OnLoop([&] {
        // Noted before the challenge is handed over, so it is set by the time an answer can come
        // and be compared with it.
        loopThread = std::this_thread::get_id();
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, requester));
    });

    const std::shared_ptr<platform::dispatch::Queue> delegateQueue = platform::dispatch::Queue::serial("delegate");
    std::thread::id queueThread;
    delegateQueue->async([&] {
        // Written before the callbacks run. The host records the challenge later on this same
        // thread and under its mutex, so the test may read the id once WaitForChallenge has
        // returned.
        queueThread = std::this_thread::get_id();
        running.hub->ProcessAllCallbacks();
    });
    ASSERT_TRUE(host.WaitForChallenge());
    EXPECT_EQ(host.threads[0], queueThread);
    const std::shared_ptr<VTChallenge> asked = host.challenges[0];
    EXPECT_EQ(asked->requestId(), challenge.GetId());
    EXPECT_EQ(asked->host(), "proxy.example.org");
    EXPECT_EQ(asked->realm(), "corp");
    EXPECT_TRUE(asked->hashCredentialSupported());
    EXPECT_TRUE(asked->isUsernamePasswordSupported());
    EXPECT_FALSE(asked->isAuthTokenSupported());
    EXPECT_EQ(asked->location(), std::nullopt);
    EXPECT_THAT(asked->realmsForAuthMethod(VTAuthorizationMethodDigest), ElementsAre("corp", "lab"));
    EXPECT_TRUE(asked->realmsForAuthMethod(VTAuthorizationMethodBearer).empty());

    // The handler is run on a third thread, neither the loop nor the delegate queue. The join only
    // shows that the handler returned; the answer is delivered on the loop thread, so the wait
    // that follows is still needed.
    std::thread answering([&] { host.handlers[0](VTUserCredential::credentialWithUsername("bob", "pa55")); });
    answering.join();
    ASSERT_TRUE(requester->WaitForAnswer());
    const auto& [request, credential, thread] = requester->answers[0];
    EXPECT_EQ(request->GetId(), challenge.GetId());
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential->GetUserName(), "bob");
    EXPECT_EQ(thread, loopThread);
    running.Settle();
}

TEST(VTCredentialProvider, AProviderWithoutTheChallengeSlotRefusesAtOnce)
{
    test::CCapturingLogSink log;
    const auto provider = std::make_shared<VTCredentialProvider>();
    std::vector<std::string> heard;
    provider->credentialProviderDidReceiveChallengeCancelled = [&](std::shared_ptr<VTChallenge> challenge) {
        heard.push_back("cancelled " + challenge->host());
    };
    const std::shared_ptr<ICredentialProvider> bridge = objc::MakeNativeCredentialProvider(provider);
    ASSERT_NE(bridge, nullptr);
    const auto requester = std::make_shared<CWaitingRequester>();
    // No hub stands between here, so the refusal arrives inside this call and on this thread. That
    // is why the answers are read without waiting or locking.
    bridge->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(ProxyChallenge(), requester));
    ASSERT_THAT(requester->answers, SizeIs(1));
    EXPECT_EQ(std::get<1>(requester->answers[0]), nullptr);
    EXPECT_EQ(std::get<2>(requester->answers[0]), std::this_thread::get_id());
    EXPECT_THAT(log.Matching("CCredentialProviderWrapper::OnAuthenticationChallenge - Provider does not respond to "
                             "credentialProviderDidReceiveChallenge"),
                SizeIs(1));

    // The slots it has are used, the others are skipped; the pre-emptive question answers no.
    bridge->OnAuthenticationChallengeCancelled(ProxyChallenge());
    bridge->OnCredentialAccepted(ProxyChallenge());
    EXPECT_THAT(heard, ElementsAre("cancelled proxy.example.org"));
    EXPECT_FALSE(bridge->SupportsPreEmptiveChallenge());
    // Set after the bridge was made, and the bridge still sees it: slots are looked up at the time
    // of the call, not copied when the bridge is built.
    provider->supportsPreEmptiveChallenge = [] { return true; };
    EXPECT_TRUE(bridge->SupportsPreEmptiveChallenge());

    // With the requester gone there is nobody to refuse.
    auto gone = std::make_shared<CWaitingRequester>();
    const auto orphan = std::make_shared<CCredentialChallengeRequest>(ProxyChallenge(), gone);
    // This drops the only owner outside the request. The error line expected below depends on the
    // request not keeping its requester alive.
    gone.reset();
    bridge->OnAuthenticationChallenge(orphan);
    EXPECT_THAT(log.Matching("CCredentialProviderWrapper::OnAuthenticationChallenge : Requester is not valid. Cannot "
                             "reply with credential."),
                SizeIs(1));
}

TEST(VTCredentialProvider, AnEmptyAnswerOrAGoneProviderGivesAnEmptyCredential)
{
    test::CCapturingLogSink log;
    // Held by pointer so that the test can destroy the host while the bridge lives on.
    auto host = std::make_unique<CHostProvider>();
    const std::shared_ptr<ICredentialProvider> bridge = objc::MakeNativeCredentialProvider(host->provider);
    auto requester = std::make_shared<CWaitingRequester>();
    bridge->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(ProxyChallenge(), requester));
    ASSERT_THAT(host->handlers, SizeIs(1));
    EXPECT_TRUE(requester->answers.empty()) << "answered only by the handler";
    // A null credential is still an answer: the requester hears once, with null, and is not left
    // waiting.
    host->handlers[0](nullptr);
    ASSERT_THAT(requester->answers, SizeIs(1));
    EXPECT_EQ(std::get<1>(requester->answers[0]), nullptr);

    // An answer for a requester that went meanwhile is dropped with an error line.
    bridge->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(ProxyChallenge(), requester));
    // Index 1 is the second challenge, as the first handler stays in the vector after use. The
    // copy keeps the handler usable on its own.
    const VTCredentialProvider::CompletionHandler late = host->handlers[1];
    requester.reset();
    late(VTUserCredential::credentialWithUsername("bob", "pa55"));
    EXPECT_THAT(log.Matching("CCredentialProviderWrapper::OnAuthenticationChallenge - Requester cannot be identified."),
                SizeIs(1));

    // The bridge never kept the host's provider alive.
    host.reset();
    // A fresh requester starts with no answers, so the single null one counted below can only come
    // from the call made after the provider went.
    requester = std::make_shared<CWaitingRequester>();
    bridge->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(ProxyChallenge(), requester));
    ASSERT_THAT(requester->answers, SizeIs(1));
    EXPECT_EQ(std::get<1>(requester->answers[0]), nullptr);
    EXPECT_FALSE(bridge->SupportsPreEmptiveChallenge());
}

TEST(VTCredentialProvider, NoProviderNoBridge)
{
    EXPECT_EQ(objc::MakeNativeCredentialProvider(nullptr), nullptr);
    std::vector<std::string> failures;
    // The handler writes to a local vector by reference, so it has to be removed before that
    // vector goes out of scope.
    platform::foundation::AssertionHandler::setHandler(
        [&](const std::string&, const std::string& file, std::int64_t line, const std::string& text) {
            failures.push_back(file + ":" + std::to_string(line) + " " + text);
        });
    // Built directly, because the factory returns null for a null provider and would never reach
    // the constructor's check. The handler returns normally and construction carries on.
    objc::CCredentialProviderWrapper bridge(nullptr);
    platform::foundation::AssertionHandler::setHandler(nullptr);
    // The 17 is the line number reported by the assertion, so moving that check within its source
    // file means changing this text too.
    EXPECT_THAT(failures, ElementsAre("bindings/objc/internal/VTCredentialProviderWrapper:17 Invalid parameter not "
                                      "satisfying: credentialProvider != nil"));
}

}  // namespace
}  // namespace vantorkit
