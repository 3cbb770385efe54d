/*
 * Runs the notification channel against fake WebSocket and HTTP sessions on a hand-driven clock
 * and compares what a recording listener heard with the expected list. A test is mostly a list of
 * steps; effects that wait for the loop or the clock are checked in a step after the one that
 * caused them. If the WebSocket fails before it opens, the channel falls back to HTTP: service
 * events are written into the output stream of the poll in flight, and commands go out through a
 * second session. The heard list grows across steps, so several checks look just at its end.
 */
#include "provider/http/connection/HTTPNotificationChannel.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/http/HttpCookieStore.h"
#include "provider/http/protocol/ProtocolTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/ChannelTestSupport.h"
#include "ScriptedLoop.h"

namespace vantorkit {
namespace {

using test::CChannelFacilities;
using test::CManualEventLoop;

constexpr char kDiscovery[] = R"({"discovery":{"version":"1.0.0","applications":[{"name":"RMX","services":[
    {"name":"telephony","version":"1","capabilities":["subscribe","notify"]}]}]}})";

// The extra text is spliced in as raw JSON behind the version, so it has to bring its own leading
// comma: ,"pingDelay":20 gives {"discovery":{"version":"1.0.0","pingDelay":20}}.
std::string FallbackDiscovery(const std::string& extra)
{
    return R"({"discovery":{"version":"1.0.0")" + extra + "}}";
}

// Keeps callbacks of different kinds as text in one list, so a test can check their order as well
// as their content. "channel error" marks a failure of the channel itself, "error message" an
// error item delivered to the listener; keep the two apart when adding expectations.
class CRecordingListener : public IHTTPNotificationChannelListener {
public:
    void OnNotificationChannelDataReceived(const HTTPNotificationItem& pData) override
    {
        // Pings have no callback of their own in this class, so they are picked out of the raw
        // data. The base version is still called for pings and everything else, since this
        // override would otherwise replace its handling.
        if (pData->GetDataType() == IHTTPChannelData::eDATA_SSE_PING) {
            heard.push_back("ping");
        }
        IHTTPNotificationChannelListener::OnNotificationChannelDataReceived(pData);
    }
    void OnNotificationChannelConnected() override { heard.push_back("connected"); }
    void OnNotificationChannelClosed() override { heard.push_back("closed"); }
    void OnNotificationChannelReconnected() override { heard.push_back("reconnected"); }
    void OnNotificationChannelError(const CChannelError& error) override
    {
        std::ostringstream text;
        text << "channel error " << error;
        heard.push_back(text.str());
    }
    void OnNotificationChannelDiscoveryReceived(const std::shared_ptr<CHTTPNotificationDiscovery>&) override
    {
        heard.push_back("discovery");
    }
    void OnNotificationChannelNotificationReceived(const std::shared_ptr<CHTTPNotificationNotification>&) override
    {
        heard.push_back("notification");
    }
    void OnNotificationChannelNotifiedReceived(const std::shared_ptr<CHTTPNotificationNotified>& p) override
    {
        heard.push_back("notified " + p->GetRequestId());
    }
    void OnNotificationChannelSubscribedReceived(const std::shared_ptr<CHTTPNotificationSubscribed>& p) override
    {
        heard.push_back("subscribed " + p->GetRequestId());
    }
    void OnNotificationChannelErrorReceived(const std::shared_ptr<CHTTPNotificationError>& p) override
    {
        std::ostringstream text;
        text << "error message " << *p;
        heard.push_back(text.str());
    }

    std::vector<std::string> heard;
};

