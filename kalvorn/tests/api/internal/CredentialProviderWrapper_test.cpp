/*
 * Drives a credential provider wrapper placed between a fake host and a requester, and checks what
 * the host is asked, what the requester gets back, and what the token cache and the log hold
 * afterwards. A challenge enters the wrapper on the event loop, reaches the host only when the
 * callback queue is drained, is answered, and comes back to the requester on the loop. The fixture
 * owns the running hub, the fake host, the log sink and a settable clock, and its helpers run
 * those stages in that order. Expiry is tested by moving the clock, so no test waits for time to
 * pass.
 */
#include "api/internal/CredentialProviderWrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/http/CommonSession.h"
#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialReceiver.h"
#include "provider/http/UserCredential.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCredentialProvider.h"
#include "support/RunningHub.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

using test::CFakeCredentialProvider;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A fixed start lets the tests spell out times in expected log lines: kStart + 7 must be printed
// as 22:13:27.
constexpr std::int64_t kStart = 1700000000;  // 2023-11-14T22:13:20Z
// The secrets in these tests contain the word SECRET, so a single search of the log can find a
// leak of any of them.
constexpr char kPassword[] = "pa55-SECRET";
constexpr char kToken[] = "token-SECRET";

// Carries a user name and password but no token, with expiry 0. The log is expected to name its
// method BasicOrDigest.
std::shared_ptr<ICredential> Password()
{
    return std::make_shared<CUserCredential>("bob", kPassword, "", "", "", "", "", 0, "");
}

// The expiry is a point in time in seconds, not a lifetime, which is why callers pass kStart plus
// an offset.
std::shared_ptr<ICredential> Token(std::int64_t expiry, const std::string& token = kToken)
{
    return std::make_shared<CUserCredential>("", "", "", "", "", "", token, expiry, "");
}

// A Bearer challenge of a server, as a session builds it from a 401 of url.
CChallenge TokenChallenge(const std::string& host = "api.example.org",
                          const std::string& url = "https://api.example.org/v1/calls")
{
    // The fourth flag makes the challenge accept an auth token; the cache cases below vary exactly
    // this one. The request URL has to be set as well, because a challenge without one finds no
    // cached token.
    CChallenge challenge("realm", host, false, false, false, true, false, "", {{4, {"realm"}}});
    challenge.SetRequestURL(url);
    return challenge;
}

// What a requester got, and on which thread.
class CRecordingRequester : public ICredentialRequester {
public:
    explicit CRecordingRequester(std::shared_ptr<CCoreFacilities> hub) : m_pHub(std::move(hub)) {}
    void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                               const std::shared_ptr<ICredential>& credential) override
    {
        // The three vectors grow together, so one index describes one answer. They have no lock:
        // the tests read them after Settle(), when the loop has delivered what was due.
        requests.push_back(request);
        credentials.push_back(credential);
        onLoop.push_back(m_pHub->IsEventLoopThread());
    }
    std::vector<std::shared_ptr<CCredentialChallengeRequest>> requests;
    std::vector<std::shared_ptr<ICredential>> credentials;
    std::vector<bool> onLoop;

private:
    std::shared_ptr<CCoreFacilities> m_pHub;
};

class CredentialProviderWrapperTest : public ::testing::Test {
protected:
    // The clock is read anew on each call, so assigning to now takes effect at once, without a new
    // wrapper. The lambda captures the fixture, so the wrapper must not ask for the time after the
    // fixture is gone.
    std::shared_ptr<CCredentialProviderWrapper> MakeWrapper(const std::shared_ptr<ICredentialProvider>& provider)
    {
        return std::make_shared<CCredentialProviderWrapper>(running.hub, provider, "HTTP",
                                                            [this] { return now.load(); });
    }

