#include "base/http/wavecrest/WavecrestWebsocketSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "base/http/DynamicProxyExceptionList.h"
#include "base/http/HttpCookie.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/platform/HttpPlatformConversion.h"
#include "base/http/wavecrest/VTWebsocketSessionWrapper.h"
#include "platform/proxy/ProxySettings.h"
#include "platform/streams/StreamError.h"
#include "support/CapturingLogSink.h"
#include "support/ChildProcess.h"
#include "support/ProgramRequirement.h"
#include "support/RunningHub.h"
#include "support/WebSocketPeer.h"
#include "support/WebsocketSessionRecorder.h"
#include "support/WebsocketTestPki.h"

namespace vantorkit {
namespace {

using test::CWebSocketPeer;
using test::CWebSocketPeerOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

CWebSocketPeerOptions Mode(const char* mode)
{
    CWebSocketPeerOptions options;
    options.mode = mode;
    return options;
}

class WavecrestSessionTest : public ::testing::Test {
protected:
    explicit WavecrestSessionTest(std::uint32_t proxyMode = 0) : running(proxyMode) {}

    void SetUp() override { KIT_REQUIRE_PYTHON_MODULE("websockets"); }
    ~WavecrestSessionTest() override
    {
        running.OnLoop([&] {
            for (const auto& session : sessions) {
                session->RemoveDataObserver(&recorder);
                session->RemoveStateObserver(&recorder);
                session->Close();
            }
            sessions.clear();
        });
        running.Settle();
    }

    std::shared_ptr<CWavecrestWebsocketSession> MakeSession()
    {
        auto session = std::static_pointer_cast<CWavecrestWebsocketSession>(running.hub->CreateWebsocketSession(false, true));
        session->AddDataObserver(&recorder);
        session->AddStateObserver(&recorder);
        sessions.push_back(session);
        return session;
    }
    void Open(const std::shared_ptr<CWavecrestWebsocketSession>& session, const std::string& url,
              const HTTPHeaderMap& headers = {})
    {
        running.OnLoop([&] { session->TryProvideCredentialsAndOpen(CEndpointInfo(url), headers); });
    }
    // The error a send's completion received (on the core thread).
    std::string SendText(const std::shared_ptr<CWavecrestWebsocketSession>& session, const std::string& text)
    {
        auto heard = std::make_shared<std::promise<std::string>>();
        running.OnLoop([&] {
            session->Send(text.data(), text.size(), [heard](const CChannelError& error) {
                std::ostringstream line;
                line << error;
                heard->set_value(line.str());
            });
        });
        auto answer = heard->get_future();
        return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? answer.get() : "no answer";
    }

    test::CCapturingLogSink sink{3};
    test::CRunningHub running;
    test::CWebsocketSessionRecorder recorder;
    std::vector<std::shared_ptr<CWavecrestWebsocketSession>> sessions;
};

TEST_F(WavecrestSessionTest, OpensWithTheCookiesAndTheAuthorizationAndCarriesBothKinds)
{
    CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start(Mode("echo"))) << peer.PeerLog();
    const auto session = MakeSession();
    const std::string url = peer.Url("/notify");
    for (const CHTTPCookie& cookie : CHTTPCookie::ParseHeader(CEndpointInfo(url), "session=c1")) {
        session->GetCookieStore()->Set(CEndpointInfo(url), cookie);
    }
    Open(session, url, {{"Authorization", "Bearer t0k"}, {"Sec-WebSocket-Protocol", ""}, {"X-Empty", ""}});
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    EXPECT_TRUE(session->HasAuthorizationHeader());
    // A zero byte ends a text.
    const std::string text("over wavecrest\0tail", 19);
    EXPECT_EQ(SendText(session, text), "eNO_ERROR");
    running.OnLoop([&] {
        const std::uint8_t bytes[] = {0, 1, 2};
        session->Send(bytes, sizeof(bytes), nullptr);
    });
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_THAT(recorder.Events(), ElementsAre("connected", "text over wavecrest", std::string("data \0\1\2", 8)));
    const auto requests = peer.Requests();
    ASSERT_THAT(requests, SizeIs(1));
    EXPECT_THAT(requests[0], HasSubstr("\"cookie\": \"session=c1\""));
    EXPECT_THAT(requests[0], HasSubstr("\"authorization\": \"Bearer t0k\""));
    running.OnLoop([&] { session->Close(); });
    ASSERT_TRUE(recorder.WaitFor(4));
    EXPECT_EQ(recorder.Events().back(), "closed");
}

TEST_F(WavecrestSessionTest, SendsThatCannotGoSayWhetherTheSessionWasEverConnected)
{
    CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start(Mode("raw-drop"))) << peer.PeerLog();
    const auto session = MakeSession();
    const std::string never = "eCHANNEL_NOT_CONNECTED: Can't send data! Websocket session was never connected!";
    EXPECT_EQ(SendText(session, "early"), never);
    Open(session, peer.Url("/"));
    // The error of the early send, then the opening and the peer's drop.
    ASSERT_TRUE(recorder.WaitFor(3)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(), ElementsAre("error " + never, "connected", "closed"));
    EXPECT_EQ(SendText(session, "late"),
              "eCHANNEL_DISCONNECTED: Can't send data! Websocket session was disconnected!");
}

TEST_F(WavecrestSessionTest, AnUnusableUrlAndTheCloseOfASessionNeverOpenedAreReported)
{
    const auto session = MakeSession();
    running.OnLoop([&] { session->Open(CEndpointInfo(""), {}); });
    ASSERT_TRUE(recorder.WaitFor(1));
    running.OnLoop([&] { session->Close(); });
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_THAT(recorder.Events(), ElementsAre("error eINVALID_URL: Invalid URL: ", "closed"));
}