class NotificationChannelTest : public ::testing::Test {
protected:
    NotificationChannelTest()
    {
        // The fallback session name given here is the stem of the names that Polling() and
        // Sending() look up with "-polling" and "-sending" added, so a change here has to be made
        // there too.
        channel = std::make_shared<CHTTPNotificationChannel>(facilities, nullptr, "HTTPNotificationFallbackSession",
                                                             "HTTPNotificationSession", CreateHTTPCookieStore(1), 0);
        channel->AddObserver(&listener);
        EXPECT_TRUE(channel->SetWebsocketEndpoint(CEndpointInfo("wss://127.0.0.1/notify/ws")));
        EXPECT_TRUE(channel->SetHttpEndpoint(CEndpointInfo("https://127.0.0.1/notify/sse")));
    }
    ~NotificationChannelTest() override
    {
        // The channel was given the address of a member, so the listener is taken off before the
        // channel is dropped, and the facilities passed to the channel are released last.
        channel->RemoveObserver(&listener);
        channel.reset();
        facilities->Release();
    }

    void Script(const test::Steps& steps) { script.Run(steps); }
    // Only adds to the time budget. The clock moves after the current step returns, so anything
    // the time sets off has to be checked in a later step.
    void Advance(std::uint64_t ms) { script.Advance(ms); }

    // The newest session, since a test may open the channel more than once. There must be one
    // already: back() on an empty container is undefined.
    test::CScriptedWebsocketSession& Websocket() { return *facilities->websocketSessions.back(); }
    std::shared_ptr<test::CRecordingHttpSession> Polling()
    {
        return facilities->HttpSession("HTTPNotificationFallbackSession-polling");
    }
    std::shared_ptr<test::CRecordingHttpSession> Sending()
    {
        return facilities->HttpSession("HTTPNotificationFallbackSession-sending");
    }

    // Gives back steps instead of running them. The connect report sits in a step of its own, so
    // the loop has finished the work of Open() before the session is told it is connected.
    std::vector<std::function<void()>> OpenWebsocket()
    {
        return {[this] { channel->Open(); }, [this] { Websocket().OnConnected(); }};
    }
    // The WebSocket fails before it opens; the fallback poll goes out.
    std::vector<std::function<void()>> OpenFallback()
    {
        return {[this] { channel->Open(); },
                [this] {
                    Websocket().OnError(
                        CChannelError("refused", CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED));
                },
                [this] {
                    // A failed ASSERT_ leaves just this lambda, and the steps that follow still
                    // run. Both checks stand for what Stream and EndPoll take for granted: a
                    // polling session with at least one request sent.
                    ASSERT_TRUE(Polling());
                    ASSERT_FALSE(Polling()->sends.empty());
                }};
    }
    static test::Steps Then(test::Steps first, const test::Steps& rest) { return test::CScriptedLoop::Then(first, rest); }
    // Writes server-sent events into the poll in flight.
    void Stream(const std::string& events)
    {
        const auto& request = Polling()->sends.back().request;
        ASSERT_TRUE(request.m_pOutputStream);
        request.m_pOutputStream->Write(events.data(), events.size());
    }
    // The blank line is what ends an event; without it the event would stay incomplete. The data
    // has to be a single line, because a line break would start a new field.
    void Event(const std::string& type, const std::string& data) { Stream("event: " + type + "\ndata: " + data + "\n\n"); }
    // Ends the poll in flight by delivering its response, with the event-stream type and no body,
    // as the events have already gone through the output stream. Write the events of a poll before
    // this call.
    void EndPoll(std::uint16_t status)
    {
        CHTTPResponse response(CHTTPMessage::eVERSION_1_1, nullptr, status, {});
        response.AddHeader(kHTTPHeaderContentType, "text/event-stream");
        Polling()->sends.back().onResponse(response);
    }
    void AnswerCommand(std::uint16_t status, const std::string& contentType, const std::string& body)
    {
        CHTTPResponse response(CHTTPMessage::eVERSION_1_1, std::make_shared<CMemoryIOStream>(body), status, {});
        if (!contentType.empty()) {
            response.AddHeader(kHTTPHeaderContentType, contentType);
        }
        Sending()->sends.back().onResponse(response);
    }