    // Asks the wrapper for the challenge as a session would, and lets the host
    // answer on a thread of its own; waits until the answer has gone through.
    std::shared_ptr<CRecordingRequester> AskAndAnswer(const CChallenge& challenge,
                                                      const std::shared_ptr<ICredential>& credential)
    {
        auto requester = std::make_shared<CRecordingRequester>(running.hub);
        // Taken before asking: the number of requests the host has seen so far is the index the
        // next one will get. After one CacheToken() the count is 1, so the next request is number
        // 1.
        const std::size_t index = host->Requests().size();
        running.OnLoop([&] {
            wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, requester));
        });
        Answer(index, credential);
        return requester;
    }

    // The order of the steps matters. Draining the callback queue hands the pending request to the
    // host, so that an entry exists at index; the answer is then given on another thread,
    // JoinAnswers() waits for that thread, and Settle() lets the loop deliver the result to the
    // requester.
    void Answer(std::size_t index, const std::shared_ptr<ICredential>& credential)
    {
        running.DrainHost();
        host->AnswerRequest(index, credential, true);
        host->JoinAnswers();
        running.Settle();
    }

    // Fills the cache by the normal route, which also leaves one request in the host's list; later
    // requests in the same test therefore start at index 1. The expiry must be at least five
    // seconds after now, or the assertion fails. A failed ASSERT leaves this helper only, not the
    // test that called it.
    void CacheToken(const CChallenge& challenge, std::int64_t expiry)
    {
        AskAndAnswer(challenge, Token(expiry));
        ASSERT_NE(wrapper->GetCachedCredentials(&challenge), nullptr);
    }

    // Declared first, so it is created before the hub and destroyed after it, and can take the
    // lines written while the hub starts and stops.
    test::CCapturingLogSink sink{3};
    test::CRunningHub running;
    // Atomic because the test thread moves the clock while the wrapper is also called on the loop
    // and on answering threads.
    std::atomic<std::int64_t> now{kStart};
    std::shared_ptr<CFakeCredentialProvider> host = std::make_shared<CFakeCredentialProvider>();
    // Must stay the last member: MakeWrapper() uses the hub and is given the host, and both have
    // to exist by then.
    std::shared_ptr<CCredentialProviderWrapper> wrapper = MakeWrapper(host);
};

TEST_F(CredentialProviderWrapperTest, TheHostIsAskedOnItsQueueAndItsAnswerReachesTheSessionOnTheLoop)
{
    auto session = std::make_shared<CCommonSession>(running.hub);
    const CChallenge challenge("r", "example.org", false, false, false, false, true, "", {});
    std::vector<std::shared_ptr<ICredential>> answers;
    std::vector<bool> onLoop;
    ASSERT_TRUE(session->RequestCredentials(wrapper, challenge, [&](const std::shared_ptr<ICredential>& credential) {
        answers.push_back(credential);
        onLoop.push_back(running.hub->IsEventLoopThread());
    }));
    // Settling runs the loop but not the callback queue, so a host that has seen nothing proves
    // that the request is waiting in that queue.
    running.Settle();
    EXPECT_THAT(host->Requests(), IsEmpty()) << "only through the callback queue";

    running.DrainHost();
    ASSERT_THAT(host->Requests(), SizeIs(1));
    // The host is called on the thread that drains the queue, here the test's own thread, and not
    // on the loop.
    EXPECT_EQ(host->RequestThreads()[0], std::this_thread::get_id());
    const auto delegated = host->Requests()[0];
    // The delegated request keeps the id of the challenge but names the wrapper as its requester.
    // The answer thus returns to the wrapper first, which can cache and log it before passing it
    // on.
    EXPECT_EQ(delegated->GetId(), challenge.GetId());
    EXPECT_EQ(delegated->GetRequester(), wrapper);

    const auto credential = Password();
    host->AnswerRequest(0, credential, true);
    host->JoinAnswers();
    running.Settle();
    EXPECT_THAT(answers, ElementsAre(credential));
    EXPECT_THAT(onLoop, ElementsAre(true));

    // The expression covers the whole line, so the user name may appear but there is no room for
    // any further field.
    EXPECT_THAT(sink.Matching("AuthenticationAttempt"),
                ElementsAre(::testing::MatchesRegex(
                    "\\[SECURITY\\] DEBUG CCredentialProviderWrapper::OnCredentialRetrieved\\(\\) "
                    "this\\[0x[0-9a-f]+\\] : AuthenticationAttempt \\{ ServiceName: HTTP, Address: example.org, "
                    "Username: bob, AuthenticationMethod: BasicOrDigest \\}")));
    EXPECT_THAT(sink.Matching("Delegated request generated - Request ID :  " + std::to_string(challenge.GetId())),
                SizeIs(1));
    EXPECT_THAT(sink.Matching(kPassword), IsEmpty());
}

