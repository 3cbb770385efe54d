/*
 * Checks the parts of CWebsocketSession that need no connection: choosing the Authorization header
 * before opening, reporting how a refreshed credential fared, calling observers and moving events
 * from other threads to the loop. A scripted engine records its openings and makes the notify and
 * post methods public, while a scripted provider answers from its cache or starts a refresh that
 * the test answers later. The hub runs its loop on another thread, so tests pass session work to
 * running.OnLoop and read the records once it has returned. After a post from another thread they
 * call Settle first.
 */
#include "base/http/WebsocketSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http/CredentialChallengeRequest.h"
#include "base/http/CredentialProvider.h"
#include "support/AuthenticationTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/RecordingPowerManagement.h"
#include "support/RunningHub.h"

namespace vantorkit {
namespace {

using test::CTestCredential;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const CEndpointInfo kEndpoint("wss://notify.example.com:8443/channel");

// An engine that only records its openings and lets the test drive the rest.
class CScriptedSession : public CWebsocketSession {
public:
    using CWebsocketSession::AcquirePowerHandles;
    using CWebsocketSession::CWebsocketSession;
    using CWebsocketSession::NotifyDataReceived;
    using CWebsocketSession::NotifyTextReceived;
    using CWebsocketSession::PostClosed;
    using CWebsocketSession::PostConnected;
    using CWebsocketSession::PostError;

    void Suspend() override {}
    void Resume() override {}
    // TryProvideCredentialsAndOpen ends here once the headers are settled, so an entry means that
    // the session decided to open. Both vectors grow together, and one index describes one
    // opening.
    void Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers) override
    {
        openedURLs.push_back(endpoint.GetURL());
        openedHeaders.push_back(headers);
    }
    void Close() override {}
    void Send(const char*, std::size_t, MessageSendCompleteFunction) override {}
    void Send(const std::uint8_t*, std::size_t, MessageSendCompleteFunction) override {}

    std::vector<std::string> openedURLs;
    std::vector<HTTPHeaderMap> openedHeaders;
};

// A token-keeping provider whose cache and refresh answers the test sets.
class CScriptedTokenProvider : public ICredentialProviderInternal {
public:
    void OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>&) override {}
    void OnAuthenticationChallengeCancelled(const CChallenge& challenge) override
    {
        cancelled.push_back(challenge.GetId());
    }
    void OnCredentialAccepted(const CChallenge& challenge) override { accepted.push_back(challenge.GetId()); }
    bool SupportsPreEmptiveChallenge() override { return false; }
    // Looks the credential up through GetCachedCredentials, so merely asking whether there is one
    // also adds an entry to askedURLs.
    bool HasCachedCredentials(const CChallenge* challenge) override
    {
        return GetCachedCredentials(challenge) != nullptr;
    }
    // Returns cached as it stands, null included. The challenge is dereferenced, so a caller has
    // to pass one.
    std::shared_ptr<ICredential> GetCachedCredentials(const CChallenge* challenge) override
    {
        askedURLs.push_back(challenge->GetRequestURL());
        return cached;
    }
    // Returns null when refreshes is false, which tells the session that no refresh was started.
    // Otherwise the request is kept for the test, with only a weak reference to the requester, so
    // that a refresh under way does not keep the requester alive.
    std::shared_ptr<CCredentialChallengeRequest> RefreshExpiredCredential(
        const CChallenge* challenge, const std::weak_ptr<ICredentialRequester>& requester) override
    {
        if (!refreshes) {
            return nullptr;
        }
        refresh = std::make_shared<CCredentialChallengeRequest>(
            CChallenge("", challenge->GetHost(), false, false, false, true, false, "", {}), requester);
        return refresh;
    }

    // Answers the refresh the way a provider does: through the requester it names.
    void AnswerRefresh(const std::shared_ptr<ICredential>& credential)
    {
        // Gives null once the requester has gone, and the answer is then dropped. A refresh must
        // have been started before, since refresh is dereferenced here.
        if (const std::shared_ptr<ICredentialRequester> requester = refresh->GetRequester()) {
            requester->OnCredentialRetrieved(refresh, credential);
        }
    }

