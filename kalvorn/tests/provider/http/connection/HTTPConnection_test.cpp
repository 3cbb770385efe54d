/*
 * Plays a scripted service against one connection: REST requests and WebSocket messages are
 * recorded, and the tests answer them and move the loop's clock themselves. A test is a list of
 * steps that the scripted loop runs in turn; a step triggers something or answers a request, and
 * the same or a later step checks the requests, the state and what the observers heard.
 * ConnectSteps and CallSteps lead to CONNECTED and to an established call, for tests to append
 * their own steps. The two parameterized suites take from each case a function that builds the
 * steps up to a failure or a suspend, and share the way back afterwards.
 */
#include "provider/http/connection/HTTPConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "ScriptedLoop.h"
#include "ServiceScript.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/ProtocolTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/ChannelTestSupport.h"

namespace vantorkit {
namespace {

using test::CChannelFacilities;
using test::CManualEventLoop;
using test::Steps;
using namespace test::service;

std::string Header(const CHTTPRequest& request, const std::string& name)
{
    const auto found = request.m_Headers.find(name);
    return found == request.m_Headers.end() ? "<none>" : found->second;
}

// Keeps one text per event in the order heard. Failures include the printed error, so a comparison
// covers the reason and the code as well as the order.
class CObserver : public IHTTPConnectionObserver {
public:
    void OnConnectionInProgress(CHTTPConnection*) override { heard.push_back("in progress"); }
    void OnConnectionEstablished(CHTTPConnection*) override { heard.push_back("established"); }
    void OnConnectionFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>& e) override { Error("failed", e); }
    void OnConnectionSuspended(CHTTPConnection*) override { heard.push_back("suspended"); }
    void OnConnectionResumed(CHTTPConnection*) override
    {
        heard.push_back("resumed");
        // Runs after the event is recorded but still inside the notification, so a test can use
        // the connection at the very moment its observers learn of the return.
        if (onResumed) {
            onResumed();
        }
    }
    void OnConnectionSuspendFailed(CHTTPConnection*) override { heard.push_back("suspend failed"); }
    void OnConnectionResumeFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>& e) override
    {
        Error("resume failed", e);
    }
    void OnConnectionDestroyed(CHTTPConnection*) override { heard.push_back("destroyed"); }
    void ReleaseConnection(CHTTPConnection*) override { heard.push_back("release"); }
    void OnConnectionRecoveryScheduled(CHTTPConnection*, std::uint64_t ullDelayMs) override
    {
        heard.push_back("recovering");
        delays.push_back(ullDelayMs);
    }

    std::vector<std::string> heard;
    // One delay in milliseconds per scheduled attempt. They are kept apart from heard because they
    // vary within a range: heard can be compared exactly, while a test checks the range here and
    // then advances the clock by the actual value.
    std::vector<std::uint64_t> delays;
    // What a call session does when it hears of the return.
    std::function<void()> onResumed;

private:
    // Prints the error through its stream operator, so e must not be null.
    void Error(const std::string& name, const std::shared_ptr<CHTTPError>& e)
    {
        std::ostringstream text;
        text << name << " " << *e;
        heard.push_back(text.str());
    }
};

// The same kind of record for a single call. Only a failed start keeps its error text; the
// failures of offers and answers are reduced to a fixed phrase. Tests with two calls use one
// listener for each.
class CCallListener : public IHTTPCallListener {
public:
    void OnCallStarted(const std::shared_ptr<CHTTPCall>&) override { heard.push_back("started"); }
    void OnCallRinging(const std::shared_ptr<CHTTPCallAction>&) override { heard.push_back("ringing"); }
    void OnCallEstablished(const std::shared_ptr<CHTTPCallAction>&) override { heard.push_back("established"); }
    void OnCallEnded() override { heard.push_back("ended"); }
    void OnCallStartFailed(const std::shared_ptr<CHTTPError>& e) override
    {
        std::ostringstream text;
        text << "start failed " << *e;
        heard.push_back(text.str());
    }
    void OnCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>&) override { heard.push_back("details"); }
    void OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>&) override { heard.push_back("offer"); }
    void OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>&) override { heard.push_back("answer"); }
    void OnSendMediaOfferSuccessful() override { heard.push_back("offer sent"); }
    void OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>&) override { heard.push_back("offer failed"); }
    void OnMediaOfferFailed(const std::shared_ptr<CHTTPError>&) override { heard.push_back("media offer failed"); }
    void OnSendMediaAnswerSuccessful() override { heard.push_back("answer sent"); }
    void OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>&) override { heard.push_back("answer failed"); }
    void OnIncomingVideoKeyFrameRequest() override { heard.push_back("key frame"); }
    void OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>&) override { heard.push_back("offer request"); }

    std::vector<std::string> heard;
};

// The local address the connection finds is the test's to set.
class CLocalAddressFacilities : public CChannelFacilities {
public:
    using CChannelFacilities::CChannelFacilities;
    using CChannelFacilities::ResolveLocalIP;
    // Declaring this would hide the base's other overloads of the name, which is why the using
    // declaration stands above. The address is read at each call, so a test can change it between
    // a suspend and the resume.
    std::string ResolveLocalIP(const std::string&, bool, bool) override { return localAddress; }