TEST_F(CredentialProviderWrapperTest, AnAnswerToACancelledRequestIsLoggedAndNotPassedOn)
{
    const CChallenge challenge = TokenChallenge();
    auto requester = std::make_shared<CRecordingRequester>(running.hub);
    // Both calls are made before the queue is drained, so the request and its cancellation are
    // still waiting when the host is first looked at.
    running.OnLoop([&] {
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, requester));
        wrapper->OnAuthenticationChallengeCancelled(challenge);
    });
    EXPECT_THAT(host->Cancelled(), IsEmpty());
    // Answer() drains the queue first: the host learns of the request and of its cancellation, and
    // answers all the same. By then the wrapper has no pending entry under that id.
    Answer(0, Token(kStart + 60));
    EXPECT_THAT(host->Cancelled(), ElementsAre(challenge.GetId()));
    EXPECT_THAT(requester->credentials, IsEmpty());
    EXPECT_THAT(sink.Matching("Invoked to process ChallengeCancelled with RequestId = " +
                              std::to_string(challenge.GetId())),
                SizeIs(1));
    const auto dropped = sink.Matching("No pending request for processing OnCredentialRetrieved");
    ASSERT_THAT(dropped, SizeIs(1));
    EXPECT_THAT(dropped[0], ::testing::EndsWith(" No pending request for processing OnCredentialRetrieved. "
                                                "Requested ID: " +
                                                std::to_string(challenge.GetId())));
    // The late answer still keeps a good token.
    EXPECT_NE(wrapper->GetCachedCredentials(&challenge), nullptr);
}

TEST_F(CredentialProviderWrapperTest, AnswerForARequesterThatIsGoneIsDropped)
{
    const CChallenge challenge = TokenChallenge();
    auto requester = std::make_shared<CRecordingRequester>(running.hub);
    running.OnLoop([&] {
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, requester));
    });
    // Releases the last strong reference. Neither the request nor the wrapper keeps a requester
    // alive, so a session may go away while the host is still thinking.
    requester.reset();
    Answer(0, Password());
    const auto lines = sink.Matching("original requester is no longer around");
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_THAT(lines[0], HasSubstr(" for Request ID: " + std::to_string(challenge.GetId()) +
                                    " and original requester is no longer around. Cannot reply with credential."));
}

TEST_F(CredentialProviderWrapperTest, AHostThatAnswersTwiceIsHeardOnce)
{
    const CChallenge challenge = TokenChallenge();
    auto requester = AskAndAnswer(challenge, Password());
    // The first answer used up the pending entry, so this one finds none and is only logged. It
    // passes false instead of true and needs no JoinAnswers().
    host->AnswerRequest(0, Password(), false);
    running.Settle();
    EXPECT_THAT(requester->credentials, SizeIs(1));
    EXPECT_THAT(sink.Matching("No pending request for processing OnCredentialRetrieved"), SizeIs(1));
}

// One row of the cache table: the state before, the host's answer, and whether a token is cached
// afterwards. For a refusal, expiresIn and token are not used.
struct CacheCase {
    const char* name;
    bool acceptsAuthToken;
    bool cachedBefore;
    bool answered;           // false: the host refuses
    std::int64_t expiresIn;  // seconds after now
    const char* token;
    bool cachedAfter;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class CredentialProviderWrapperCache : public CredentialProviderWrapperTest,
                                       public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CredentialProviderWrapperCache, KeepsOnlyGoodAccessTokens)
{
    const CacheCase& c = GetParam();
    const CChallenge tokenChallenge = TokenChallenge();
    if (c.cachedBefore) {
        CacheToken(tokenChallenge, kStart + 600);
    }
    // Has the same request URL as tokenChallenge, so both stand for one cache entry even when this
    // challenge accepts no token.
    CChallenge challenge("realm", "api.example.org", false, false, false, c.acceptsAuthToken, true, "", {});
    challenge.SetRequestURL("https://api.example.org/v1/calls");
    // A null credential is how the host refuses.
    const auto answer = c.answered ? Token(kStart + c.expiresIn, c.token) : nullptr;
    auto requester = AskAndAnswer(challenge, answer);

    EXPECT_THAT(requester->credentials, ElementsAre(answer)) << "passed on as it came";
    EXPECT_THAT(requester->onLoop, ElementsAre(true));
    // Looked up with the token challenge, since the one just answered may be of a kind that takes
    // no token.
    const auto cached = wrapper->GetCachedCredentials(&tokenChallenge);
    EXPECT_EQ(cached != nullptr, c.cachedAfter);
    // A new entry must be the answer itself, the same shared object. In
    // NoAuthTokenChallengeKeepsTheEntry the answer is null while the older token stays, so there
    // is nothing to compare.
    if (c.cachedAfter && !c.cachedBefore) {
        EXPECT_EQ(cached, answer);
    }
}