    // Members are built in the order they are declared, and script and facilities both take the
    // loop, so it has to stay ahead of them.
    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    test::CScriptedLoop script{loop};
    std::shared_ptr<CChannelFacilities> facilities = std::make_shared<CChannelFacilities>(loop);
    CRecordingListener listener;
    std::shared_ptr<CHTTPNotificationChannel> channel;
};

std::shared_ptr<CHTTPNotificationSubscribe_v1> Subscribe(const std::string& id)
{
    return std::make_shared<CHTTPNotificationSubscribe_v1>(
        id, std::vector<std::shared_ptr<CHTTPNotificationResource>>{
                std::make_shared<CHTTPNotificationResource_v1>(eNOTIFICATION_SERVICE_TELEPHONY, "https://h/calls")});
}

// ---- WebSocket ----

TEST_F(NotificationChannelTest, WebsocketCarriesEveryMessageBothWays)
{
    Script(Then(OpenWebsocket(), {
        [&] {
            EXPECT_EQ(Websocket().opened, (std::vector<std::string>{"wss://127.0.0.1/notify/ws"}));
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eCONNECTED);
            Websocket().ReceiveText(kDiscovery);
            EXPECT_TRUE(channel->Send(Subscribe("subscribeTelephony1")));
            ASSERT_EQ(Websocket().sent.size(), 1u);
            EXPECT_TRUE(Websocket().sent[0].text);
            EXPECT_EQ(test::JsonText(test::ParseJson(Websocket().sent[0].bytes)),
                      test::JsonText(test::ParseJson(R"({"subscribe":{"requestId":"subscribeTelephony1","resources":[
                          {"application":"RMX","resource":"https://h/calls","service":"telephony"}],"version":"1"}})")));
            // The request stays pending until a response with its requestId comes in: 1 after the
            // send, 0 after the subscribed message. The later notified message for n1 matches no
            // request sent here and still reaches the listener.
            EXPECT_EQ(channel->GetPendingRequestCount(), 1u);
            Websocket().ReceiveText(R"({"subscribed":{"version":"1","requestId":"subscribeTelephony1","results":{}}})");
            EXPECT_EQ(channel->GetPendingRequestCount(), 0u);
            const std::string notified = R"({"notified":{"version":"1","requestId":"n1"}})";
            Websocket().ReceiveData(std::vector<std::uint8_t>(notified.begin(), notified.end()));
            Websocket().ReceiveText(R"({"notification":{"version":"1","service":"presence"}})");
            Websocket().ReceiveText(R"({"error":{"errorCode":409,"errorMsg":"busy"}})");
            // Twice the 30 second limit on the discovery: a timer still running would have added a
            // channel error to the list checked in the next step.
            Advance(60000);
        },
        [&] {
            EXPECT_EQ(listener.heard,
                      (std::vector<std::string>{"connected", "discovery", "subscribed subscribeTelephony1", "notified n1",
                                                "notification",
                                                "error message CONFLICT, Error Code: 409, Error Msg: busy"}))
                << "the discovery stopped its timer";
        },
    }));
}