    std::string localAddress = "192.0.2.10";
};

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest()
    {
        // Created with new and ended through Destroy in the destructor, not with delete.
        connection = new CHTTPConnection(facilities, nullptr, nullptr, nullptr, kServerURL, "user", "", "s3cr3t", 0,
                                         0, 0);
        connection->AddObserver(&observer);
    }
    ~ConnectionTest() override
    {
        if (connection != nullptr) {
            // Removed before Destroy, so the observer hears nothing of the teardown. The
            // facilities are released last because the connection was built on them.
            connection->RemoveObserver(&observer);
            connection->Destroy();
        }
        facilities->Release();
    }

    // The session that carries the REST traffic: discovery, activation, refresh, the call list,
    // call creation and the final DELETE. Its sends stay in the order they were made.
    std::shared_ptr<test::CRecordingHttpSession> Rest() { return facilities->HttpSession("HTTPUASession"); }
    // The index of the last request of that method to the URL.
    std::size_t LastRequestTo(CHTTPRequest::Method method, const std::string& url)
    {
        const auto& sends = Rest()->sends;
        // Goes from the newest request to the oldest. Comparing and decrementing in one expression
        // lets the unsigned index include 0: with three sends it looks at 2, 1 and 0 and then
        // stops.
        for (std::size_t i = sends.size(); i-- > 0;) {
            if (sends[i].request.m_eType == method && sends[i].request.m_EndpointInfo.GetURL() == url) {
                return i;
            }
        }
        ADD_FAILURE() << "no such request to " << url;
        return SIZE_MAX;
    }
    std::size_t RequestsTo(CHTTPRequest::Method method, const std::string& url)
    {
        // Counts over the whole run, so 1 for the services URL means one activation since the
        // first connect and not one since the last step.
        std::size_t count = 0;
        for (const auto& send : Rest()->sends) {
            count += send.request.m_eType == method && send.request.m_EndpointInfo.GetURL() == url;
        }
        return count;
    }
    // The id of the subscription the connection sent last.
    std::string LastSubscribeId()
    {
        const auto& sent = Websocket().sent;
        // Reads the newest message on the current WebSocket, whatever it is; for one that is no
        // subscription the id comes out empty. So it has to be called after the discovery document
        // was received and before the connection sends something else.
        return sent.empty() ? "" : test::ParseJson(sent.back().bytes)["subscribe"]["requestId"].asString();
    }
    // Whether the connection scheduled that many recovery attempts; if not, the run ends here.
    bool ScheduledAttempts(std::size_t count)
    {
        // Guards the reads of delays by index. Abort ends the script but not the step in hand, so
        // the caller has to test the result before it goes on to use a delay.
        if (observer.delays.size() == count) {
            return true;
        }
        ADD_FAILURE() << "recovery attempts scheduled: " << observer.delays.size() << ", expected " << count;
        script.Abort();
        return false;
    }
    // The newest session, so after a reopening this is another object than before, and a test that
    // still needs the old one has to keep its own pointer. At least one session must have been
    // opened, as back on an empty list is undefined.
    test::CScriptedWebsocketSession& Websocket() { return *facilities->websocketSessions.back(); }
    // Returns a copy, so the request stays readable when further sends make the list grow.
    CHTTPRequest LastRequest() { return Rest()->sends.back().request; }
    // Plays the service's reply by calling the recorded request's own callback, so the connection
    // has dealt with it when this returns and the same step can check the result. Without an index
    // the tests mean the newest request. An empty body passes no stream at all and an empty type
    // adds no header.
    void Answer(std::uint16_t status, const std::string& contentType, const std::string& body,
                std::size_t index = SIZE_MAX)
    {
        CHTTPResponse response(CHTTPMessage::eVERSION_1_1,
                               body.empty() ? nullptr : std::make_shared<CMemoryIOStream>(body), status, {});
        if (!contentType.empty()) {
            response.AddHeader(kHTTPHeaderContentType, contentType);
        }
        Rest()->At(index).onResponse(response);
    }
    // Discovery, WebSocket, subscription, activation: CONNECTED. Without the fallback's
    // href a WebSocket that cannot be opened fails the channel at once.
    Steps ConnectSteps(bool withFallback = true)
    {
        // Each step needs what the one before it caused: the WebSocket is opened after the service
        // document is answered, and the activation goes out after the subscription is confirmed.
        // The last step answers that activation. The steps run after this function has returned,
        // so they hold withFallback by value.
        return {
            [this] { connection->Connect(); },
            [this, withFallback] {
                Json::Value resources = test::ParseJson(Resources());
                if (!withFallback) {
                    resources["notificationService"].removeMember("sse");
                }
                Answer(200, kResourcesType, WriteCompactJson(resources));
            },
            [this] { Websocket().OnConnected(); },
            [this] { Websocket().ReceiveText(kDiscovery); },
            [this] { Websocket().ReceiveText(Subscribed("subscribeTelephony1")); },
            [this] { Answer(200, "", ""); },
        };
    }
    // A call C1 started and established.
    Steps CallSteps()
    {
        // Needs a connected connection. The id C1 is learned from the 201 answer, so that step has
        // to come before the telephony event, which finds its call by id.
        return {
            [this] {
                auto pPreferences = CHTTPCallPreferences_v1::Create();
                pPreferences->SetSdpOffer("v=0\r\n");
                EXPECT_TRUE(connection->StartCall(pPreferences, callListener));
            },
            [this] { Answer(201, kCallType, R"({"callId":"C1"})"); },
            [this] { Websocket().ReceiveText(Telephony("C1", "callEstablished")); },
        };
    }

    // Declared ahead of the facilities and the script because both are built from it.
    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CLocalAddressFacilities> facilities = std::make_shared<CLocalAddressFacilities>(loop);
    test::CScriptedLoop script{loop};
    CObserver observer;
    std::shared_ptr<CCallListener> callListener = std::make_shared<CCallListener>();
    CHTTPConnection* connection = nullptr;
};

TEST_F(ConnectionTest, ConnectsWithTheExactSequence)
{
    // In place before the script runs, so the search for the token at the end covers the log of
    // the entire exchange, discovery included.
    test::CCapturingLogSink log;
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {[&] {
        const auto& sends = Rest()->sends;
        // Discovery and activation are the only REST requests; the subscription between them
        // travels over the WebSocket.
        ASSERT_EQ(sends.size(), 2u);
        EXPECT_EQ(sends[0].request.m_EndpointInfo.GetURL(), kServerURL);
        EXPECT_EQ(sends[0].request.m_eType, CHTTPRequest::eGET);
        EXPECT_EQ(Header(sends[0].request, "Authorization"), "YBQToken s3cr3t");
        EXPECT_EQ(Header(sends[0].request, "Accept"),
                  "application/vnd.norvane.rmx.resources.v1+json,application/vnd.norvane.rmx.error.v1+json");
        EXPECT_EQ(sends[0].request.m_unTimeout, 30000u);
        EXPECT_EQ(Websocket().opened, (std::vector<std::string>{"wss://127.0.0.1:8443/notify/ws"}));
        ASSERT_EQ(Websocket().sent.size(), 1u);
        // Both texts are parsed and written out again, so spacing and the order of members in the
        // expected JSON make no difference.
        EXPECT_EQ(test::JsonText(test::ParseJson(Websocket().sent[0].bytes)),
                  test::JsonText(test::ParseJson(R"({"subscribe":{"requestId":"subscribeTelephony1","resources":[
                      {"application":"RMX","resource":"https://127.0.0.1:8443/rmx/s/S1/calls","service":"telephony"}],
                      "version":"1"}})")));
        EXPECT_EQ(sends[1].request.m_EndpointInfo.GetURL(), "https://127.0.0.1:8443/rmx/s/S1/services");
        EXPECT_EQ(sends[1].request.m_eType, CHTTPRequest::ePOST);
        EXPECT_EQ(Header(sends[1].request, "Authorization"), "<none>") << "the token goes with discovery only";
        std::string body;
        sends[1].request.m_Data->Read(body, 0);
        EXPECT_EQ(test::JsonText(test::ParseJson(body)),
                  test::JsonText(test::ParseJson(R"({"action":"ACTIVATE","service":"CALLS",
                      "extendedData":{"mode":"COMPUTER","mediaServiceType":"STANDARD"}})")));
        EXPECT_TRUE(connection->IsConnected());
        EXPECT_EQ(observer.heard, (std::vector<std::string>{"in progress", "established"}));
        for (const auto& line : log.Texts()) {
            EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        }
    }}));
}