// A token needs at least five seconds of life to be kept: with 6 left it is cached, with 3 it is
// not. A refusal, a token about to expire and an empty token each also remove an older entry. A
// challenge that accepts no auth token neither adds an entry nor removes one.
INSTANTIATE_TEST_SUITE_P(
    CredentialProviderWrapper, CredentialProviderWrapperCache,
    ::testing::Values(CacheCase{"SixSecondsIsCached", true, false, true, 6, kToken, true},
                      CacheCase{"ThreeSecondsIsNotCached", true, false, true, 3, kToken, false},
                      CacheCase{"ThreeSecondsRemovesTheEntry", true, true, true, 3, kToken, false},
                      CacheCase{"RefusalRemovesTheEntry", true, true, false, 0, kToken, false},
                      CacheCase{"EmptyTokenRemovesTheEntry", true, true, true, 600, "", false},
                      CacheCase{"GoodAnswerReplacesTheEntry", true, true, true, 60, "other-SECRET", true},
                      CacheCase{"NoAuthTokenChallengeCachesNothing", false, false, true, 600, kToken, false},
                      CacheCase{"NoAuthTokenChallengeKeepsTheEntry", false, true, false, 0, kToken, true}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

TEST_F(CredentialProviderWrapperTest, ACachedTokenIsGivenUntilFiveSecondsBeforeItsExpiryAndStaysCached)
{
    const CChallenge challenge = TokenChallenge();
    // The URL has no port, yet the log line below names 443: the default port of the scheme
    // becomes part of the key.
    CacheToken(challenge, kStart + 7);
    EXPECT_THAT(sink.Matching(" Caching credentials for host: https://api.example.org:443. Expiry time: "
                              "2023-11-14T22:13:27Z"),
                SizeIs(1));
    // Another session's challenge for the same server finds it without asking the host.
    const CChallenge other = TokenChallenge();
    // 7 - 2 leaves exactly five seconds, the last moment at which the token is still given.
    now = kStart + 2;
    EXPECT_TRUE(wrapper->HasCachedCredentials(&other));
    EXPECT_THAT(sink.Matching(" Cached credentials for host: https://api.example.org:443 found. Will expire after "
                              "2023-11-14T22:13:27Z (current time: 2023-11-14T22:13:22Z)."),
                SizeIs(1));
    // 7 - 3 leaves four seconds, so the token counts as expired although its real expiry is still
    // to come.
    now = kStart + 3;
    EXPECT_EQ(wrapper->GetCachedCredentials(&other), nullptr);
    EXPECT_THAT(sink.Matching(" have expired since: 2023-11-14T22:13:27Z (current time: 2023-11-14T22:13:23Z), "
                              "returning NULL."),
                SizeIs(1));
    // The one request is the one CacheToken() made; neither lookup asked the host. A refresh
    // returns null when there is no entry, so the non-null result below shows that the expired
    // token was kept.
    EXPECT_THAT(host->Requests(), SizeIs(1));
    // The entry stays for a refresh.
    EXPECT_NE(wrapper->RefreshExpiredCredential(&other, std::weak_ptr<ICredentialRequester>()), nullptr);
}

TEST_F(CredentialProviderWrapperTest, ARefreshIsAskedOnceTheTokenIsAboutToExpire)
{
    CChallenge challenge = TokenChallenge();
    // Two failures are counted here so that the zero expected from the refresh request further
    // down proves a reset and not a default.
    challenge.IncrementFailureCount();
    challenge.IncrementFailureCount();
    CacheToken(challenge, kStart + 60);
    auto session = std::make_shared<CRecordingRequester>(running.hub);

    // With 60 seconds left there is nothing to refresh, so the result is null and no request goes
    // to the host.
    EXPECT_EQ(wrapper->RefreshExpiredCredential(&challenge, session), nullptr);
    const auto stillGood = sink.Matching("RefreshExpiredCredential() this[");
    ASSERT_THAT(stillGood, SizeIs(1));
    EXPECT_EQ(sink.Lines().back().level, 1);
    EXPECT_THAT(stillGood[0], HasSubstr(" found. Will expire after 2023-11-14T22:14:20Z"));
    EXPECT_EQ(wrapper->RefreshExpiredCredential(nullptr, session), nullptr);
    EXPECT_EQ(wrapper->RefreshExpiredCredential(&challenge, session), nullptr);

    // 60 - 56 leaves four seconds, below the limit of five, so the same call now produces a
    // request.
    now = kStart + 56;
    const auto refresh = wrapper->RefreshExpiredCredential(&challenge, session);
    ASSERT_NE(refresh, nullptr);
    // The refresh runs under an id of its own, so its answer cannot be taken for one to the
    // original challenge. The realms and the token flag are carried over, the failure count is
    // not.
    EXPECT_NE(refresh->GetId(), challenge.GetId());
    EXPECT_TRUE(refresh->GetChallenge().HasId());
    EXPECT_EQ(refresh->GetFailureCount(), 0);
    EXPECT_TRUE(refresh->GetChallenge().AcceptsAuthToken());
    EXPECT_EQ(refresh->GetChallenge().GetRealmsByAuthMethod(), challenge.GetRealmsByAuthMethod());
    EXPECT_EQ(refresh->GetRequester(), session);
    EXPECT_THAT(sink.Matching("requesting credential refresh."), SizeIs(1));

    // Asked once, with the new challenge; the answer replaces the entry and goes to the session.
    running.DrainHost();
    // One request from CacheToken() and one from the refresh; the three calls that returned null
    // added none.
    ASSERT_THAT(host->Requests(), SizeIs(2));
    EXPECT_EQ(host->Requests()[1]->GetId(), refresh->GetId());
    const auto fresh = Token(kStart + 3600, "fresh-SECRET");
    Answer(1, fresh);
    EXPECT_THAT(host->Requests(), SizeIs(2));
    ASSERT_THAT(session->requests, SizeIs(1));
    // The session gets back the very request object that RefreshExpiredCredential() returned, so
    // it can match the answer to its call.
    EXPECT_EQ(session->requests[0], refresh);
    EXPECT_EQ(session->credentials[0], fresh);
    EXPECT_EQ(wrapper->GetCachedCredentials(&challenge), fresh);

    // A refused refresh removes the entry and is still passed on.
    now = kStart + 3596;
    // The fresh token expires at kStart + 3600 and the clock is at 3596, so four seconds are left
    // and a refresh is due again.
    ASSERT_NE(wrapper->RefreshExpiredCredential(&challenge, session), nullptr);
    Answer(2, nullptr);
    EXPECT_THAT(session->credentials, ElementsAre(fresh, nullptr));
    EXPECT_THAT(sink.Matching(" Refresh token request was rejected. Removing cached credentials for host: "
                              "https://api.example.org:443"),
                SizeIs(1));
    // With the entry gone there is nothing to renew, so the result is null even though the clock
    // has not moved.
    EXPECT_EQ(wrapper->RefreshExpiredCredential(&challenge, session), nullptr);
}

TEST_F(CredentialProviderWrapperTest, AFailedCredentialInvalidatesTheCacheBeforeTheHostIsAsked)
{
    const CChallenge challenge = TokenChallenge();
    CacheToken(challenge, kStart + 600);
    // The failure is counted on a copy; the untouched original still serves for looking into the
    // cache.
    CChallenge failed = challenge;
    failed.IncrementFailureCount();
    auto requester = std::make_shared<CRecordingRequester>(running.hub);
    running.OnLoop([&] {
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(failed, requester));
    });
    // Checked before the queue is drained: the entry goes while the challenge is being taken in,
    // so a credential that has just failed is not handed out while the host is deciding.
    EXPECT_EQ(wrapper->GetCachedCredentials(&challenge), nullptr);
    EXPECT_THAT(sink.Matching(" Failure count > 0, invalidating cached credentials for host: "
                              "https://api.example.org:443"),
                SizeIs(1));
    running.DrainHost();
    ASSERT_THAT(host->Requests(), SizeIs(2));
    EXPECT_EQ(host->Requests()[1]->GetFailureCount(), 1);
}

TEST_F(CredentialProviderWrapperTest, AskingAlthoughATokenIsCachedIsWarnedAbout)
{
    const CChallenge challenge = TokenChallenge();
    CacheToken(challenge, kStart + 600);
    // A challenge without failures for the same server, while the token has 600 seconds left. The
    // entry does not stop the question to the host; it only causes the warning, since a session
    // should look into the cache first.
    AskAndAnswer(TokenChallenge(), Token(kStart + 600));
    const auto warnings = sink.Matching("Ignoring existing cached credentials.");
    ASSERT_THAT(warnings, SizeIs(1));
    EXPECT_THAT(warnings[0], HasSubstr("Note: use GetCachedCredentials() instead to avoid posting application "
                                       "callback."));
}

struct KeyCase {
    const char* name;
    std::string host;
    std::string url;
    bool found;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class CredentialProviderWrapperKey : public CredentialProviderWrapperTest,
                                     public ::testing::WithParamInterface<KeyCase> {};

// A token got from https://api.example.org is never given for a plain
// connection or for another port of that host.
TEST_P(CredentialProviderWrapperKey, TokensAreKeptPerSchemeHostAndPort)
{
    CacheToken(TokenChallenge(), kStart + 600);
    const CChallenge probe = TokenChallenge(GetParam().host, GetParam().url);
    EXPECT_EQ(wrapper->GetCachedCredentials(&probe) != nullptr, GetParam().found);
}

// The scheme counts by whether it is secure: wss shares the entry of https, while http and ws do
// not. A missing port equals the default one, so :443 matches and :8443 does not. Without a
// request URL the matching host name alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    CredentialProviderWrapper, CredentialProviderWrapperKey,
    ::testing::Values(KeyCase{"SameServer", "api.example.org", "https://api.example.org/other", true},
                      KeyCase{"ExplicitDefaultPort", "api.example.org", "https://api.example.org:443/", true},
                      KeyCase{"SecureWebSocket", "api.example.org", "wss://api.example.org/ws", true},
                      KeyCase{"PlainHttp", "api.example.org", "http://api.example.org/v1/calls", false},
                      KeyCase{"PlainWebSocket", "api.example.org", "ws://api.example.org/ws", false},
                      KeyCase{"OtherPort", "api.example.org", "https://api.example.org:8443/v1", false},
                      KeyCase{"OtherHost", "example.org", "https://example.org/v1", false},
                      KeyCase{"NoRequestUrl", "api.example.org", "", false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(CredentialProviderWrapperTest, AcceptanceGoesToTheHostAndLeavesTheCache)
{
    const CChallenge challenge = TokenChallenge();
    CacheToken(challenge, kStart + 600);
    wrapper->OnCredentialAccepted(challenge);
    // Nothing has reached the host yet: like a challenge, the acceptance waits in the callback
    // queue until it is drained.
    EXPECT_THAT(host->Accepted(), IsEmpty());
    running.DrainHost();
    EXPECT_THAT(host->Accepted(), ElementsAre(challenge.GetId()));
    EXPECT_NE(wrapper->GetCachedCredentials(&challenge), nullptr);
    EXPECT_THAT(sink.Matching("Invoked to process Challenge with RequestId = " + std::to_string(challenge.GetId())),
                SizeIs(1));
}

TEST_F(CredentialProviderWrapperTest, ARequestUnderAPendingIdWaitsForTheFirstUnlessItsRequesterIsGone)
{
    const CChallenge challenge = TokenChallenge();
    auto first = std::make_shared<CRecordingRequester>(running.hub);
    auto second = std::make_shared<CRecordingRequester>(running.hub);
    // Both requests come from one challenge and so share its id. The first requester is still
    // alive, so the second cannot take over the pending entry and gets nothing from the answer.
    running.OnLoop([&] {
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, first));
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, second));
    });
    Answer(0, Password());
    EXPECT_THAT(first->credentials, SizeIs(1));
    EXPECT_THAT(second->credentials, IsEmpty());

    // A session that replaced its request under the same id is still answered.
    auto gone = std::make_shared<CRecordingRequester>(running.hub);
    running.OnLoop([&] {
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, gone));
    });
    // Once this requester is gone, its pending entry may be replaced, and the next request under
    // the same id receives the answer.
    gone.reset();
    running.OnLoop([&] {
        wrapper->OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, second));
    });
    Answer(2, Password());
    EXPECT_THAT(second->credentials, SizeIs(1));
}