struct LostCase {
    const char* name;
    int number;
    const char* reported;
};

class WavecrestLostConnectionTest : public WavecrestSessionTest, public ::testing::WithParamInterface<LostCase> {};

// The stream's error, as the socket reports it, reaches the observers.
TEST_P(WavecrestLostConnectionTest, StreamErrorsOfALostConnectionSaySo)
{
    const LostCase& c = GetParam();
    const auto session = MakeSession();
    const CChannelError error = ChannelErrorFromNSError(platform::streams::MakePOSIXStreamError(c.number, ""));
    running.OnLoop([&] { session->OnError(error); });
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_THAT(recorder.Events(), ElementsAre(HasSubstr(c.reported)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WavecrestLostConnectionTest,
    ::testing::Values(LostCase{"NotConnected", ENOTCONN, "error eCHANNEL_NOT_CONNECTED: Lost connection to server"},
                      LostCase{"BrokenPipe", EPIPE, "error eCHANNEL_NOT_CONNECTED: Lost connection to server"},
                      LostCase{"Refused", ECONNREFUSED,
                               "error eCONNECTION_TERMINATED_ERROR_REFUSED: Error Domain=NSPOSIXErrorDomain Code=61 "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TLS ----

class WavecrestTlsTest : public WavecrestSessionTest {
protected:
    void SetUp() override
    {
        WavecrestSessionTest::SetUp();
        KIT_REQUIRE_PROGRAM(test::kOpensslPath);
        ASSERT_TRUE(pki.Make());
    }

    test::CWebsocketTestPki pki;
};

TEST_F(WavecrestTlsTest, TheCertificateManagerJudgesTheServerAndTheClientIdentityIsOffered)
{
    CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start(pki.Secure("raw-silent", true))) << peer.PeerLog();
    const auto manager = pki.Manager(running.hub, "ca");
    ASSERT_TRUE(pki.SetClientIdentity(*manager));
    const auto session = MakeSession();
    Open(session, peer.Url("/secure"));
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    EXPECT_THAT(recorder.Events(), ElementsAre("connected"));
    EXPECT_EQ(manager->Validations(), 1);
    const auto requests = peer.Requests();
    ASSERT_THAT(requests, SizeIs(1));
    EXPECT_THAT(requests[0], HasSubstr("\"client_certificate\": \"client\""));
    EXPECT_THAT(sink.Matching("Configuring client identity: "), SizeIs(1));
}

TEST_F(WavecrestTlsTest, AnUntrustedServerFailsTheSocketWith1202BeforeTheUpgradeRequest)
{
    CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start(pki.Secure("raw-silent"))) << peer.PeerLog();
    const auto manager = pki.Manager(running.hub, "other-ca");
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    running.Settle();
    EXPECT_THAT(recorder.Events(),
                ElementsAre(HasSubstr("Error Domain=NSURLErrorDomain Code=-1202 \"Invalid server certificate.\"")));
    EXPECT_EQ(manager->Validations(), 1);
    EXPECT_THAT(peer.Requests(), IsEmpty());
}

// ---- Proxy fallback ----

class WavecrestProxyFallbackTest : public WavecrestSessionTest {
protected:
    WavecrestProxyFallbackTest() : WavecrestSessionTest(1) {}
    ~WavecrestProxyFallbackTest() override { platform::proxy::SetSystemProxySettingsSource({}); }
};

TEST_F(WavecrestProxyFallbackTest, AFailedProxyIsSkippedForThatEndpointUntilResume)
{
    CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start(Mode("echo"))) << peer.PeerLog();
    platform::proxy::CSystemProxySettings settings;
    settings.http = platform::proxy::CProxyServer{"127.0.0.1", test::ClosedLoopbackPort()};  // nothing listens
    platform::proxy::SetSystemProxySettingsSource([settings] { return settings; });
    running.hub->SetProxyFallbackEnabled(true);
    const auto session = MakeSession();
    const std::string url = peer.Url("/");
    const std::string hostAndPort = CEndpointInfo(url).GetHostAndPort(true);
    Open(session, url, {{"X-First", "1"}});
    ASSERT_TRUE(recorder.WaitFor(1)) << ::testing::PrintToString(recorder.Events());
    running.Settle();
    // Reopened directly, without an error to the observers.
    EXPECT_THAT(recorder.Events(), ElementsAre("connected"));
    const auto exceptions = running.hub->GetDynamicProxyExceptionList();
    EXPECT_TRUE(exceptions->Contains(hostAndPort));
    EXPECT_THAT(peer.Requests(), SizeIs(1));
    // Without the proxy now, so that no new failure puts the endpoint back while this looks.
    platform::proxy::SetSystemProxySettingsSource({});
    running.OnLoop([&] {
        session->Suspend();
        session->Resume();
        EXPECT_FALSE(exceptions->Contains(hostAndPort));
    });
}

TEST_F(WavecrestProxyFallbackTest, WithoutFallbackAFailedProxyIsAnError)
{
    CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start(Mode("echo"))) << peer.PeerLog();
    platform::proxy::CSystemProxySettings settings;
    settings.http = platform::proxy::CProxyServer{"127.0.0.1", test::ClosedLoopbackPort()};
    platform::proxy::SetSystemProxySettingsSource([settings] { return settings; });
    running.hub->SetProxyFallbackEnabled(false);
    const auto session = MakeSession();
    Open(session, peer.Url("/"));
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_THAT(recorder.Events(), ElementsAre(HasSubstr("error ")));
    EXPECT_THAT(peer.Requests(), IsEmpty());
}

}  // namespace
}  // namespace vantorkit