// Each of these answers has to end in RELEASED with one failure heard and no WebSocket opened,
// instead of leaving the connection in CONNECTING.
TEST_F(ConnectionTest, DiscoveryFailuresReleaseTheConnection)
{
    // An empty type or body leaves that part out of the answer. heard is the observer's full text,
    // so the error's wording is checked along with its kind.
    const struct {
        std::uint16_t status;
        const char* type;
        std::string body;
        const char* heard;
    } cases[] = {
        {401, "", "", "failed AUTHENTICATION_ERROR, Protocol Error Code: 401"},
        {200, kResourcesType, R"({"notificationService":{"websocket":{"href":"wss://h/ws"}}})",
         "failed INVALID_RESPONSE, Error Msg: The service document has no services href."},
        // A WebSocket href the channel cannot take is refused with the reason, never a crash.
        {200, kResourcesType,
         R"({"resources":[{"name":"calls","serviceReference":{"href":"https://h/c"}},
             {"name":"services","serviceReference":{"href":"https://h/s"}}],
             "notificationService":{"websocket":{"href":"ftp://h/ws"}}})",
         "failed INVALID_RESPONSE, Error Msg: The service document's notification WebSocket href is not wss: "
         "ftp://h/ws"},
        // An http href would carry the session's cookie and documents in clear: nothing is sent to it.
        {200, kResourcesType,
         R"({"resources":[{"name":"calls","serviceReference":{"href":"https://h/c"}},
             {"name":"services","serviceReference":{"href":"http://h/s"}}],
             "notificationService":{"websocket":{"href":"wss://h/ws"}}})",
         "failed INVALID_RESPONSE, Error Msg: The service document's services href is not https: http://h/s"},
    };
    for (const auto& c : cases) {
        ConnectionTest* self = this;
        (void)self;
        // Each case gets a loop, facilities and connection of its own, because a connection in
        // RELEASED takes no further Connect.
        auto pLoop = std::make_shared<CManualEventLoop>();
        auto pFacilities = std::make_shared<CChannelFacilities>(pLoop);
        test::CScriptedLoop localScript(pLoop);
        CObserver localObserver;
        auto* pConnection = new CHTTPConnection(pFacilities, nullptr, nullptr, nullptr, kServerURL, "u", "", "t", 0, 0, 0);
        pConnection->AddObserver(&localObserver);
        localScript.Run({
            [&] { pConnection->Connect(); },
            [&] {
                CHTTPResponse response(CHTTPMessage::eVERSION_1_1,
                                       c.body.empty() ? nullptr : std::make_shared<CMemoryIOStream>(c.body), c.status, {});
                if (*c.type != '\0') {
                    response.AddHeader(kHTTPHeaderContentType, c.type);
                }
                pFacilities->HttpSession("HTTPUASession")->sends.back().onResponse(response);
            },
            [&] {
                EXPECT_TRUE(pConnection->IsReleased()) << c.heard;
                EXPECT_EQ(localObserver.heard, (std::vector<std::string>{"in progress", c.heard}));
                EXPECT_TRUE(pFacilities->websocketSessions.empty());
                // Done inside the last step, while the local loop still runs and before
                // localObserver goes out of scope at the end of this turn.
                pConnection->RemoveObserver(&localObserver);
                pConnection->Destroy();
            },
        });
        pFacilities->Release();
    }
}

// The timer fires every 30 s, a third of the 90 s time-out, but sends nothing until 31 s have
// passed since the last success. So 30 s stays silent, 60 s refreshes and succeeds, and 90 s is
// silent again. The refreshes at 120, 150 and 180 s fail; the last comes 120 s after the success
// at 60 s, which is beyond the time-out, and the connection is released.
TEST_F(ConnectionTest, RefreshEveryThirdOfTheTimeoutOnlyAfterThirtyOneSeconds)
{
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] { script.Advance(30000); },  // 30 s after discovery: too early to refresh
        [&] {
            EXPECT_EQ(Rest()->sends.size(), 2u);
            script.Advance(30000);
        },
        [&] {
            ASSERT_EQ(Rest()->sends.size(), 3u);
            EXPECT_EQ(LastRequest().m_EndpointInfo.GetURL(), "https://127.0.0.1:8443/rmx/s/S1/refresh");
            EXPECT_EQ(Header(LastRequest(), "Accept"), "application/vnd.norvane.rmx.error.v1+json");
            // Answered before the clock moves on, so the success counts from 60 s. Answered after
            // the advance it would count from 90 s and shift each check below.
            Answer(204, "", "");
            script.Advance(30000);
        },
        [&] {
            EXPECT_EQ(Rest()->sends.size(), 3u) << "30 s after the success";
            script.Advance(30000);
        },
        [&] {
            ASSERT_EQ(Rest()->sends.size(), 4u);
            Answer(500, "", "");  // 60 s after the last success, within the 90 s time-out: tried again
            script.Advance(30000);
        },
        [&] {
            ASSERT_EQ(Rest()->sends.size(), 5u);
            Answer(500, "", "");  // 90 s: still within
            script.Advance(30000);
        },
        [&] {
            ASSERT_EQ(Rest()->sends.size(), 6u);
            // The session is not given up when the time-out passes but when this last refresh is
            // answered with an error, whose text the observer then gets.
            EXPECT_TRUE(connection->IsConnected());
            Answer(500, "", "");  // 120 s: the session expired
        },
        [&] {
            EXPECT_TRUE(connection->IsReleased());
            EXPECT_EQ(observer.heard.back(), "failed SERVER_ERROR, Protocol Error Code: 500");
        },
    }));
}

