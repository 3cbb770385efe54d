// The user's connection against the reference call service, once with each WebSocket
// client: the platform's WebSocket task and the kit's own (Wavecrest).
#include <gtest/gtest.h>

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "provider/certificate/AppCertificateManager.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/connection/HTTPConnection.h"
#include "provider/http/connection/HTTPConnectionManager.h"
#include "support/ProgramRequirement.h"
#include "support/RecordingPowerManagement.h"
#include "support/ReferenceService.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

// The service is started with this token and the connection is given the same one, so both sides
// take it from here.
constexpr char kToken[] = "connection-service-token-9a41";
// Upper limit for waiting on an event and for the polling loops. A wait that succeeds ends
// earlier, so the full length is spent only on a failure.
constexpr auto kWait = std::chrono::seconds(30);

// The connection's events, waited for by the test.
class CConnectionEvents : public IHTTPConnectionObserver {
public:
    // The empty handlers are for events that no test here waits for or prints.
    void OnConnectionInProgress(CHTTPConnection*) override {}
    void OnConnectionEstablished(CHTTPConnection*) override { Add("established"); }
    void OnConnectionFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>&) override { Add("failed"); }
    void OnConnectionSuspended(CHTTPConnection*) override {}
    void OnConnectionResumed(CHTTPConnection*) override {}
    void OnConnectionSuspendFailed(CHTTPConnection*) override {}
    void OnConnectionResumeFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>&) override {}
    void OnConnectionDestroyed(CHTTPConnection*) override { Add("destroyed"); }
    void ReleaseConnection(CHTTPConnection*) override { Add("released"); }

    // Searches the whole history, so an event that came before the call is found at once. For the
    // same reason it cannot wait for a second "established": the first one already satisfies it.
    // Gives false when kWait runs out.
    bool WaitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] {
            for (const auto& heard : m_Events) {
                if (heard == event) {
                    return true;
                }
            }
            return false;
        });
    }
    // Gives a copy made under the lock, so that a caller can print it while more events are being
    // added.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }

private:
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back(event);
        }
        // Notified after the inner block has released the mutex, so the woken waiter can take it
        // straight away.
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Events;
};

// One parameter of the suite: name becomes the suffix of the test names, and wavecrest is handed
// to the hub's creation to choose the client.
struct WebsocketClient {
    const char* name;
    bool wavecrest;
};

class ConnectionServiceTest : public ::testing::TestWithParam<WebsocketClient> {
protected:
    // The order counts: the service has to run before its authority can be stored and its URL
    // used, and the observer is added before Connect so that no event is missed. A failed ASSERT
    // leaves only this helper; the test itself then stops at its wait for "established".
    void Connect(const std::vector<std::string>& switches = {})
    {
        service = std::make_unique<test::CReferenceService>(kToken, switches);
        ASSERT_TRUE(service->IsRunning()) << "the reference service did not start";
        running.hub->SetPowerManagement(power);
        certificates = test::TrustOnlyTheService(running.hub, *service, data.Path().string());
        ASSERT_TRUE(certificates) << "the service's authority was not stored";
        settings.m_sUserAgentInstanceId = "kit";
        // The manager and the connection are touched through OnLoop here, in the tests and in
        // TearDown.
        running.OnLoop([&] {
            certificates->Start();
            connections = std::make_unique<CHTTPConnectionManager>(running.hub, settings, nullptr, nullptr);
            connection = connections->CreateConnection("alice", "", service->URL(), kToken, nullptr, 0);
            connection->AddObserver(&events);
            connection->Connect();
        });
    }

    // Also runs after a Connect that stopped half way, hence the checks for null. The observer is
    // removed before the shutdown because events, declared last, is the first member to be
    // destroyed.
    void TearDown() override
    {
        running.OnLoop([&] {
            if (connection != nullptr && connections) {
                connection->RemoveObserver(&events);
                connections->GracefulShutdown(connection, false);
            }
            connections.reset();
            if (certificates) {
                certificates->Shutdown();
            }
        });
        running.hub->SetCertificateManager(nullptr);
        running.Settle();
    }

