#include "base/http/ConnectionService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CapturingLogSink.h"
#include "support/ChannelTestSupport.h"

namespace vantorkit {
namespace {

using test::CChannelRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TestService = CConnectionService<std::string, std::string, CHTTPPollingManagerFactory::eDUAL>;

class ConnectionServiceTest : public ::testing::Test {
protected:
    ConnectionServiceTest() { Configure(*service); }

    void Configure(TestService& target)
    {
        target.AddStateObserver(&recorder);
        target.AddDataObserver(&recorder);
        target.RegisterWebsocketTextConverter(converters);
        target.RegisterWebsocketBinaryConverter(converters);
        target.RegisterWebsocketSendingDataConverter(converters);
        target.RegisterHttpTextResponseConvert(converters);
        target.RegisterHttpBinaryResponseConvert(converters);
        target.RegisterHttpRequestConverter(converters);
        target.RegisterHttpServerSentEventConverter(converters);
        target.RegisterPollRequestFactory(factory);
    }
    void Endpoints(const std::string& websocket, const std::string& http)
    {
        if (!websocket.empty()) {
            service->RegisterWebsocketEndpoint(CEndpointInfo(websocket));
        }
        if (!http.empty()) {
            service->RegisterHttpEndpoint(CEndpointInfo(http));
        }
    }
    void Steps(const std::vector<std::function<void()>>& steps) { test::RunSteps(*loop, steps); }
    ~ConnectionServiceTest() override
    {
        service->Close();
        facilities->Release();
    }
    std::vector<std::shared_ptr<test::CScriptedWebsocketSession>>& WebsocketSessions()
    {
        return facilities->websocketSessions;
    }
    std::shared_ptr<test::CRecordingHttpSession> Polling() const { return facilities->HttpSession("H-polling"); }
    std::shared_ptr<test::CRecordingHttpSession> Sending() const { return facilities->HttpSession("H-sending"); }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CChannelFacilities> facilities = std::make_shared<test::CChannelFacilities>(loop);
    std::shared_ptr<test::CTextConverters> converters = std::make_shared<test::CTextConverters>();
    std::shared_ptr<test::CPollFactory> factory = std::make_shared<test::CPollFactory>();
    std::shared_ptr<TestService> service = std::make_shared<TestService>(facilities, nullptr, "H", "W", nullptr, false);
    CChannelRecorder recorder;
};

const std::string kFailed = "error eCONNECTION_SERVICE_UNABLE_TO_CONNECT: Connection service failed to connect";

TEST_F(ConnectionServiceTest, SecureOnlyLeavesAPlainWebsocketEndpointOut)
{
    Endpoints("ws://host.example.com/ws", "https://host.example.com/poll");
    Steps({[&] { service->Open(true, false); }});
    EXPECT_THAT(WebsocketSessions(), IsEmpty());
    EXPECT_EQ(service->GetConnectionType(), eCONNECTION_HTTP);
    ASSERT_NE(Polling(), nullptr);
    EXPECT_EQ(Polling()->sends.size(), 1u);
    EXPECT_THAT(recorder.heard, ElementsAre("connected"));
}

TEST_F(ConnectionServiceTest, AllowingInsecureConnectionsTriesAPlainWebsocket)
{
    service->AllowInsecureConnections(true);
    Endpoints("ws://host.example.com/ws", "http://host.example.com/poll");
    Steps({[&] { service->Open(true, false); }});
    ASSERT_EQ(WebsocketSessions().size(), 1u);
    EXPECT_THAT(WebsocketSessions()[0]->opened, ElementsAre("ws://host.example.com/ws"));
    EXPECT_TRUE(WebsocketSessions()[0]->voip);
    EXPECT_FALSE(WebsocketSessions()[0]->wavecrest);
    EXPECT_EQ(service->GetState(), eSERVICE_CONNECTING);
}

// What a WebSocket that does not connect does to the service.
struct FallbackCase {
    const char* name;
    std::string websocket;
    std::string http;
    std::function<void(test::CScriptedWebsocketSession&)> fail;
    bool fallsBack;
    std::vector<std::string> heard;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class ConnectionServiceFallbackTest : public ConnectionServiceTest,
                                      public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ConnectionServiceFallbackTest, AWebsocketThatFailsWhileConnectingFallsBackToHttpUnlessItsCertificateFailed)
{
    const FallbackCase& c = GetParam();
    Endpoints(c.websocket, c.http);
    Steps({
        [&] { service->Open(true, false); },
        [&] {
            ASSERT_EQ(WebsocketSessions().size(), 1u);
            c.fail(*WebsocketSessions()[0]);
        },
    });
    EXPECT_EQ(Polling() != nullptr, c.fallsBack);
    EXPECT_EQ(recorder.heard, c.heard);
    EXPECT_EQ(service->GetState(), c.fallsBack ? eSERVICE_CONNECTED : eSERVICE_DISCONNECTED);
}

void CertificateError(test::CScriptedWebsocketSession& session)
{
    session.OnError(CChannelError("untrusted", CChannelError::eINVALID_CERTIFICATE));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionServiceFallbackTest,
    ::testing::Values(FallbackCase{"CertificateErrorSameHost",
                                   "wss://host.example.com/ws",
                                   "https://host.example.com/poll",
                                   CertificateError,
                                   false,
                                   {"error eINVALID_CERTIFICATE: untrusted"}},
                      FallbackCase{"CertificateErrorOtherHost",
                                   "wss://ws.example.com/ws",
                                   "https://host.example.com/poll",
                                   CertificateError,
                                   true,
                                   {"connected"}},
                      FallbackCase{"OtherErrorSameHost",
                                   "wss://host.example.com/ws",
                                   "https://host.example.com/poll",
                                   [](test::CScriptedWebsocketSession& session) {
                                       session.OnError(CChannelError("reset", CChannelError::eCONNECTION_LOST));
                                   },
                                   true,
                                   {"connected"}},
                      FallbackCase{"ClosedWhileConnecting",
                                   "wss://host.example.com/ws",
                                   "https://host.example.com/poll",
                                   [](test::CScriptedWebsocketSession& session) { session.OnClosed(); },
                                   true,
                                   {"connected"}},
                      FallbackCase{"NoHttpEndpointLeft",
                                   "wss://host.example.com/ws",
                                   "",
                                   [](test::CScriptedWebsocketSession& session) { session.OnClosed(); },
                                   false,
                                   {kFailed}}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionServiceTest, OnceConnectedAWebsocketErrorClosesInsteadOfFallingBack)
{
    Endpoints("wss://host.example.com/ws", "https://host.example.com/poll");
    Steps({
        [&] { service->Open(true, false); },
        [&] { WebsocketSessions()[0]->OnConnected(); },
        [&] {
            WebsocketSessions()[0]->ReceiveText("hi");
            WebsocketSessions()[0]->OnError(CChannelError("reset", CChannelError::eCONNECTION_LOST));
            EXPECT_EQ(WebsocketSessions()[0]->closes, 1);
            WebsocketSessions()[0]->OnClosed();
        },
    });
    EXPECT_EQ(Polling(), nullptr);
    EXPECT_THAT(recorder.heard, ElementsAre("connected", "data text hi", "error eCONNECTION_LOST: reset", "closed"));
    EXPECT_EQ(service->GetConnectionType(), eCONNECTION_NONE);
}

TEST_F(ConnectionServiceTest, OpeningWithoutEndpointsFailsThenReportsClosed)
{
    Steps({[&] { service->Open(true, false); }});
    EXPECT_THAT(recorder.heard, ElementsAre(kFailed, "closed"));
    EXPECT_EQ(sink.Matching("Connection service is not disconnected but m_Channel is not a valid pointer.").size(), 1u);
}

TEST_F(ConnectionServiceTest, MissingWebsocketConvertersMoveOnToHttpSilently)
{
    auto bare = std::make_shared<TestService>(facilities, nullptr, "H", "W", nullptr, false);
    bare->AddStateObserver(&recorder);
    bare->RegisterHttpTextResponseConvert(converters);
    bare->RegisterHttpBinaryResponseConvert(converters);
    bare->RegisterHttpRequestConverter(converters);
    bare->RegisterWebsocketEndpoint(CEndpointInfo("wss://host.example.com/ws"));
    bare->RegisterHttpEndpoint(CEndpointInfo("https://host.example.com/poll"));
    Steps({[&] { bare->Open(true, false); }});
    EXPECT_THAT(WebsocketSessions(), IsEmpty());
    EXPECT_EQ(bare->GetConnectionType(), eCONNECTION_HTTP);
    EXPECT_THAT(recorder.heard, ElementsAre("connected"));
}

TEST_F(ConnectionServiceTest, SendingWhileDisconnectedFailsAtOnceAndTellsTheObserversLater)
{
    std::vector<std::string> completions;
    Steps({
        [&] {
            service->Send("x", [&](const CChannelError& error) {
                std::ostringstream text;
                text << error;
                completions.push_back(text.str());
            });
            EXPECT_THAT(completions, ElementsAre("eCHANNEL_NOT_CONNECTED: Connection service is not connected."));
            EXPECT_THAT(recorder.heard, IsEmpty());
        },
    });
    EXPECT_EQ(recorder.heard.front(), "error eCHANNEL_NOT_CONNECTED: Connection service is not connected.");
}

TEST_F(ConnectionServiceTest, AConnectedServiceSendsOnItsChannel)
{
    Endpoints("wss://host.example.com/ws", "https://host.example.com/poll");
    Steps({
        [&] { service->Open(true, false); },
        [&] { WebsocketSessions()[0]->OnConnected(); },
        [&] { service->Send("item", nullptr); },
    });
    ASSERT_EQ(WebsocketSessions()[0]->sent.size(), 1u);
    EXPECT_EQ(WebsocketSessions()[0]->sent[0].bytes, "item");
}

TEST_F(ConnectionServiceTest, EndpointsOfTheWrongSchemeAreRefusedAndTheOldOnesKept)
{
    Endpoints("wss://host.example.com/ws", "https://host.example.com/poll");
    EXPECT_THROW(
        {
            try {
                service->RegisterWebsocketEndpoint(CEndpointInfo("https://other.example.com/ws"));
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "Supplied endpoint does not point to the websocket");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_THROW(
        {
            try {
                service->RegisterHttpEndpoint(CEndpointInfo("wss://other.example.com/poll"));
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "Supplied endpoint does not point to the HTTP");
                throw;
            }
        },
        std::invalid_argument);
    Steps({[&] { service->Open(true, false); }});
    EXPECT_THAT(WebsocketSessions().at(0)->opened, ElementsAre("wss://host.example.com/ws"));
}

TEST_F(ConnectionServiceTest, EndpointChecksForServerSuppliedURLs)
{
    struct Case {
        const char* url;
        bool websocket;
        bool http;
    };
    for (const Case& c : {Case{"ws://h/", true, false}, Case{"wss://h/", true, false}, Case{"http://h/", false, true},
                          Case{"https://h/", false, true}, Case{"ftp://h/", false, false}, Case{"", false, false},
                          Case{"not a url", false, false}}) {
        EXPECT_EQ(IsWebsocketEndpoint(CEndpointInfo(c.url)), c.websocket) << c.url;
        EXPECT_EQ(IsHttpEndpoint(CEndpointInfo(c.url)), c.http) << c.url;
        // What the checks accept, registration accepts.
        TestService probe(facilities, nullptr, "H", "W", nullptr, false);
        EXPECT_EQ(c.websocket, [&] {
            try {
                probe.RegisterWebsocketEndpoint(CEndpointInfo(c.url));
                return true;
            } catch (const std::invalid_argument&) {
                return false;
            }
        }()) << c.url;
    }
}

TEST_F(ConnectionServiceTest, ANewHttpEndpointMovesTheOpenChannelsNextSends)
{
    Endpoints("", "https://host.example.com/poll");
    Steps({
        [&] { service->Open(true, false); },
        [&] {
            service->RegisterHttpEndpoint(CEndpointInfo("https://moved.example.com/command"));
            service->Send("1:/x", nullptr);
        },
    });
    ASSERT_EQ(Sending()->sends.size(), 1u);
    EXPECT_EQ(Sending()->sends[0].request.m_EndpointInfo.GetURL(), "https://moved.example.com/command/x");
    EXPECT_EQ(Polling()->sends.size(), 1u);  // the poll stays where it was
}

TEST_F(ConnectionServiceTest, AnErrorPostedForAServiceThatIsGoneIsDropped)
{
    // The owner keeps the service by value, so no shared pointer guards it.
    auto byValue = std::make_unique<TestService>(facilities, nullptr, "H", "W", nullptr, false);
    byValue->AddStateObserver(&recorder);
    Steps({
        [&] {
            byValue->Send("x", nullptr);
            byValue.reset();
        },
    });
    EXPECT_THAT(recorder.heard, IsEmpty());
}

TEST_F(ConnectionServiceTest, TheCookieStoreGoesToEveryChannel)
{
    const auto store = CreateHTTPCookieStore(1);
    service->SetCookieStore(store);
    Endpoints("wss://host.example.com/ws", "https://host.example.com/poll");
    Steps({
        [&] { service->Open(true, false); },
        [&] { WebsocketSessions()[0]->OnClosed(); },
    });
    EXPECT_EQ(WebsocketSessions()[0]->GetCookieStore(), store);
    EXPECT_EQ(Polling()->GetCookieStore(), store);
}

}  // namespace
}  // namespace vantorkit