TEST_F(ConnectionTest, ChannelLossRecoversWithinFiveToTenSecondsAndFetchesTheCalls)
{
    std::uint64_t closedAt = 0;
    std::size_t sessions = 0;
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] {
            sessions = facilities->websocketSessions.size();
            closedAt = loop->GetCurrentTimeMs();
            Websocket().OnClosed();
        },
        [&] {
            // A lost channel leads to DISCONNECTED and not to RELEASED. Observers hear of the
            // failure first and of the scheduled attempt second.
            EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eDISCONNECTED);
            EXPECT_EQ(observer.heard, (std::vector<std::string>{"in progress", "established",
                                                                "failed CONNECTION_ERROR, Error Msg: Disconnected",
                                                                "recovering"}));
            // The first delay lies between 5000 and 10000 ms. One millisecond short of the lower
            // end nothing may have opened; the 5001 ms of the next step reach 10000, by which time
            // the attempt is due whatever delay was drawn.
            script.Advance(4999);
        },
        [&] {
            EXPECT_EQ(facilities->websocketSessions.size(), sessions) << "not before 5 s";
            script.Advance(5001);
        },
        [&] {
            ASSERT_EQ(facilities->websocketSessions.size(), sessions + 1) << "by 10 s";
            Websocket().OnConnected();
        },
        [&] { Websocket().ReceiveText(kDiscovery); },
        [&] {
            // Subscriptions are numbered across channels, so the second channel's request carries
            // 2 and its confirmation has to name the same id.
            EXPECT_EQ(test::ParseJson(Websocket().sent.back().bytes)["subscribe"]["requestId"].asString(),
                      "subscribeTelephony2");
            Websocket().ReceiveText(Subscribed("subscribeTelephony2"));
        },
        [&] {
            EXPECT_TRUE(connection->IsConnected());
            EXPECT_EQ(observer.heard.back(), "established");
            // Back from DISCONNECTED: the calls are fetched (no activation); the refresh waits for 31 s.
            EXPECT_EQ(LastRequest().m_EndpointInfo.GetURL(), kCallsURL);
            EXPECT_EQ(LastRequest().m_eType, CHTTPRequest::eGET);
            // Discovery, the first activation and this fetch. The service session outlives the
            // lost channel, so neither of the first two is repeated.
            EXPECT_EQ(Rest()->sends.size(), 3u);
            (void)closedAt;
        },
    }));
}

// A service that stays away: each failed reopening waits about twice as long.
TEST_F(ConnectionTest, FailedReopeningsBackOffFurther)
{
    // Milliseconds from the loss, or from the latest refusal, to the reopening that followed; one
    // entry per attempt.
    std::vector<std::uint64_t> reopenedAfter;
    std::uint64_t since = 0;
    std::size_t sessions = 0;
    const auto failAndMeasure = [&] {
        // The WebSocket is refused and there is no other way in: the reopening fails.
        sessions = facilities->websocketSessions.size();
        // Count and clock are taken before the refusal, because the refusal is what starts the
        // next delay.
        since = loop->GetCurrentTimeMs();
        Websocket().OnError(CChannelError("refused", CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED));
    };
    Steps steps = {
        [&] { connection->Connect(); },
        [&] {
            Json::Value resources = test::ParseJson(Resources());
            resources["notificationService"].removeMember("sse");
            Answer(200, kResourcesType, WriteCompactJson(resources));
        },
        [this] { Websocket().OnConnected(); },
        [this] { Websocket().ReceiveText(kDiscovery); },
        [this] { Websocket().ReceiveText(Subscribed("subscribeTelephony1")); },
        [&] { Answer(200, "", ""); },
        [&] {
            since = loop->GetCurrentTimeMs();
            sessions = facilities->websocketSessions.size();
            Websocket().OnClosed();
        },
    };
    // The clock moves in steps of 1 s until a new WebSocket shows up and stands still for the
    // remaining steps, which allows up to 201 s per attempt. The measured time can therefore
    // exceed the true delay by up to a second.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The steps run long after these loops have ended, so although they capture by reference
        // they must not use attempt or second.
        steps.push_back([&] { script.Advance(1000); });
        for (int second = 0; second < 200; ++second) {
            steps.push_back([&] {
                if (facilities->websocketSessions.size() == sessions) {
                    script.Advance(1000);
                }
            });
        }
        steps.push_back([&] {
            ASSERT_GT(facilities->websocketSessions.size(), sessions);
            reopenedAfter.push_back(loop->GetCurrentTimeMs() - since);
            failAndMeasure();
        });
    }
    script.Run(steps);
    // A failed ASSERT inside a step leaves only that step, so a missing measurement is caught here
    // before the limits are compared by index.
    ASSERT_EQ(reopenedAfter.size(), 4u);
    const std::uint64_t low[] = {5000, 10000, 20000, 40000};
    // Twice the lower limit plus the 1 s of the clock's steps: the third delay is 20 to 40 s, so
    // it may measure up to 41000.
    const std::uint64_t high[] = {11000, 21000, 41000, 81000};
    for (std::size_t i = 0; i < reopenedAfter.size(); ++i) {
        EXPECT_GE(reopenedAfter[i], low[i]) << i;
        EXPECT_LE(reopenedAfter[i], high[i]) << i;
    }
    // Refusals during recovery do not use the connection up; after the fourth one it is still
    // waiting for another attempt.
    EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eDISCONNECTED);
}

TEST_F(ConnectionTest, TelephonyRouting)
{
    test::CCapturingLogSink log;
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), test::CScriptedLoop::Then(CallSteps(), {
        [&] {
            EXPECT_EQ(callListener->heard, (std::vector<std::string>{"started", "established"}));
            // No call C9 was started, so the event is logged and goes to no listener. The checks
            // can follow in the same step because ReceiveText has the message handled before it
            // returns.
            Websocket().ReceiveText(Telephony("C9", "callRinging"));
            EXPECT_EQ(log.Matching("No call entry found for callId=C9. Ignoring notification").size(), 1u);
            Websocket().ReceiveText(Telephony("C1", "videoKeyFrameRequest"));
            Websocket().ReceiveText(Telephony("C1", "updateCallData", R"({"action":"UPDATE_VIDEO"})"));
            auto pOffer = CHTTPCallAction_v1::Create();
            pOffer->SetAction(eCALL_ACTION_HOLD);
            // The unanswered offer keeps a transaction open on C1, and while it is open a key
            // frame request for that call is refused.
            EXPECT_TRUE(connection->SendMediaOffer("C1", pOffer));
            EXPECT_TRUE(connection->IsTransactionInProgress("C1"));
            EXPECT_FALSE(connection->SendOutgoingKeyFrameRequest("C1"));
            // The service ends the call during the media change: the change is replaced.
            Websocket().ReceiveText(Telephony("C1", "callEnded"));
            // There is no "offer failed" for the open offer: the listener hears only that the call
            // ended.
            EXPECT_EQ(callListener->heard,
                      (std::vector<std::string>{"started", "established", "key frame", "details", "ended"}));
            EXPECT_FALSE(connection->EndCall("C1")) << "the entry is gone";
        },
    })));
}