    // The transports of the service session's notification channels, in order.
    std::vector<std::string> Transports()
    {
        // Taken once for the whole walk, since State asks the service anew and two calls could
        // show different moments.
        const Json::Value sessions = service->State()["sessions"];
        std::vector<std::string> transports;
        for (const auto& name : sessions.getMemberNames()) {
            for (const auto& channel : sessions[name]["channels"]) {
                transports.push_back(channel["transport"].asString());
            }
        }
        return transports;
    }
    // Adds up over all sessions, so 2 means a second subscription whether it came in the same
    // session or in another.
    int Subscriptions()
    {
        const Json::Value sessions = service->State()["sessions"];
        int subscribed = 0;
        for (const auto& name : sessions.getMemberNames()) {
            subscribed += sessions[name]["subscribed"].asInt();
        }
        return subscribed;
    }

    // Declared first and so destroyed last, after the members that work on its hub. GetParam can
    // already be used while the fixture is being constructed.
    test::CRunningHub running{test::CWebsocketClientHub::Create(GetParam().wavecrest)};
    test::CScratchDirectory data;
    std::shared_ptr<test::CRecordingPowerManagement> power = std::make_shared<test::CRecordingPowerManagement>();
    std::unique_ptr<test::CReferenceService> service;
    std::shared_ptr<CAppCertificateManager> certificates;
    CHTTPProviderSettings settings;
    std::unique_ptr<CHTTPConnectionManager> connections;
    // Made by the manager and only referred to here. A test that has seen it released sets it to
    // null, which tells TearDown to leave it alone.
    CHTTPConnection* connection = nullptr;
    CConnectionEvents events;
};

// Expands to two statements, so it needs a place of its own in a test body and must not follow an
// if without braces.
#define KIT_REQUIRE_REFERENCE_SERVICE()      \
    KIT_REQUIRE_PROGRAM(test::kOpensslPath); \
    KIT_REQUIRE_PYTHON_MODULE("aiohttp")

// Discovery, the session, the notification channel over the WebSocket and its subscription,
// then the termination of the service session.
TEST_P(ConnectionServiceTest, ConnectsOverTheWebsocketAndTerminatesTheSession)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    Connect();
    ASSERT_TRUE(events.WaitFor("established")) << ::testing::PrintToString(events.Events());
    // With the deadline, a subscription that does not come ends in the failed check below and not
    // in an endless loop.
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (Subscriptions() < 1 && std::chrono::steady_clock::now() < until) {
        service->State();  // each look asks the service over its control channel
    }
    EXPECT_EQ(Transports(), std::vector<std::string>{"websocket"});
    EXPECT_EQ(Subscriptions(), 1);
    running.OnLoop([&] { connections->GracefulShutdown(connection, true); });
    ASSERT_TRUE(events.WaitFor("released")) << ::testing::PrintToString(events.Events());
    connection = nullptr;
    // Read after the release, so that the end of the session is part of what the service has
    // judged.
    const Json::Value state = service->State();
    EXPECT_EQ(state["violations"].size(), 0u) << state["violations"].toStyledString();
    EXPECT_EQ(service->Exchanges("terminate"), 1);
}

// The service drops the first WebSocket: the connection recovers over a new one.
TEST_P(ConnectionServiceTest, RecoversOverANewWebsocketAfterTheServiceDropsIt)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    Connect({"--drop-websocket-after", "1"});
    ASSERT_TRUE(events.WaitFor("established")) << ::testing::PrintToString(events.Events());
    const auto until = std::chrono::steady_clock::now() + kWait;
    // Counts subscriptions because the events cannot tell a return from the first connect. The
    // first recovery delay is 5 to 10 s, which fits into the 30 s of kWait.
    while (Subscriptions() < 2 && std::chrono::steady_clock::now() < until) {
        service->State();
    }
    // A return over a different transport would show in the second entry.
    EXPECT_EQ(Transports(), (std::vector<std::string>{"websocket", "websocket"}));
    EXPECT_EQ(Subscriptions(), 2);
    const Json::Value state = service->State();
    EXPECT_EQ(state["violations"].size(), 0u) << state["violations"].toStyledString();
}

// The names are appended to the test names, where gtest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachWebsocketClient, ConnectionServiceTest,
                         ::testing::Values(WebsocketClient{"PlatformTask", false}, WebsocketClient{"Wavecrest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