// Malformed frames become error messages; the channel goes on.
TEST_F(NotificationChannelTest, MalformedFramesGiveErrorMessages)
{
    Script(Then(OpenWebsocket(), {[&] {
        Websocket().ReceiveText(kDiscovery);
        // The rows fall into three groups. Valid JSON that names no known incoming message, or an
        // unknown version of one, is unsupported; a known name with null inside has nothing to
        // deserialize; text that doesn't parse, the empty frame included, is invalid JSON.
        const struct {
            const char* frame;
            const char* heard;
        } cases[] = {
            {"[1,2,3]", "error message INTERNAL_ERROR, Error Msg: Unsupported notification data type/version"},
            {"42", "error message INTERNAL_ERROR, Error Msg: Unsupported notification data type/version"},
            {"\"text\"", "error message INTERNAL_ERROR, Error Msg: Unsupported notification data type/version"},
            {"null", "error message INTERNAL_ERROR, Error Msg: Unsupported notification data type/version"},
            {R"({"subscribe":{"version":"1"}})",
             "error message INTERNAL_ERROR, Error Msg: Unsupported notification data type/version"},
            {R"({"discovery":{"version":"2"}})",
             "error message INTERNAL_ERROR, Error Msg: Unsupported notification data type/version"},
            {R"({"notified":null})", "error message INTERNAL_ERROR, Error Msg: Nothing to deserialize"},
            {R"({"notification":{"version":"1","servi)", "error message INVALID_RESPONSE, Error Msg: Invalid json: "},
            {"", "error message INVALID_RESPONSE, Error Msg: Invalid json: "},
        };
        for (const auto& c : cases) {
            // Emptied for every frame so the size check proves that one frame gives exactly one
            // callback. Nothing has to wait for the loop here: the message is heard before
            // ReceiveText returns.
            listener.heard.clear();
            Websocket().ReceiveText(c.frame);
            ASSERT_EQ(listener.heard.size(), 1u) << c.frame;
            EXPECT_EQ(listener.heard[0].rfind(c.heard, 0), 0u) << c.frame << " gave " << listener.heard[0];
        }
        // Nine bad frames in a row leave the WebSocket channel connected; the fallback, by
        // contrast, closes at three errors in a row.
        EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eCONNECTED);
        EXPECT_TRUE(channel->Send(Subscribe("again")));
    }}));
}

TEST_F(NotificationChannelTest, DiscoveryMustArriveWithinTheRequestTimeout)
{
    // 29999 ms is one short of the limit and must bring nothing; the single millisecond added next
    // reaches 30000 and sets off the timeout.
    Script(Then(OpenWebsocket(), {
        [&] { Advance(29999); },
        [&] {
            EXPECT_EQ(listener.heard, (std::vector<std::string>{"connected"}));
            Advance(1);
        },
        [&] {
            EXPECT_EQ(listener.heard,
                      (std::vector<std::string>{"connected",
                                                "channel error eCONNECTION_TIMEOUT: Websocket discovery timed out"}));
            // The state changes at the timeout, but "closed" is not heard yet: the channel closes
            // the session once, and the listener is told after the session itself reports
            // OnClosed().
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eDISCONNECTED);
            EXPECT_EQ(Websocket().closes, 1);
            Websocket().OnClosed();
        },
        [&] { EXPECT_EQ(listener.heard.back(), "closed"); },
    }));
}

TEST_F(NotificationChannelTest, RequestsTimeOutAndSendIsRefusedWhenDisconnected)
{
    test::CCapturingLogSink log;
    EXPECT_FALSE(channel->Send(Subscribe("early")));
    EXPECT_EQ(log.Matching("CHTTPNotificationChannel[DISCONNECTED]::Send(): Failed: Not connected.").size(), 1u);
    std::vector<std::string> timeouts;
    Script(Then(OpenWebsocket(), {
        [&] {
            Websocket().ReceiveText(kDiscovery);
            const auto pSubscribe = Subscribe("subscribeTelephony1");
            // The handler is set on this one request and gets its id. It writes to a vector
            // declared outside the steps, because it runs after this step has returned.
            pSubscribe->SetTimeoutHandler(
                [&timeouts](const std::string& id, const std::shared_ptr<CHTTPNotificationError>& e) {
                    timeouts.push_back(id + ": " + e->GetErrorMessage());
                });
            channel->Send(pSubscribe);
            Advance(30000);
        },
        [&] {
            EXPECT_EQ(timeouts, (std::vector<std::string>{"subscribeTelephony1: Notification request timed out."}));
            // A late response still reaches the listeners and clears the entry.
            Websocket().ReceiveText(R"({"subscribed":{"version":"1","requestId":"subscribeTelephony1"}})");
            EXPECT_EQ(listener.heard.back(), "subscribed subscribeTelephony1");
            EXPECT_EQ(channel->GetPendingRequestCount(), 0u);
        },
    }));
}

// ---- Fallback ----