// The service's request for media can overtake the answer to the create-call request. While a
// start is pending the request is kept, and the 201 that brings C1 makes the connection answer it
// with the SDP offer the start was given.
TEST_F(ConnectionTest, EarlyCreateMediaRequestIsKeptForThePendingCall)
{
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] {
            auto pPreferences = CHTTPCallPreferences_v1::Create();
            pPreferences->SetSdpOffer("v=0 offer\r\n");
            connection->StartCall(pPreferences, callListener);
            Websocket().ReceiveText(Telephony("C1", "createMediaRequest"));
            EXPECT_EQ(Websocket().sent.size(), 1u) << "no answer before the call id is known";
            Answer(201, kCallType, R"({"callId":"C1"})");
            ASSERT_EQ(Websocket().sent.size(), 2u);
            const Json::Value notify = test::ParseJson(Websocket().sent[1].bytes);
            // The id is made of a running number, the kind of message and the call, and the
            // service's confirmation has to repeat it in full.
            EXPECT_EQ(notify["notify"]["requestId"].asString(), "notifyTelephony1/createMediaResponse/C1");
            // messageData is JSON text inside a JSON message, so it has to be parsed a second
            // time.
            const Json::Value action =
                test::ParseJson(notify["notify"]["notifications"][0]["contents"]["messageData"].asString());
            EXPECT_EQ(action["actionDetails"]["sdp"].asString(), "v=0 offer\r\n");
            Websocket().ReceiveText(Notified("notifyTelephony1/createMediaResponse/C1"));
            // The confirmation of this message is not passed on as a sent offer; the call has only
            // heard that it started.
            EXPECT_EQ(callListener->heard, (std::vector<std::string>{"started"}));
        },
    }));
}

TEST_F(ConnectionTest, LastGracefulReleaseTerminatesTheSession)
{
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] {
            connection->SetUseCount(2);
            connection->GracefulShutdown();
            EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eSHUTDOWN);
            // From CONNECTED the graceful shutdown first deletes the service session at its own
            // URL. The observer's "release" is there once the 204 has come in.
            EXPECT_EQ(LastRequest().m_eType, CHTTPRequest::eDELETE);
            EXPECT_EQ(LastRequest().m_EndpointInfo.GetURL(), "https://127.0.0.1:8443/rmx/s/S1");
            Answer(204, "", "");
            EXPECT_EQ(observer.heard.back(), "release");
        },
    }));
}

TEST_F(ConnectionTest, CalsServiceDeactivatedReleasesAndEndsCalls)
{
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), test::CScriptedLoop::Then(CallSteps(), {
        [&] {
            // A status message belongs to no call, hence the empty id. Service and status are
            // written into the scripted envelope afterwards.
            Json::Value envelope = test::ParseJson(Telephony("", "serviceStatusChanged"));
            envelope["notification"]["contents"]["service"] = "Calls";
            envelope["notification"]["contents"]["status"] = "DEACTIVATED";
            Websocket().ReceiveText(WriteCompactJson(envelope));
            // Losing the service itself releases the connection, unlike the loss of the channel,
            // which starts a recovery. The calls do not survive it and each listener is told.
            EXPECT_TRUE(connection->IsReleased());
            EXPECT_EQ(callListener->heard.back(), "ended");
        },
    })));
}

// A pending call placed when the connection goes ends once, with the connection's error.
TEST_F(ConnectionTest, PendingStartEndsOnceWhenTheConnectionIsReleased)
{
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] {
            connection->StartCall(CHTTPCallPreferences_v1::Create(), callListener);
            // Taken before Disconnect, while the create-call request is surely the newest one. The
            // cast relies on the recording session handing out tasks of that type.
            const auto pCreateCall = std::static_pointer_cast<test::CRecordedTask>(Rest()->sends.back().task);
            connection->Disconnect();
            EXPECT_EQ(pCreateCall->cancels, 1) << "the create-call request goes with the connection";
            // The call had not started yet, so its listener hears a failed start and not "ended".
            EXPECT_EQ(callListener->heard, (std::vector<std::string>{
                                               "start failed CONNECTION_ERROR, Error Msg: Connection was lost during "
                                               "call setup."}));
            Answer(201, kCallType, R"({"callId":"C1"})");  // too late: dropped
            EXPECT_EQ(callListener->heard.size(), 1u);
        },
    }));
}

// A first connect whose channel cannot be opened at all is released (it does not wait in
// CONNECTING for ever).
TEST_F(ConnectionTest, AFirstConnectWhoseChannelIsRefusedIsReleased)
{
    script.Run({
        [&] { connection->Connect(); },
        [&] {
            Json::Value resources = test::ParseJson(Resources());
            resources["notificationService"].removeMember("sse");
            Answer(200, kResourcesType, WriteCompactJson(resources));
        },
        [&] { Websocket().OnError(CChannelError("refused", CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED)); },
        [&] {
            // The same refusal during a recovery leaves the connection in DISCONNECTED with
            // another attempt scheduled. Here it was never connected, so it ends and no
            // "recovering" is heard.
            EXPECT_TRUE(connection->IsReleased());
            // The failure gives the channel's reason.
            EXPECT_EQ(observer.heard,
                      (std::vector<std::string>{
                          "in progress", "failed CONNECTION_ERROR, Error Msg: Connection service failed to connect"}));
        },
    });
}

// A reopened channel that fails again, each way it can; each time the next attempt is
// scheduled on the back-off, until one brings the connection back.
class ConnectionRecoveryTest;
// fail is a plain function pointer, so the lambdas given for it cannot capture and receive the
// fixture as an argument. The steps they return hold that reference, which is valid because the
// fixture lives until the script has run.
struct RecoveryCase {
    const char* name;
    // From the reopened WebSocket session on, up to the failure of the attempt.
    Steps (*fail)(ConnectionRecoveryTest& t);
};

