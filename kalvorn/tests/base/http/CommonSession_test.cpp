#include "base/http/CommonSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/http/CredentialProvider.h"
#include "base/http/HttpCookieStore.h"
#include "support/AuthenticationTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCredentialProvider.h"
#include "support/RunningHub.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

using test::CFakeCredentialProvider;
using test::CTestCredential;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

CChallenge PasswordChallenge() { return CChallenge("r", "h", false, false, false, false, true, "", {}); }

// What a callback saw: each credential and whether it came on the loop thread.
struct Answers {
    std::vector<std::shared_ptr<ICredential>> credentials;
    std::vector<bool> onLoop;
};

class CommonSessionTest : public ::testing::Test {
protected:
    CredentialCallback Recorder(Answers& answers)
    {
        return [this, &answers](const std::shared_ptr<ICredential>& credential) {
            answers.credentials.push_back(credential);
            answers.onLoop.push_back(running.hub->IsEventLoopThread());
        };
    }

    test::CCapturingLogSink sink{3};
    test::CRunningHub running;
    std::shared_ptr<CCommonSession> session = std::make_shared<CCommonSession>(running.hub);
    std::shared_ptr<CFakeCredentialProvider> provider = std::make_shared<CFakeCredentialProvider>();
};

TEST_F(CommonSessionTest, WithoutAProviderTheRequestIsRefusedAndTheCallbackNeverRuns)
{
    Answers answers;
    const CChallenge challenge = PasswordChallenge();
    EXPECT_FALSE(session->RequestCredentials(nullptr, challenge, Recorder(answers)));
    running.Settle();
    EXPECT_THAT(answers.credentials, IsEmpty());
    const auto warnings = sink.Matching("Credential provider is unavailable");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], ::testing::MatchesRegex("\\[SECURITY\\] WARN CCommonSession::RequestCredentials\\(\\) "
                                                     "this\\[0x[0-9a-f]+\\] : Credential provider is unavailable, "
                                                     "rejecting CChallenge: id=" +
                                                     std::to_string(challenge.GetId()) + " host=h .*"));
}

TEST_F(CommonSessionTest, ARequestFromAnyThreadAsksTheProviderOnTheLoopAndAnswersThere)
{
    Answers answers;
    const CChallenge challenge = PasswordChallenge();
    std::thread caller([&] { EXPECT_TRUE(session->RequestCredentials(provider, challenge, Recorder(answers))); });
    caller.join();
    ASSERT_TRUE(provider->WaitForRequests(1));
    std::thread::id loopThread;
    running.OnLoop([&] { loopThread = std::this_thread::get_id(); });
    EXPECT_EQ(provider->RequestThreads()[0], loopThread);
    EXPECT_EQ(provider->Requests()[0]->GetId(), challenge.GetId());
    EXPECT_THAT(sink.Matching("[SECURITY] INFO CCommonSession::RequestCredentials()"), ::testing::SizeIs(1));

    // The provider answers on a thread of its own; a provider of this kind must
    // bring the answer to the loop itself, so the session is asked there.
    const auto credential = CTestCredential::WithPassword("bob", "pw");
    running.OnLoop([&] { provider->AnswerRequest(0, credential, false); });
    EXPECT_THAT(answers.credentials, ElementsAre(credential));
    EXPECT_THAT(answers.onLoop, ElementsAre(true));
}

TEST_F(CommonSessionTest, ASecondRequestUnderTheSameIdReplacesTheFirst)
{
    Answers first;
    Answers second;
    const CChallenge challenge = PasswordChallenge();
    running.OnLoop([&] {
        session->RequestCredentials(provider, challenge, Recorder(first));
        session->RequestCredentials(provider, challenge, Recorder(second));
    });
    ASSERT_EQ(provider->Requests().size(), 2u);
    const auto credential = CTestCredential::WithPassword("bob", "pw");
    running.OnLoop([&] {
        provider->AnswerRequest(0, credential, false);
        provider->AnswerRequest(1, credential, false);
    });
    EXPECT_THAT(first.credentials, IsEmpty());
    EXPECT_THAT(second.credentials, ElementsAre(credential));
}