std::string Header(const CHTTPRequest& request, const std::string& name)
{
    const auto found = request.m_Headers.find(name);
    return found == request.m_Headers.end() ? "<none>" : found->second;
}

constexpr char kResultType[] = "application/vnd.norvane.notification.result.v1+json";
constexpr char kCommandURL[] = R"(,"commandURL":"https://127.0.0.1/notify/cmd")";

TEST_F(NotificationChannelTest, FallbackDiscoveryMovesCommandsToTheCommandURL)
{
    Script(Then(OpenFallback(), {
        [&] {
            const CHTTPRequest poll = Polling()->sends.back().request;
            EXPECT_EQ(poll.m_EndpointInfo.GetURL(), "https://127.0.0.1/notify/sse");
            EXPECT_EQ(poll.m_eType, CHTTPRequest::eGET);
            EXPECT_EQ(Header(poll, "Accept"), "text/event-stream");
            EXPECT_EQ(Header(poll, "Cache-Control"), "no-cache");
            EXPECT_EQ(poll.m_eExpectedResponseType, CHTTPRequest::EVENT_STREAM);
            EXPECT_EQ(poll.m_unTimeout, 90000u);
            // The listener hears "connected" once the poll is out, before the service has sent any
            // event. That isn't leave to send: until the discovery arrives the state is CONNECTING
            // and Send() returns false.
            EXPECT_EQ(listener.heard, (std::vector<std::string>{"connected"}));
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eCONNECTING) << "until the fallback's discovery";
            EXPECT_FALSE(channel->Send(Subscribe("early")));
            Event("QHFNotification", FallbackDiscovery(std::string(kCommandURL) + R"(,"pingDelay":20)"));
        },
        [&] {
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eCONNECTED);
            EXPECT_EQ(channel->GetPingTimeoutSeconds(), 30u);
            EXPECT_TRUE(channel->Send(Subscribe("subscribeTelephony1")));
            ASSERT_TRUE(Sending());
            ASSERT_EQ(Sending()->sends.size(), 1u);
            const CHTTPRequest command = Sending()->sends[0].request;
            EXPECT_EQ(command.m_EndpointInfo.GetURL(), "https://127.0.0.1/notify/cmd");
            EXPECT_EQ(command.m_eType, CHTTPRequest::ePOST);
            EXPECT_EQ(Header(command, "Accept"), kResultType);
            EXPECT_EQ(Header(command, "Content-Type"), "application/vnd.norvane.notification.command.v1+json");
            std::string body;
            command.m_Data->Read(body, 0);
            EXPECT_EQ(test::ParseJson(body)["subscribe"]["requestId"].asString(), "subscribeTelephony1");
            AnswerCommand(200, kResultType, R"({"subscribed":{"version":"1","requestId":"subscribeTelephony1"}})");
        },
        [&] {
            channel->Send(Subscribe("second"));
            // No content type and no body: the success status alone isn't an answer the channel
            // can use, so the listener gets an error message, as it does for the next reply.
            AnswerCommand(204, "", "");
        },
        [&] {
            channel->Send(Subscribe("third"));
            AnswerCommand(200, "application/vnd.norvane.notification.result.v1+json; charset=utf-8", "{}");
        },
        [&] {
            const std::string unsupported = "error message INVALID_RESPONSE, Error Msg: Successful response with "
                                            "unsupported content on notification fallback channel";
            EXPECT_EQ(listener.heard, (std::vector<std::string>{"connected", "discovery",
                                                                "subscribed subscribeTelephony1", unsupported,
                                                                unsupported}));
        },
    }));
}