// Found by gtest when it prints the parameter, which would otherwise appear as raw bytes.
void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter through WithParamInterface, because ConnectionTest already derives from Test
// and TestWithParam would bring in a second one.
class ConnectionRecoveryTest : public ConnectionTest, public ::testing::WithParamInterface<RecoveryCase> {
public:
    // A static member, so that the lambdas in it may use the fixture's protected members through
    // t.
    static std::vector<RecoveryCase> Cases()
    {
        // Ordered by how far the reopening gets: the socket, the discovery document, the
        // subscription, and last the call list.
        return {
            {"SocketRefused", [](ConnectionRecoveryTest& t) -> Steps {
                 return {[&t] {
                     // This fails the attempt at once only because the test connects without the
                     // fallback's href.
                     t.Websocket().OnError(
                         CChannelError("refused", CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED));
                 }};
             }},
            {"ClosedBeforeTheDiscovery", [](ConnectionRecoveryTest& t) -> Steps {
                 return {[&t] { t.Websocket().OnConnected(); }, [&t] { t.Websocket().OnClosed(); }};
             }},
            {"ErrorBeforeTheDiscovery", [](ConnectionRecoveryTest& t) -> Steps {
                 return {[&t] { t.Websocket().OnConnected(); },
                         [&t] { t.Websocket().OnError(CChannelError("reset", CChannelError::eCONNECTION_LOST)); }};
             }},
            {"ClosedAfterTheDiscovery", [](ConnectionRecoveryTest& t) -> Steps {
                 return {[&t] { t.Websocket().OnConnected(); }, [&t] { t.Websocket().ReceiveText(kDiscovery); },
                         [&t] { t.Websocket().OnClosed(); }};
             }},
            {"ErrorAfterTheDiscovery", [](ConnectionRecoveryTest& t) -> Steps {
                 return {[&t] { t.Websocket().OnConnected(); }, [&t] { t.Websocket().ReceiveText(kDiscovery); },
                         [&t] { t.Websocket().OnError(CChannelError("reset", CChannelError::eCONNECTION_LOST)); }};
             }},
            {"DiscoveryTimesOut", [](ConnectionRecoveryTest& t) -> Steps {
                 // The socket is open but no discovery document follows; after 30 s the connection
                 // gives the attempt up by itself.
                 return {[&t] { t.Websocket().OnConnected(); }, [&t] { t.script.Advance(30000); }};
             }},
            {"DiscoveryWithoutTelephony", [](ConnectionRecoveryTest& t) -> Steps {
                 return {[&t] { t.Websocket().OnConnected(); },
                         [&t] { t.Websocket().ReceiveText(kDiscoveryWithoutTelephony); }};
             }},
            {"SubscriptionRefused", [](ConnectionRecoveryTest& t) -> Steps {
                 // The id is read when the step runs and not when the case is built, since the
                 // refusal has to name the subscription that was just sent.
                 return {[&t] { t.Websocket().OnConnected(); }, [&t] { t.Websocket().ReceiveText(kDiscovery); },
                         [&t] { t.Websocket().ReceiveText(SubscribeRefused(t.LastSubscribeId())); }};
             }},
            {"SubscriptionTimesOut", [](ConnectionRecoveryTest& t) -> Steps {
                 // The subscription was sent but is never confirmed, and the attempt ends after
                 // the same 30 s as a missing discovery.
                 return {[&t] { t.Websocket().OnConnected(); }, [&t] { t.Websocket().ReceiveText(kDiscovery); },
                         [&t] { t.script.Advance(30000); }};
             }},
            {"GetCallsFails", [](ConnectionRecoveryTest& t) -> Steps {
                 return {[&t] { t.Websocket().OnConnected(); }, [&t] { t.Websocket().ReceiveText(kDiscovery); },
                         [&t] { t.Websocket().ReceiveText(Subscribed(t.LastSubscribeId())); },
                         [&t] {
                             // The furthest a failing attempt gets: the channel is subscribed and
                             // the state is already CONNECTED. A failed call list still sends the
                             // connection back to DISCONNECTED, and the back-off goes on from
                             // where it was.
                             ASSERT_TRUE(t.connection->IsConnected());
                             // Looked up by method and URL, so the answer reaches the call list
                             // whatever else may have been sent after it.
                             t.Answer(500, "", "", t.LastRequestTo(CHTTPRequest::eGET, kCallsURL));
                         }};
             }},
        };
    }
};

TEST_P(ConnectionRecoveryTest, AFailedAttemptSchedulesTheNextUntilOneComesBack)
{
    std::size_t sessions = 0;
    Steps steps = ConnectSteps(false);
    steps.push_back([&] { Websocket().OnClosed(); });  // the working channel drops
    steps.push_back([&] {
        EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eDISCONNECTED);
        if (ScheduledAttempts(1)) {
            sessions = facilities->websocketSessions.size();
            // Advances by exactly the delay that was announced, so the attempt is due now and the
            // next step can look for its session.
            script.Advance(observer.delays[0]);
        }
    });
    steps.push_back([&] {
        // Checked ahead of the case's own steps, which act on the newest WebSocket. Without a new
        // session they would drive the one that was closed.
        if (facilities->websocketSessions.size() != sessions + 1) {
            ADD_FAILURE() << "no first attempt";
            script.Abort();
        }
    });
    // The call only builds the case's steps; they run in order with the rest once the script
    // starts.
    steps = test::CScriptedLoop::Then(steps, GetParam().fail(*this));
    steps = test::CScriptedLoop::Then(steps, {
        [&] {
            // That attempt failed; the next one waits twice as long.
            EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eDISCONNECTED);
            if (!ScheduledAttempts(2)) {
                return;
            }
            // The range of the second attempt. Had the failed attempt reset the back-off, the
            // delay would lie between 5000 and 10000 again.
            EXPECT_GE(observer.delays[1], 10000u);
            EXPECT_LE(observer.delays[1], 20000u);
            sessions = facilities->websocketSessions.size();
            // One millisecond short here and one more in the next step, which ties the reopening
            // to the announced delay.
            script.Advance(observer.delays[1] - 1);
        },
        [&] {
            EXPECT_EQ(facilities->websocketSessions.size(), sessions) << "not before its time";
            script.Advance(1);
        },
        [&] {
            if (facilities->websocketSessions.size() != sessions + 1) {
                ADD_FAILURE() << "no next attempt";
                script.Abort();
                return;
            }
            Websocket().OnConnected();
        },
        [&] { Websocket().ReceiveText(kDiscovery); },
        [&] { Websocket().ReceiveText(Subscribed(LastSubscribeId())); },
        [&] {
            ASSERT_TRUE(connection->IsConnected());
            EXPECT_EQ(observer.heard.back(), "established");
            // An empty list is a valid answer and completes the return.
            Answer(200, kCallsType, R"({"calls":[]})", LastRequestTo(CHTTPRequest::eGET, kCallsURL));
        },
        [&] {
            EXPECT_TRUE(connection->IsConnected());
            // Still the two delays of the earlier failures, so the successful return has scheduled
            // nothing further.
            EXPECT_EQ(observer.delays.size(), 2u);
        },
    });
    script.Run(steps);
}

// Each case's name becomes the suffix of its test, so the names have to differ from one another
// and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachWay, ConnectionRecoveryTest, ::testing::ValuesIn(ConnectionRecoveryTest::Cases()),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             return std::string(info.param.name);
                         });

// A resume whose reopening fails goes on recovering from DISCONNECTED.
TEST_F(ConnectionTest, AFailedResumeKeepsRecovering)
{
    std::size_t sessions = 0;
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] {
            // Both in one step, so the loop runs nothing between them and the connection goes
            // through SUSPENDED to RESUMING directly.
            connection->Suspend();
            connection->Resume();
        },
        [&] {
            EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eRESUMING);
            Websocket().OnConnected();
        },
        [&] { Websocket().OnClosed(); },
        [&] {
            EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eDISCONNECTED);
            // While resuming, a loss is reported as "resume failed" instead of "failed"; after
            // that it is handled like any lost channel.
            EXPECT_EQ(observer.heard,
                      (std::vector<std::string>{"in progress", "established", "suspended",
                                                "resume failed CONNECTION_ERROR, Error Msg: Disconnected",
                                                "recovering"}));
            ASSERT_EQ(observer.delays.size(), 1u);
            // The range of a first attempt: the resume that failed does not count as a step of the
            // back-off.
            EXPECT_GE(observer.delays[0], 5000u);
            EXPECT_LE(observer.delays[0], 10000u);
            sessions = facilities->websocketSessions.size();
            script.Advance(observer.delays[0]);
        },
        [&] { ASSERT_EQ(facilities->websocketSessions.size(), sessions + 1); },
    }));
}