TEST_F(CredentialProviderWrapperTest, NoSecretReachesTheLog)
{
    const CChallenge challenge = TokenChallenge();
    CacheToken(challenge, kStart + 7);
    // 7 - 3 leaves four seconds, so the call below goes through the expiry and refresh lines of
    // the log as well.
    now = kStart + 3;
    auto session = std::make_shared<CRecordingRequester>(running.hub);
    ASSERT_NE(wrapper->RefreshExpiredCredential(&challenge, session), nullptr);
    // Fills several secret fields at once, so that password, hash, token and id each have a chance
    // to show up in the log.
    Answer(1, std::make_shared<CUserCredential>("bob", kPassword, "", "ha1-SECRET", "", "portal-SECRET", kToken,
                                                kStart + 600, "id-SECRET"));
    ASSERT_THAT(session->credentials, SizeIs(1));
    // An empty log would pass the search below without proving anything, hence this check and the
    // one on the answer before it.
    ASSERT_FALSE(sink.Lines().empty());
    EXPECT_THAT(sink.Matching("SECRET"), IsEmpty());
}

TEST_F(CredentialProviderWrapperTest, PreEmptiveSupportIsTheHosts)
{
    EXPECT_FALSE(wrapper->SupportsPreEmptiveChallenge());
    // Changed after the wrapper was built: the wrapper asks the host on each call and keeps no
    // copy of the answer.
    host->preEmptive = true;
    EXPECT_TRUE(wrapper->SupportsPreEmptiveChallenge());
    EXPECT_EQ(wrapper->GetName(), "HTTP");
}