// The fallback runs on https only; a command URL that would leave it is ignored.
TEST_F(NotificationChannelTest, CommandURLOtherThanHttpsIsIgnored)
{
    Script(Then(OpenFallback(), {
        [&] { Event("QHFNotification", FallbackDiscovery(R"(,"commandURL":"http://127.0.0.1/notify/cmd")")); },
        [&] {
            channel->Send(Subscribe("s1"));
            // With the http URL ignored, the command goes to the endpoint set by SetHttpEndpoint,
            // the same URL the poll uses.
            EXPECT_EQ(Sending()->sends.back().request.m_EndpointInfo.GetURL(), "https://127.0.0.1/notify/sse");
            Event("QHFNotification", FallbackDiscovery(R"(,"commandURL":"wss://x/y")"));
        },
        [&] {
            channel->Send(Subscribe("s2"));
            EXPECT_EQ(Sending()->sends.back().request.m_EndpointInfo.GetURL(), "https://127.0.0.1/notify/sse");
        },
    }));
}

TEST_F(NotificationChannelTest, PingDelayGivesTheLivenessTimeout)
{
    // A pingDelay of 20 gives a limit of 30 seconds. The ping at 29000 ms starts the count again,
    // so the limit moves from 30000 to 59000; 29000 + 29999 = 58999 is still in time, and the last
    // millisecond disconnects.
    Script(Then(OpenFallback(), {
        [&] { Event("QHFNotification", FallbackDiscovery(std::string(kCommandURL) + R"(,"pingDelay":20)")); },
        [&] { Advance(29000); },
        [&] { Event("Ping", ""); },
        [&] {
            EXPECT_EQ(listener.heard.back(), "ping");
            Advance(29999);
        },
        [&] {
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eCONNECTED) << "the ping re-armed the timer";
            Advance(1);
        },
        [&] { EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eDISCONNECTED); },
    }));
}

TEST_F(NotificationChannelTest, ThreeFallbackErrorsInARowCloseAndAnythingElseResetsTheCount)
{
    const std::string error = R"({"error":{"errorCode":500}})";
    test::CCapturingLogSink log;
    // The counter over the steps: error 1, error 2, the ping puts it back to 0, error 1, the
    // unknown event type 2, and the last error reaches 3 and closes the channel. Without the ping
    // the third error would already have closed it.
    Script(Then(OpenFallback(), {
        [&] { Event("QHFNotification", FallbackDiscovery(kCommandURL)); },
        [&] { Event("QHFNotification", error); },
        [&] { Event("QHFNotification", error); },
        [&] { Event("Ping", ""); },
        [&] { Event("QHFNotification", error); },
        [&] {
            EXPECT_EQ(channel->GetFallbackErrorsInARow(), 1u);
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eCONNECTED);
            Event("Unknown", "x");  // an unsupported event type is an error message too
        },
        [&] {
            EXPECT_EQ(listener.heard.back(),
                      "error message INVALID_RESPONSE, Error Msg: Unsupported SSE event type: Unknown");
            Event("QHFNotification", error);
        },
        [&] {
            EXPECT_EQ(log.Matching("Reached max number of fallback channel errors in a row. Closing fallback channel.")
                          .size(),
                      1u);
            EXPECT_EQ(listener.heard.back(), "closed");
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eDISCONNECTED);
        },
    }));
}

TEST_F(NotificationChannelTest, PollsEndingWithErrorStatusesCountAsErrors)
{
    std::size_t polls = 0;
    // The end of an event stream converts to an item that carries its status; a status like 503
    // then reaches the listener as this error message.
    const std::string serverError = "error message SERVER_ERROR, Error Msg: HTTP error response from fallback SSE resource";
    Script(Then(OpenFallback(), {
        [&] { Event("QHFNotification", FallbackDiscovery(kCommandURL)); },
        [&] {
            polls = Polling()->sends.size();
            EndPoll(503);
            Advance(1000);  // a poll that brought an event: the next goes out a second later
        },
        [&] {
            EXPECT_EQ(listener.heard.back(), serverError);
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eFALLBACK_RECONNECTING);
            EXPECT_EQ(Polling()->sends.size(), polls + 1);
            EndPoll(503);
            Advance(1999);
        },
        [&] {
            EXPECT_EQ(Polling()->sends.size(), polls + 1) << "a poll that brought nothing: two seconds";
            Advance(1);
        },
        [&] {
            EXPECT_EQ(Polling()->sends.size(), polls + 2);
            EXPECT_EQ(listener.heard.back(), serverError);
            EndPoll(503);
        },
        [&] {
            EXPECT_EQ(listener.heard.end()[-2], serverError);
            EXPECT_EQ(listener.heard.back(), "closed");
            EXPECT_EQ(std::count(listener.heard.begin(), listener.heard.end(), serverError), 3);
        },
    }));
}