// Suspended for a change of the local addresses and resumed at once: the channel is opened
// again and subscribed once, the calls stay (the offer in flight heard of the loss), and the
// connection is back with its new local address, fetches the calls and takes call operations,
// already while its observers hear that it is back (a call offers its media again then).
TEST_F(ConnectionTest, ASuspendedConnectionResumesWithItsCalls)
{
    const std::string kServicesURL = "https://127.0.0.1:8443/rmx/s/S1/services";
    // Keeps the first WebSocket within reach, as Websocket() gives the new one after the resume.
    std::shared_ptr<test::CScriptedWebsocketSession> before;
    std::size_t sentBefore = 0;
    std::shared_ptr<CHTTPCallAction> pOffer = CHTTPCallAction_v1::Create();
    pOffer->SetAction(eCALL_ACTION_HOLD);
    std::string addressWhenBack;
    bool offeredWhenBack = false;
    observer.onResumed = [&] {
        // The results are only stored here and compared once the connection is back, when the rest
        // of the sequence is checked too.
        addressWhenBack = connection->GetLocalIPAddress();
        offeredWhenBack = connection->SendMediaOffer("C1", pOffer);
    };
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), test::CScriptedLoop::Then(CallSteps(), {
        [&] {
            EXPECT_EQ(connection->GetLocalIPAddress(), "192.0.2.10");
            ASSERT_TRUE(connection->SendMediaOffer("C1", pOffer));
            before = facilities->websocketSessions.back();
            // Counted after the first offer went out, so that offer is included and a later
            // difference means something was sent on the old channel.
            sentBefore = before->sent.size();
            // Changed before the suspend, so the address found on the way back can be told from
            // that of the first connect.
            facilities->localAddress = "198.51.100.20";
            connection->Suspend();
            EXPECT_TRUE(connection->IsSuspended());
            EXPECT_GE(before->closes, 1);
            EXPECT_EQ(Rest()->suspends, 1);
            // The suspend itself fails the offer in flight and closes its transaction. That is
            // what allows the call, which stays, to offer again after the return.
            EXPECT_EQ(callListener->heard.back(), "offer failed");
            EXPECT_FALSE(connection->IsTransactionInProgress("C1"));
            EXPECT_FALSE(connection->SendMediaOffer("C1", pOffer)) << "not while suspended";
            connection->Resume();
            EXPECT_EQ(connection->GetStateId(), HTTPConnectionSM::eRESUMING);
            EXPECT_GE(Rest()->resumes, 1);
        },
        [&] {
            ASSERT_EQ(facilities->websocketSessions.size(), 2u) << "the channel opened again at once";
            Websocket().OnConnected();
        },
        [&] { Websocket().ReceiveText(kDiscovery); },
        [&] {
            ASSERT_EQ(Websocket().sent.size(), 1u);
            EXPECT_EQ(LastSubscribeId(), "subscribeTelephony2");
            Websocket().ReceiveText(Subscribed("subscribeTelephony2"));
        },
        [&] {
            ASSERT_TRUE(connection->IsConnected());
            EXPECT_EQ(observer.heard,
                      (std::vector<std::string>{"in progress", "established", "suspended", "resumed"}));
            EXPECT_TRUE(observer.delays.empty()) << "no recovery attempt";
            EXPECT_EQ(addressWhenBack, "198.51.100.20");
            EXPECT_TRUE(offeredWhenBack);
            // The subscription and the offer made from the onResumed hook.
            EXPECT_EQ(Websocket().sent.size(), 2u) << "the new offer went out on the new channel";
            EXPECT_EQ(RequestsTo(CHTTPRequest::ePOST, kServicesURL), 1u) << "not activated again";
            EXPECT_EQ(before->sent.size(), sentBefore) << "nothing more on the old channel";
            Answer(200, kCallsType, R"({"calls":[{"callId":"C1"}]})", LastRequestTo(CHTTPRequest::eGET, kCallsURL));
            EXPECT_EQ(callListener->heard, (std::vector<std::string>{"started", "established", "offer failed"}));
            // This transaction belongs to the hook's offer, which the service has not answered
            // yet; the first one ended with the suspend.
            EXPECT_TRUE(connection->IsTransactionInProgress("C1")) << "the call goes on";
        },
    })));
}

// A suspend while the connection is coming back (waiting for the next attempt, during an
// attempt, while resuming): the attempt in hand is dropped and nothing is tried while
// suspended; the resume opens the channel at once and the connection is back.
class ConnectionSuspendWhileRecoveringTest;
// Built like RecoveryCase, with reach stopping at the point where the suspend is to arrive.
struct SuspendCase {
    const char* name;
    // From CONNECTED to the state in which the suspend comes.
    Steps (*reach)(ConnectionSuspendWhileRecoveringTest& t);
    // The state expected just before the suspend. It is asserted first, so a case whose steps end
    // up elsewhere fails there and not further down.
    int recovering;
};

void PrintTo(const SuspendCase& c, std::ostream* out) { *out << c.name; }

class ConnectionSuspendWhileRecoveringTest : public ConnectionTest, public ::testing::WithParamInterface<SuspendCase> {
public:
    static std::vector<SuspendCase> Cases()
    {
        return {
            {"WaitingForTheNextAttempt",
             [](ConnectionSuspendWhileRecoveringTest& t) -> Steps { return {[&t] { t.Websocket().OnClosed(); }}; },
             HTTPConnectionSM::eDISCONNECTED},
            {"DuringAnAttempt", [](ConnectionSuspendWhileRecoveringTest& t) -> Steps {
                 // Stops in the middle of the attempt: the new WebSocket is connected but no
                 // discovery has come. The state stays DISCONNECTED until the channel is
                 // subscribed.
                 return {[&t] { t.Websocket().OnClosed(); },
                         [&t] {
                             if (t.ScheduledAttempts(1)) {
                                 t.script.Advance(t.observer.delays[0]);
                             }
                         },
                         [&t] { t.Websocket().OnConnected(); }};
             }, HTTPConnectionSM::eDISCONNECTED},
            {"WhileResuming", [](ConnectionSuspendWhileRecoveringTest& t) -> Steps {
                 // Also stops before the discovery, but this channel was opened by a resume, so no
                 // delay was scheduled and the state is RESUMING.
                 return {[&t] {
                             t.connection->Suspend();
                             t.connection->Resume();
                         },
                         [&t] { t.Websocket().OnConnected(); }};
             }, HTTPConnectionSM::eRESUMING},
        };
    }
};