TEST(CredentialProviderWrapperDeathTest, BothPointersAreRequiredCoreFacilitiesFirst)
{
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which matters where other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches what the child writes to stderr, so the log has to go there.
    test::CStderrLogSink stderrSink;
    const auto hub = CCoreFacilities::Create(false, 0, nullptr);
    const auto host = std::make_shared<CFakeCredentialProvider>();
    // Both pointers are null, yet the message names the core facilities, which shows that they are
    // checked first.
    EXPECT_DEATH(CCredentialProviderWrapper(nullptr, nullptr, "HTTP"),
                 "\\(pCoreFacilities\\) at src/api/internal/CredentialProviderWrapper.cpp:[0-9]+\\. Core facilities "
                 "pointer must not be NULL\\.");
    EXPECT_DEATH(CCredentialProviderWrapper(hub, nullptr, "HTTP"),
                 "\\(pCredentialProvider\\) at .*Credential Provider must not be NULL\\.");
}

TEST(CoreFacilitiesProxyCredentials, TheProxyWrapperIsMadeAroundTheProxyProviderOnly)
{
    const auto host = std::make_shared<CFakeCredentialProvider>();
    const auto hub = CCoreFacilities::Create(false, 1, host);
    const auto wrapper = hub->CreateProxyCredentialProviderWrapper();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->GetName(), "Proxy");
    // Each call makes a new wrapper; the hub does not hand out a shared one.
    EXPECT_NE(hub->CreateProxyCredentialProviderWrapper(), wrapper);
    // Seeing the host's flag through the wrapper proves that it was built around this provider.
    host->preEmptive = true;
    EXPECT_TRUE(wrapper->SupportsPreEmptiveChallenge());

    // Without a proxy provider there is no wrapper, so a session refuses the proxy.
    EXPECT_EQ(CCoreFacilities::Create(false, 1, nullptr)->CreateProxyCredentialProviderWrapper(), nullptr);
}

}  // namespace
}  // namespace vantorkit