TEST_F(NotificationChannelTest, EndOfAPollReconnectsOnTheNextDiscovery)
{
    Script(Then(OpenFallback(), {
        [&] { Event("QHFNotification", FallbackDiscovery(kCommandURL)); },
        [&] {
            EndPoll(200);
            Advance(1000);
        },
        [&] {
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eFALLBACK_RECONNECTING);
            EXPECT_TRUE(channel->IsConnected());
            // IsConnected() and Send() differ in this state: the first is true, the second returns
            // false although the command has gone to the sending session. A false result therefore
            // doesn't prove that nothing was sent.
            EXPECT_FALSE(channel->Send(Subscribe("while reconnecting")));
            EXPECT_EQ(Sending()->sends.size(), 1u) << "handed to the service all the same";
            Event("QHFNotification", FallbackDiscovery(kCommandURL));
        },
        [&] {
            EXPECT_EQ(channel->GetState(), CHTTPNotificationChannel::eCONNECTED);
            // Just the last two entries are compared, as the list also holds those of the first
            // poll. The listener hears the new poll's discovery first and "reconnected" after it.
            EXPECT_EQ(std::vector<std::string>(listener.heard.end() - 2, listener.heard.end()),
                      (std::vector<std::string>{"discovery", "reconnected"}));
        },
    }));
}

// A service that repeats its discovery gets one answer per opening (per poll on the fallback):
// each discovery the listeners hear is answered with a subscription.
TEST_F(NotificationChannelTest, OnlyTheFirstDiscoveryOfAnOpeningOrAPollCounts)
{
    const auto discoveries = [&] { return std::count(listener.heard.begin(), listener.heard.end(), "discovery"); };
    Script(Then(OpenWebsocket(), {
        [&] {
            for (int i = 0; i < 1000; ++i) {
                Websocket().ReceiveText(kDiscovery);
            }
        },
        [&] {
            EXPECT_EQ(discoveries(), 1);
            channel->Close();
        },
    }));
    Script(Then(OpenFallback(), {
        [&] {
            std::string repeated;
            for (int i = 0; i < 100; ++i) {
                repeated += "event: QHFNotification\ndata: " + FallbackDiscovery(kCommandURL) + "\n\n";
            }
            Stream(repeated);
        },
        [&] {
            EXPECT_EQ(discoveries(), 2);
            EndPoll(200);
            Advance(1000);
        },
        [&] { Event("QHFNotification", FallbackDiscovery(kCommandURL)); },
        [&] { EXPECT_EQ(discoveries(), 3) << "the next poll's own discovery counts"; },
    }));
}

TEST_F(NotificationChannelTest, CloseInDisconnectedOnlyClearsAndBadEndpointsAreRefused)
{
    // Nothing has been opened, so there is nothing to report as closed and the listener's list
    // stays empty.
    channel->Close();
    EXPECT_TRUE(listener.heard.empty());
    // Each setter takes its own kind of URL and reports a refusal by returning false: an https URL
    // is no WebSocket endpoint, and a wss URL is no HTTP endpoint. Callers have to check the
    // result.
    EXPECT_FALSE(channel->SetWebsocketEndpoint(CEndpointInfo("https://127.0.0.1/not-a-websocket")));
    EXPECT_FALSE(channel->SetHttpEndpoint(CEndpointInfo("wss://127.0.0.1/not-http")));
}

}  // namespace
}  // namespace vantorkit