TEST_P(ConnectionSuspendWhileRecoveringTest, TheResumeBringsItBack)
{
    std::size_t sessions = 0;
    std::size_t scheduled = 0;
    Steps steps = test::CScriptedLoop::Then(ConnectSteps(false), GetParam().reach(*this));
    steps = test::CScriptedLoop::Then(steps, {
        [&] {
            ASSERT_EQ(connection->GetStateId(), GetParam().recovering);
            // The starting points differ by case: waiting has one session and one delay, an
            // attempt has two sessions and one delay, resuming has two sessions and no delay. So
            // later checks compare with these values and not with fixed numbers.
            sessions = facilities->websocketSessions.size();
            scheduled = observer.delays.size();
            connection->Suspend();
            EXPECT_TRUE(connection->IsSuspended());
            EXPECT_EQ(observer.heard.back(), "suspended");
            // Past any back-off step and the discovery's time-out.
            script.Advance(60000);
        },
        [&] {
            EXPECT_TRUE(connection->IsSuspended());
            // After 60 s an attempt left over from before the suspend would have opened a session,
            // and a running discovery time-out would have scheduled a new delay.
            EXPECT_EQ(facilities->websocketSessions.size(), sessions) << "nothing tried while suspended";
            EXPECT_EQ(observer.delays.size(), scheduled);
            connection->Resume();
        },
        [&] {
            ASSERT_EQ(facilities->websocketSessions.size(), sessions + 1) << "opened at once";
            Websocket().OnConnected();
        },
        [&] { Websocket().ReceiveText(kDiscovery); },
        [&] {
            EXPECT_EQ(Websocket().sent.size(), 1u) << "one subscription";
            Websocket().ReceiveText(Subscribed(LastSubscribeId()));
        },
        [&] {
            EXPECT_TRUE(connection->IsConnected());
            EXPECT_EQ(observer.heard.back(), "resumed");
            EXPECT_EQ(observer.delays.size(), scheduled);
            // The first connect activates the service without fetching the calls, and the dropped
            // attempt did not get that far, so the one fetch belongs to this return.
            EXPECT_EQ(RequestsTo(CHTTPRequest::eGET, kCallsURL), 1u);
        },
    });
    script.Run(steps);
}

INSTANTIATE_TEST_SUITE_P(EachWay, ConnectionSuspendWhileRecoveringTest,
                         ::testing::ValuesIn(ConnectionSuspendWhileRecoveringTest::Cases()),
                         [](const ::testing::TestParamInfo<SuspendCase>& info) { return std::string(info.param.name); });

// Back from a loss, a call the service no longer lists has ended; one it lists goes on.
TEST_F(ConnectionTest, CallsTheServiceNoLongerListsEndAfterTheReturn)
{
    // A listener of its own for C2, so that the two calls' events can be told apart.
    std::shared_ptr<CCallListener> second = std::make_shared<CCallListener>();
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), test::CScriptedLoop::Then(CallSteps(), {
        [&] {
            auto pPreferences = CHTTPCallPreferences_v1::Create();
            pPreferences->SetSdpOffer("v=0\r\n");
            EXPECT_TRUE(connection->StartCall(pPreferences, second));
        },
        [&] { Answer(201, kCallType, R"({"callId":"C2"})"); },
        [&] { Websocket().ReceiveText(Telephony("C2", "callEstablished")); },
        [&] { Websocket().OnClosed(); },
        [&] {
            if (ScheduledAttempts(1)) {
                script.Advance(observer.delays[0]);
            }
        },
        [&] { Websocket().OnConnected(); },
        [&] { Websocket().ReceiveText(kDiscovery); },
        [&] { Websocket().ReceiveText(Subscribed(LastSubscribeId())); },
        [&] {
            ASSERT_TRUE(connection->IsConnected());
            // The list is compared with the calls the connection holds: C1 is missing and so has
            // ended, while C2 is named and its listener hears nothing new.
            Answer(200, kCallsType, R"({"calls":[{"callId":"C2"}]})", LastRequestTo(CHTTPRequest::eGET, kCallsURL));
            EXPECT_EQ(callListener->heard, (std::vector<std::string>{"started", "established", "ended"}));
            EXPECT_EQ(second->heard, (std::vector<std::string>{"started", "established"}));
            EXPECT_FALSE(connection->EndCall("C1")) << "the entry is gone";
            // True shows that the entry of C2 came through the loss and still takes operations.
            EXPECT_TRUE(connection->EndCall("C2"));
        },
    })));
}

// A createMediaRequest for an unknown call is dropped when no start is pending: a later
// call of that id does not answer it.
TEST_F(ConnectionTest, CreateMediaRequestWithoutAPendingStartIsDropped)
{
    test::CCapturingLogSink log;
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] {
            // The same message that is kept while a start is pending. Here StartCall comes later,
            // so it is logged and dropped.
            Websocket().ReceiveText(Telephony("C1", "createMediaRequest"));
            EXPECT_EQ(log.Matching("No call entry found for callId=C1. Ignoring notification").size(), 1u);
            auto pPreferences = CHTTPCallPreferences_v1::Create();
            pPreferences->SetSdpOffer("v=0\r\n");
            EXPECT_TRUE(connection->StartCall(pPreferences, callListener));
            Answer(201, kCallType, R"({"callId":"C1"})");
            // The new call gets the id C1 on purpose: had the earlier request been kept, it would
            // be answered now and a second message would be here.
            EXPECT_EQ(Websocket().sent.size(), 1u) << "nothing but the subscription went out";
        },
    }));
}

// A create-call answer that names no call fails the start once and leaves no entry that a
// later event could reach.
TEST_F(ConnectionTest, ACreateCallAnswerWithoutCallIdFailsOnce)
{
    script.Run(test::CScriptedLoop::Then(ConnectSteps(), {
        [&] {
            auto pPreferences = CHTTPCallPreferences_v1::Create();
            pPreferences->SetSdpOffer("v=0\r\n");
            EXPECT_TRUE(connection->StartCall(pPreferences, callListener));
            // A success by its status, but without an id no later event or request could refer to
            // the call.
            Answer(201, kCallType, R"({"state":"INITIATED"})");
            // Would reach the failed call if an entry had been stored under the empty id.
            Websocket().ReceiveText(Telephony("", "callEstablished"));
            // Gives timers left over from the start 33 s to fire, so that a second report of the
            // failure would show in the next step.
            script.Advance(33000);
        },
        [&] {
            EXPECT_EQ(callListener->heard, (std::vector<std::string>{
                                               "start failed INVALID_RESPONSE, Error Msg: Create call response has no "
                                               "callId."}));
            EXPECT_FALSE(connection->IsTransactionInProgress(""));
            EXPECT_FALSE(connection->EndCall(""));
        },
    }));
}

}  // namespace
}  // namespace vantorkit