TEST_F(CommonSessionTest, CancelTellsTheProviderThatWasAskedOnceWhileTheSessionHasAProvider)
{
    Answers answers;
    const CChallenge challenge = PasswordChallenge();
    session->SetCredentialProvider(provider);
    ASSERT_TRUE(session->RequestCredentials(provider, challenge, Recorder(answers)));
    session->CancelCredentialRequest(challenge);
    session->CancelCredentialRequest(challenge);
    running.Settle();
    EXPECT_THAT(provider->Cancelled(), ElementsAre(challenge.GetId()));
    // The receiver went with the entry: a late answer is dropped.
    running.OnLoop([&] { provider->AnswerRequest(0, CTestCredential::WithPassword("bob", "pw"), false); });
    EXPECT_THAT(answers.credentials, IsEmpty());
}

TEST_F(CommonSessionTest, CancelWithoutAProviderKeepsTheEntryForTheDestructor)
{
    Answers answers;
    const CChallenge challenge = PasswordChallenge();
    ASSERT_TRUE(session->RequestCredentials(provider, challenge, Recorder(answers)));
    session->SetCredentialProvider(nullptr);
    session->CancelCredentialRequest(challenge);
    running.Settle();
    EXPECT_THAT(provider->Cancelled(), IsEmpty());
    running.OnLoop([&] { session.reset(); });
    EXPECT_THAT(provider->Cancelled(), ElementsAre(challenge.GetId()));
}

TEST_F(CommonSessionTest, AcceptanceIsToldOnceAndEndsTheRequest)
{
    Answers answers;
    const CChallenge challenge = PasswordChallenge();
    ASSERT_TRUE(session->RequestCredentials(provider, challenge, Recorder(answers)));
    std::thread other([&] { session->CredentialsWereAccepted(challenge); });
    other.join();
    session->CredentialsWereAccepted(challenge);
    running.Settle();
    EXPECT_THAT(provider->Accepted(), ElementsAre(challenge.GetId()));
    running.OnLoop([&] { session.reset(); });
    EXPECT_THAT(provider->Cancelled(), IsEmpty());
}

TEST_F(CommonSessionTest, OnTheCoreThreadOnlyAPendingChallengeIsAnsweredAndWithinTheCall)
{
    Answers answers;
    const CChallenge accepted = PasswordChallenge();
    const CChallenge cancelled = PasswordChallenge();
    const CChallenge unknown = PasswordChallenge();
    session->SetCredentialProvider(provider);
    ASSERT_TRUE(session->RequestCredentials(provider, accepted, Recorder(answers)));
    ASSERT_TRUE(session->RequestCredentials(provider, cancelled, Recorder(answers)));
    running.Settle();
    running.OnLoop([&] {
        session->CredentialsWereAccepted(unknown);
        session->CancelCredentialRequest(unknown);
        session->CredentialsWereAccepted(accepted);
        session->CancelCredentialRequest(cancelled);
        EXPECT_THAT(provider->Accepted(), ElementsAre(accepted.GetId()));
        EXPECT_THAT(provider->Cancelled(), ElementsAre(cancelled.GetId()));
    });
    running.Settle();
    EXPECT_THAT(provider->Accepted(), ElementsAre(accepted.GetId()));
    EXPECT_THAT(provider->Cancelled(), ElementsAre(cancelled.GetId()));
}

TEST_F(CommonSessionTest, DestructionCancelsEveryPendingRequestLowerIdFirst)
{
    Answers answers;
    const CChallenge lower = PasswordChallenge();
    const CChallenge higher = PasswordChallenge();
    auto other = std::make_shared<CFakeCredentialProvider>();
    running.OnLoop([&] {
        session->RequestCredentials(other, higher, Recorder(answers));
        session->RequestCredentials(provider, lower, Recorder(answers));
        session.reset();
    });
    ASSERT_LT(lower.GetId(), higher.GetId());
    EXPECT_THAT(provider->Cancelled(), ElementsAre(lower.GetId()));
    EXPECT_THAT(other->Cancelled(), ElementsAre(higher.GetId()));
    EXPECT_THAT(sink.Matching("~CCommonSession() this["), ::testing::SizeIs(1));
}