    std::shared_ptr<ICredential> cached;
    bool refreshes = false;
    // The refresh started last, null until there is one. It stays after the answer, so that tests
    // can compare its id with accepted and cancelled.
    std::shared_ptr<CCredentialChallengeRequest> refresh;
    std::vector<std::string> askedURLs;
    std::vector<std::uint16_t> accepted;
    std::vector<std::uint16_t> cancelled;
};

std::shared_ptr<CTestCredential> Token(const std::string& token)
{
    auto credential = std::make_shared<CTestCredential>();
    credential->m_sAccessToken = token;
    return credential;
}

// Records what a state observer hears and on which thread.
struct CStateRecorder : IWebsocketSessionStateObserver {
    void OnWebsocketSessionConnected() override { Record("connected"); }
    void OnWebsocketSessionClosed() override { Record("closed"); }
    void OnWebsocketSessionError(const CChannelError& error) override
    {
        std::ostringstream text;
        text << error;
        Record("error " + text.str());
    }
    void Record(const std::string& event)
    {
        // One lock covers both vectors, so entries at the same index belong to the same call. The
        // tests read them without the lock, and therefore only after the loop has run the events.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
};

class WebsocketSessionTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so the session already exists when the hub gets
    // its power management. The power handle test thus depends on the session not needing it at
    // construction.
    WebsocketSessionTest() { running.hub->SetPowerManagement(power); }

    // Opens on the loop thread with the given headers.
    void OpenWith(const HTTPHeaderMap& headers)
    {
        running.OnLoop([&] { session->TryProvideCredentialsAndOpen(kEndpoint, headers); });
    }
    void UseProvider() { session->SetCredentialProvider(provider); }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CRecordingPowerManagement> power = std::make_shared<test::CRecordingPowerManagement>();
    // Declared ahead of session, which is built from running.hub and is destroyed before it.
    test::CRunningHub running;
    std::shared_ptr<CScriptedSession> session = std::make_shared<CScriptedSession>(running.hub);
    std::shared_ptr<CScriptedTokenProvider> provider = std::make_shared<CScriptedTokenProvider>();
};

// ---- Opening with credentials ----