TEST_F(CommonSessionTest, ASharedCookieStoreIsMadeOnFirstUseAndKept)
{
    const std::shared_ptr<IHTTPCookieStore> store = session->GetCookieStore();
    EXPECT_NE(std::dynamic_pointer_cast<CSharedHTTPCookieStore>(store), nullptr);
    EXPECT_EQ(session->GetCookieStore(), store);

    auto own = CreateHTTPCookieStore(0);
    session->SetCookieStore(own);
    EXPECT_EQ(session->GetCookieStore(), own);
}

TEST_F(CommonSessionTest, ANullCookieStoreClearsTheCurrentOneKeepingIt)
{
    const CEndpointInfo endpoint("https://example.org/");
    auto store = CreateHTTPCookieStore(0);
    for (const auto& cookie : CHTTPCookie::ParseHeader(endpoint, "session=1")) {
        store->Set(endpoint, cookie);
    }
    for (const auto& cookie : CHTTPCookie::ParseHeader(endpoint, "kept=2; Max-Age=3600")) {
        store->Set(endpoint, cookie);
    }
    std::vector<CHTTPCookie> cookies;
    ASSERT_TRUE(store->Get(endpoint, cookies));
    ASSERT_EQ(cookies.size(), 2u);

    session->SetCookieStore(store);
    session->SetCookieStore(nullptr);
    EXPECT_EQ(session->GetCookieStore(), store);
    cookies.clear();
    EXPECT_FALSE(store->Get(endpoint, cookies));

    // A session that never had a store makes a shared one and keeps it, empty.
    auto fresh = std::make_shared<CCommonSession>(running.hub);
    fresh->SetCookieStore(nullptr);
    const auto made = fresh->GetCookieStore();
    EXPECT_NE(std::dynamic_pointer_cast<CSharedHTTPCookieStore>(made), nullptr);
    EXPECT_FALSE(made->Get(endpoint, cookies));
}

struct ProxyCase {
    const char* name;
    std::uint32_t proxyMode;
    bool useProxy;
    bool enabled;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class CommonSessionProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(CommonSessionProxy, NeedsTheFlagAndAProxyMode)
{
    test::CRunningHub running(GetParam().proxyMode);
    auto session = std::make_shared<CCommonSession>(running.hub);
    EXPECT_TRUE(session->GetUseProxy());
    session->SetUseProxy(GetParam().useProxy);
    EXPECT_EQ(session->IsProxyEnabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(CommonSession, CommonSessionProxy,
                         ::testing::Values(ProxyCase{"NoProxyMode", 0, true, false},
                                           ProxyCase{"ProxyModeAndFlag", 1, true, true},
                                           ProxyCase{"FlagOff", 1, false, false},
                                           ProxyCase{"OtherMode", 7, true, true}),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

TEST_F(CommonSessionTest, ProxyFallbackIsTakenFromTheCoreFacilitiesAtConstruction)
{
    EXPECT_FALSE(session->IsProxyFallbackEnabled());
    running.hub->SetProxyFallbackEnabled(true);
    EXPECT_FALSE(session->IsProxyFallbackEnabled());
    EXPECT_TRUE(std::make_shared<CCommonSession>(running.hub)->IsProxyFallbackEnabled());
}

TEST_F(CommonSessionTest, GivesTheCoreFacilitiesAndPostsToTheLoop)
{
    EXPECT_EQ(session->GetCoreFacilities(), running.hub);
    EXPECT_EQ(session->GetCertificateManager(), nullptr);
    std::atomic<bool> onLoop{false};
    session->PostEventLoopMethod([&] { onLoop = running.hub->IsEventLoopThread(); });
    running.Settle();
    EXPECT_TRUE(onLoop);
}

TEST(CommonSessionDeathTest, CoreFacilitiesAreRequired)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink stderrSink;
    EXPECT_DEATH(CCommonSession(nullptr), "Assertion failed: \\(pCoreFacilities\\) at src/base/http/CommonSession");
}

}  // namespace
}  // namespace vantorkit