struct OpenCase {
    const char* name;
    bool withProvider;
    HTTPHeaderMap headers;
    const char* cachedToken;  // nullptr: nothing cached
    bool refreshes;
    // False means that the opening waits for the answer to a refresh; opened is then not compared.
    bool opensAtOnce;
    HTTPHeaderMap opened;  // headers of the opening, when it happens at once
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class WebsocketOpenTest : public WebsocketSessionTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(WebsocketOpenTest, OpensWithTheRightAuthorization)
{
    const OpenCase& c = GetParam();
    // Without a provider on the session, the cached token and the refresh setting below must have
    // no effect, as the NoProvider row checks.
    if (c.withProvider) {
        UseProvider();
    }
    provider->cached = c.cachedToken ? Token(c.cachedToken) : nullptr;
    provider->refreshes = c.refreshes;
    OpenWith(c.headers);
    // The refresh is left unanswered here, so there is no opening to compare and the rest is
    // skipped.
    if (!c.opensAtOnce) {
        EXPECT_THAT(session->openedHeaders, IsEmpty());
        EXPECT_NE(provider->refresh, nullptr);
        return;
    }
    // An assertion that stops the test, because the next line indexes the first opening.
    ASSERT_EQ(session->openedHeaders.size(), 1u);
    EXPECT_EQ(session->openedHeaders[0], c.opened);
    EXPECT_THAT(session->openedURLs, ElementsAre(kEndpoint.GetURL()));
}

// With no provider, or with an "Authorization" key already there, the headers stay as given.
// Otherwise a cached token is added, so "t2" gives "Bearer t2" beside X-Extra. With nothing cached
// a refresh is tried: if it starts, the opening waits, and if it is refused, the session opens
// unchanged. The key is compared by exact spelling, so a lower-case "authorization" stays and a
// second entry joins it.
INSTANTIATE_TEST_SUITE_P(
    Table, WebsocketOpenTest,
    ::testing::Values(
        OpenCase{"NoProvider", false, {}, "t", true, true, {}},
        OpenCase{"AuthorizationAlreadyPresent", true, {{"Authorization", "Basic x"}}, "t", true, true,
                 {{"Authorization", "Basic x"}}},
        OpenCase{"LowerCaseKeyDoesNotCount", true, {{"authorization", "x"}}, "t1", false, true,
                 {{"authorization", "x"}, {"Authorization", "Bearer t1"}}},
        OpenCase{"CachedToken", true, {{"X-Extra", "1"}}, "t2", true, true,
                 {{"X-Extra", "1"}, {"Authorization", "Bearer t2"}}},
        OpenCase{"NothingCachedRefreshRefused", true, {}, nullptr, false, true, {}},
        OpenCase{"NothingCachedRefreshStarted", true, {}, nullptr, true, false, {}},
        OpenCase{"EmptyCachedTokenRefreshes", true, {}, "", true, false, {}}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(WebsocketSessionTest, TheCacheIsAskedForTheEndpointsServer)
{
    UseProvider();
    provider->cached = Token("t");
    OpenWith({});
    // One entry also shows that the session did not call HasCachedCredentials first, as that would
    // have added another.
    EXPECT_THAT(provider->askedURLs, ElementsAre(kEndpoint.GetURL()));
    EXPECT_THAT(sink.Matching("Setting 'Authorization' header with cached access token."), ::testing::SizeIs(1));
}

TEST_F(WebsocketSessionTest, ARefreshedTokenOpensWithBearerAndItsAcceptanceIsReported)
{
    UseProvider();
    provider->refreshes = true;
    // Nothing is cached and a refresh may start, so the opening is put off; the session has to
    // keep X-Extra until the answer comes.
    OpenWith({{"X-Extra", "1"}});
    ASSERT_THAT(session->openedHeaders, IsEmpty());
    // The answer sets off the delayed opening: the token "fresh" becomes "Bearer fresh" beside the
    // header that was kept.
    running.OnLoop([&] { provider->AnswerRefresh(Token("fresh")); });
    ASSERT_EQ(session->openedHeaders.size(), 1u);
    EXPECT_THAT(session->openedHeaders[0],
                UnorderedElementsAre(Pair("X-Extra", "1"), Pair("Authorization", "Bearer fresh")));

    running.OnLoop([&] {
        session->OnConnected();
        session->OnConnected();  // the challenge is resolved once
    });
    // The provider hears of acceptance when the session connects, under the id of the refresh
    // request; a single element shows that the second OnConnected added nothing.
    EXPECT_THAT(provider->accepted, ElementsAre(provider->refresh->GetId()));
    EXPECT_THAT(provider->cancelled, IsEmpty());
}

TEST_F(WebsocketSessionTest, ARefreshAnsweredWithoutATokenOpensUnchanged)
{
    UseProvider();
    provider->refreshes = true;
    OpenWith({});
    // A null credential is an answer too: it ends the wait, and the session opens with the headers
    // it was first given.
    running.OnLoop([&] { provider->AnswerRefresh(nullptr); });
    ASSERT_EQ(session->openedHeaders.size(), 1u);
    EXPECT_THAT(session->openedHeaders[0], IsEmpty());
}

TEST_F(WebsocketSessionTest, ARefreshAnswerAfterTheSessionWentOpensNothing)
{
    UseProvider();
    provider->refreshes = true;
    OpenWith({});
    // The last reference the test holds goes while the refresh is still out. A session that has
    // gone has no records to read, so the test checks expiry instead: neither the pending refresh
    // nor its late answer may hold the session.
    std::weak_ptr<CScriptedSession> weak = session;
    session.reset();
    running.OnLoop([&] { provider->AnswerRefresh(Token("late")); });
    EXPECT_TRUE(weak.expired());
}

TEST_F(WebsocketSessionTest, ARefusedRefreshLeavesNothingToAccept)
{
    UseProvider();
    // The provider's refreshes is false by default, so the session opens at once with no challenge
    // pending, and OnConnected has no id to report.
    OpenWith({});
    running.OnLoop([&] { session->OnConnected(); });
    EXPECT_THAT(provider->accepted, IsEmpty());
}

// The field cancels says whether the provider must hear of a cancellation: not for
// eINVALID_CREDENTIALS, but for the other two types in the table.
struct ErrorCase {
    const char* name;
    CChannelError::etErrorType type;
    bool cancels;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class WebsocketErrorTest : public WebsocketSessionTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(WebsocketErrorTest, AnErrorAfterARefreshCancelsTheChallengeUnlessTheCredentialsWereRefused)
{
    const ErrorCase& c = GetParam();
    UseProvider();
    provider->refreshes = true;
    OpenWith({});
    // The order of these calls is the test: the answer opens the session and leaves the challenge
    // pending until the error settles it. A lost connection cancels it, refused credentials drop
    // it without a report, and in both cases the final OnConnected would add to accepted if the
    // challenge were still kept.
    running.OnLoop([&] {
        provider->AnswerRefresh(Token("fresh"));
        session->OnClosed();  // a close leaves the challenge pending
        session->OnError(CChannelError("failed", c.type));
        session->OnConnected();  // nothing left to accept
    });
    const std::uint16_t id = provider->refresh->GetId();
    // Both branches name the vector type because a braced list alone cannot be an operand of the
    // conditional operator.
    EXPECT_EQ(provider->cancelled, c.cancels ? std::vector<std::uint16_t>{id} : std::vector<std::uint16_t>{});
    EXPECT_THAT(provider->accepted, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, WebsocketErrorTest,
                         ::testing::Values(ErrorCase{"InvalidCredentials", CChannelError::eINVALID_CREDENTIALS, false},
                                           ErrorCase{"ConnectionLost", CChannelError::eCONNECTION_LOST, true},
                                           ErrorCase{"InvalidCertificate", CChannelError::eINVALID_CERTIFICATE, true}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---- Observers ----

// Removes another observer (or adds one) when it hears the message.
struct CMeddlingObserver : IWebsocketSessionDataObserver, IWebsocketSessionStateObserver {
    void OnWebsocketSessionTextReceived(const std::string& text) override { Heard("text " + text); }
    void OnWebsocketSessionDataReceived(const std::vector<std::uint8_t>& data) override
    {
        Heard("data " + std::to_string(data.size()));
    }
    void OnWebsocketSessionConnected() override { Heard("connected"); }
    void OnWebsocketSessionClosed() override { Heard("closed"); }
    void OnWebsocketSessionError(const CChannelError&) override { Heard("error"); }
    void Heard(const std::string& what)
    {
        // The event is stored before the hook runs, so heard includes it whatever the hook does to
        // the observer lists. The hook runs again on each later event until the test replaces or
        // clears it.
        heard.push_back(what);
        if (onHeard) {
            onHeard();
        }
    }
    std::vector<std::string> heard;
    std::function<void()> onHeard;
};

TEST_F(WebsocketSessionTest, AnObserverRemovedDuringAFanOutIsSkippedAndOneAddedIsNotCalled)
{
    // Two observers in one array, so that the first by address comes first.
    CMeddlingObserver observers[3];
    CMeddlingObserver& first = observers[0];
    CMeddlingObserver& second = observers[1];
    CMeddlingObserver& added = observers[2];
    session->AddDataObserver(&first);
    session->AddDataObserver(&second);
    // Were it stored twice, the single RemoveDataObserver call in the hook would leave an entry
    // behind and second would hear the text.
    session->AddDataObserver(&second);  // one entry
    session->AddStateObserver(&first);
    session->AddStateObserver(&second);
    // This runs in the middle of the fan-out, before second has its turn. Second must be skipped
    // although it was registered when the event began, and added has to wait for the next event.
    first.onHeard = [&] {
        session->RemoveDataObserver(&second);
        session->AddDataObserver(&added);
    };
    running.OnLoop([&] { session->NotifyTextReceived("hello"); });
    // State observers are registered separately, so second is still among them after its removal
    // as a data observer, and the same check is repeated there.
    first.onHeard = [&] {
        session->RemoveStateObserver(&second);
        session->AddStateObserver(&added);
    };
    running.OnLoop([&] { session->OnConnected(); });
    EXPECT_THAT(first.heard, ElementsAre("text hello", "connected"));
    EXPECT_THAT(second.heard, IsEmpty());
    EXPECT_THAT(added.heard, IsEmpty());

    // With the hook cleared the lists stay as they are. The one called added is now in both and
    // hears all three events, the three bytes as "data 3".
    first.onHeard = nullptr;
    running.OnLoop([&] {
        session->NotifyDataReceived({1, 2, 3});
        session->OnError(CChannelError());
        session->OnClosed();
    });
    EXPECT_THAT(added.heard, ElementsAre("data 3", "error", "closed"));
    session->RemoveDataObserver(&second);  // absent: nothing happens
}

TEST_F(WebsocketSessionTest, AFanOutToManyObserversSkipsOneRemovedMeanwhileAndCallsNoneAdded)
{
    // More observers than a small snapshot holds; in one array, so that their order is known.
    constexpr std::size_t kCount = 12;
    CMeddlingObserver observers[kCount + 1];
    for (std::size_t i = 0; i < kCount; ++i) {
        session->AddDataObserver(&observers[i]);
    }
    // Indices 0 to 11 are registered; 11 is removed and 12 is added by the hook of index 0. The
    // removed one has to come last, since it would already have heard the text if its turn came
    // before the hook ran. The loop below stops at index 10 and so leaves it out.
    CMeddlingObserver& removed = observers[kCount - 1];
    CMeddlingObserver& added = observers[kCount];
    observers[0].onHeard = [&] {
        session->RemoveDataObserver(&removed);
        session->AddDataObserver(&added);
    };
    running.OnLoop([&] { session->NotifyTextReceived("hello"); });
    for (std::size_t i = 0; i + 1 < kCount; ++i) {
        EXPECT_THAT(observers[i].heard, ElementsAre("text hello")) << i;
    }
    EXPECT_THAT(removed.heard, IsEmpty());
    EXPECT_THAT(added.heard, IsEmpty());
}

// ---- Posting from other threads, power handles ----

TEST_F(WebsocketSessionTest, PostedEventsArriveOnTheLoopAndReleaseThePowerHandlesOnce)
{
    CStateRecorder recorder;
    session->AddStateObserver(&recorder);
    running.OnLoop([&] {
        session->AcquirePowerHandles();
        session->AcquirePowerHandles();  // already held
    });
    // The second acquire must add nothing, so each list has exactly one entry.
    EXPECT_THAT(power->Requirements(), ElementsAre(CWebsocketSession::kPowerHandleName));
    EXPECT_THAT(power->Tasks(), ElementsAre("CWebSocketSession::Open"));

    // Two engine threads report at once; the handles are given back once.
    std::thread connected([&] { session->PostConnected(); });
    std::thread failed([&] { session->PostError(CChannelError("gone", CChannelError::eCONNECTION_LOST)); });
    connected.join();
    failed.join();
    // Started only after both joins, so its post comes behind the other two. That is why "closed"
    // can be expected last, while the first two events may arrive in either order.
    std::thread closed([&] { session->PostClosed(); });
    closed.join();
    // The joins only show that the posting is done; Settle lets the loop thread run the posted
    // events before the records are read.
    running.Settle();

    EXPECT_EQ(power->EndedTasks().size(), 1u);
    EXPECT_EQ(power->RemovedRequirements().size(), 1u);
    // Fetched from inside the loop, to show that each event ran there and not on the thread that
    // posted it.
    std::thread::id loopThread;
    running.OnLoop([&] { loopThread = std::this_thread::get_id(); });
    EXPECT_THAT(recorder.events,
                UnorderedElementsAre("connected", "error eCONNECTION_LOST: gone", "closed"));
    EXPECT_EQ(recorder.events.back(), "closed");
    EXPECT_THAT(recorder.threads, ::testing::Each(loopThread));
    EXPECT_THAT(sink.Matching("CWebsocketSession::OnError() [this = "), ::testing::SizeIs(1));
}

TEST_F(WebsocketSessionTest, APostedEventKeepsTheSessionAliveUntilItHasRun)
{
    CStateRecorder recorder;
    session->AddStateObserver(&recorder);
    std::weak_ptr<CScriptedSession> weak = session;
    // Both statements run in one loop step, so the posted event cannot have run yet when the
    // fixture's reference goes. Only the post itself is left to hold the session.
    running.OnLoop([&] {
        session->PostConnected();
        session.reset();
        EXPECT_FALSE(weak.expired());
    });
    running.Settle();
    EXPECT_THAT(recorder.events, ElementsAre("connected"));
    running.Settle();  // the batch that ran the event has been let go
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vantorkit
