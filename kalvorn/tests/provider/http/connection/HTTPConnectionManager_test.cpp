/*
 * Checks how CHTTPConnectionManager shares, counts and destroys connections. CreateConnection
 * hands out a raw pointer and counts a use; GracefulShutdown gives one use back, and the last
 * release either sends a terminate request first or destroys the connection at once, depending on
 * its state and the graceful flag. The tests script the service's answers on a manual loop and
 * watch two numbers: the manager's connection count and the observer's completions, which goes up
 * when the last connection has gone. A pointer must not be used after the release that destroys
 * its connection.
 */
#include "provider/http/connection/HTTPConnectionManager.h"

#include <gtest/gtest.h>

#include "ScriptedService.h"

namespace vantorkit {
namespace {

using namespace test::service;

class CCompletionObserver : public IHTTPConnectionManagerObserver {
public:
    void ConnectionsShutdownComplete() override { ++completions; }
    // A count and not a flag, so a completion reported twice would show up as 2.
    int completions = 0;
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    ConnectionManagerTest() { manager.AddObserver(&observer); }
    // Runs before the members are destroyed, so Release() still finds the loop, service and
    // manager alive.
    ~ConnectionManagerTest() override { facilities->Release(); }

    std::shared_ptr<test::CRecordingHttpSession> Rest() { return service.Rest(); }
    void Answer(std::uint16_t status, const std::string& contentType, const std::string& body)
    {
        service.Answer(status, contentType, body);
    }
    // The defaults give repeated calls the same user, token and URL, hence the same connection. A
    // test changes one argument to get a different one.
    CHTTPConnection* Create(const std::string& user = "u", const std::string& token = "t",
                            const std::string& url = kServerURL)
    {
        return manager.CreateConnection(user, "", url, token, nullptr, 0);
    }
    // Takes the pointer by reference because the step reads it when it runs, not when the list is
    // built. The caller's variable must therefore outlive script.Run().
    test::Steps Connect(CHTTPConnection*& pConnection)
    {
        return test::CScriptedLoop::Then({[&] { pConnection->Connect(); }}, service.ConnectSteps());
    }

    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CChannelFacilities> facilities = std::make_shared<test::CChannelFacilities>(loop);
    test::CScriptedLoop script{loop};
    test::CScriptedService service{facilities};
    CHTTPConnectionManager manager{facilities, CHTTPProviderSettings(), nullptr, nullptr};
    CCompletionObserver observer;
};

TEST_F(ConnectionManagerTest, ConnectionsAreSharedByKey)
{
    CHTTPConnection* pFirst = Create();
    // Hands back the same object and raises its use count to 2, so it takes two releases to
    // destroy it.
    EXPECT_EQ(Create(), pFirst);
    EXPECT_EQ(pFirst->GetUseCount(), 2u);
    CHTTPConnection* pOtherToken = Create("u", "t2");
    CHTTPConnection* pOtherURL = Create("u", "t", "https://127.0.0.1:8443/other");
    EXPECT_NE(pOtherToken, pFirst);
    EXPECT_NE(pOtherURL, pFirst);
    // Joined without a separator these two triples read the same; they must not share.
    CHTTPConnection* pJoinedA = Create("ab", "c", "https://h");
    CHTTPConnection* pJoinedB = Create("a", "bc", "https://h");
    EXPECT_NE(pJoinedA, pJoinedB);
    EXPECT_EQ(pJoinedB->GetToken(), "bc");
    // Six calls gave five connections, since the repeated one was shared.
    EXPECT_EQ(manager.GetConnectionCount(), 5u);
    EXPECT_EQ(manager.GetConnection(CHTTPConnectionManager::KeyOf(*pJoinedA)), pJoinedA);

    script.Run({[&] {
        // Takes the use count from 2 to 1, so the connection survives. The loop below then
        // releases a single use of each of the five.
        manager.GracefulShutdown(pFirst, true);
        EXPECT_EQ(pFirst->GetUseCount(), 1u);
        for (CHTTPConnection* pConnection : {pFirst, pOtherToken, pOtherURL, pJoinedA, pJoinedB}) {
            manager.GracefulShutdown(pConnection, true);  // idle: destroyed at once
        }
        EXPECT_EQ(manager.GetConnectionCount(), 0u);
        // Five connections were destroyed but one completion is reported: it marks the manager
        // running empty, not the end of a connection.
        EXPECT_EQ(observer.completions, 1);
    }});
}

// The service's answer to the terminate request: the use held for it is given back either way.
class LastGracefulReleaseWhileConnectedTest : public ConnectionManagerTest,
                                              public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(LastGracefulReleaseWhileConnectedTest, TerminatesFirstThenDestroys)
{
    CHTTPConnection* pConnection = Create();
    script.Run(test::CScriptedLoop::Then(Connect(pConnection), {
        [&] {
            ASSERT_TRUE(pConnection->IsConnected());
            manager.GracefulShutdown(pConnection, true);
            EXPECT_EQ(pConnection->GetStateId(), HTTPConnectionSM::eSHUTDOWN);
            EXPECT_EQ(Rest()->sends.back().request.m_eType, CHTTPRequest::eDELETE);
            // The caller's use is already given back; this one keeps the connection alive until
            // the answer arrives, or there would be nothing left to receive it.
            EXPECT_EQ(pConnection->GetUseCount(), 1u) << "held for the terminate request";
            EXPECT_EQ(manager.GetConnectionCount(), 1u);
            EXPECT_EQ(observer.completions, 0);
            // The answer is handled within this call, so the connection is gone by the next line.
            Answer(GetParam(), "", "");
            EXPECT_EQ(manager.GetConnectionCount(), 0u);
            EXPECT_EQ(observer.completions, 1);
        },
    }));
}

// One success and two error statuses: a failed terminate request must not keep the connection
// alive or hold back the completion.
INSTANTIATE_TEST_SUITE_P(Answers, LastGracefulReleaseWhileConnectedTest, ::testing::Values(204, 500, 404));

// Outside CONNECTED the last graceful release destroys the connection at once, unterminated.
struct ElsewhereCase {
    // Also used as the test name suffix below, so it may contain only characters that GoogleTest
    // accepts in test names.
    const char* name;
    bool connect;  // asked to connect (and left waiting for the discovery answer)...
    bool connected;  // ...or brought up to CONNECTED...
    bool suspend;  // ...then suspended
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ElsewhereCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class LastGracefulReleaseElsewhereTest : public ConnectionManagerTest,
                                         public ::testing::WithParamInterface<ElsewhereCase> {};

TEST_P(LastGracefulReleaseElsewhereTest, DestroysAtOnceWithoutTerminating)
{
    const ElsewhereCase& c = GetParam();
    CHTTPConnection* pConnection = Create();
    test::Steps steps;
    // connected wins over connect, because Connect() already includes the request to connect. For
    // "Idle" neither is set, steps stays empty and the release is the first thing to run.
    if (c.connected) {
        steps = Connect(pConnection);
    } else if (c.connect) {
        steps = {[&] { pConnection->Connect(); }};
    }
    script.Run(test::CScriptedLoop::Then(steps, {
        [&] {
            if (c.suspend) {
                // Suspending is what takes a connected case out of CONNECTED; without it the
                // release below would send a terminate request.
                manager.Suspend();
                ASSERT_TRUE(pConnection->IsSuspended());
            }
            ASSERT_FALSE(pConnection->IsConnected());
            manager.GracefulShutdown(pConnection, true);
            EXPECT_EQ(manager.GetConnectionCount(), 0u);
            EXPECT_EQ(observer.completions, 1);
            // Counts over the whole test, so it also covers requests sent before the release.
            EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 0u);
        },
    }));
}

INSTANTIATE_TEST_SUITE_P(States, LastGracefulReleaseElsewhereTest,
                         ::testing::Values(ElsewhereCase{"Idle", false, false, false},
                                           ElsewhereCase{"Connecting", true, false, false},
                                           ElsewhereCase{"Suspended", false, true, true}),
                         [](const ::testing::TestParamInfo<ElsewhereCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionManagerTest, RudeReleaseDestroysAtOnceWithoutTerminating)
{
    CHTTPConnection* pConnection = Create();
    std::size_t requests = 0;
    script.Run(test::CScriptedLoop::Then(Connect(pConnection), {
        [&] {
            // Connecting has already sent requests of its own, so the count is taken just before
            // the release and compared, not expected to be zero.
            requests = Rest()->sends.size();
            manager.GracefulShutdown(pConnection, false);
            EXPECT_EQ(Rest()->sends.size(), requests) << "no terminate request";
            EXPECT_EQ(manager.GetConnectionCount(), 0u);
            EXPECT_EQ(observer.completions, 1);
        },
    }));
}

TEST_F(ConnectionManagerTest, ReleasedConnectionIsNeverReused)
{
    CHTTPConnection* pOld = Create();
    CHTTPConnection* pNew = nullptr;
    script.Run({
        [&] { pOld->Connect(); },
        [&] { Answer(401, "", ""); },
        [&] {
            ASSERT_TRUE(pOld->IsReleased());
            // Same user, token and URL as pOld, so both have the same key. A lookup by key alone
            // would hand the released connection out again.
            pNew = Create();
            EXPECT_NE(pNew, pOld);
            EXPECT_EQ(manager.GetConnection(CHTTPConnectionManager::KeyOf(*pNew)), pNew);
            manager.GracefulShutdown(pOld, true);  // the old one goes; the fresh one stays
            // The two connections share a key, so giving back the old one must go by the object;
            // erasing by key would take the fresh one with it.
            EXPECT_EQ(manager.GetConnection(CHTTPConnectionManager::KeyOf(*pNew)), pNew);
            EXPECT_EQ(observer.completions, 0);
            // The new connection was not asked to connect, so it is destroyed at once, and being
            // the last it brings the completion.
            manager.GracefulShutdown(pNew, true);
            EXPECT_EQ(observer.completions, 1);
        },
    });
}

TEST_F(ConnectionManagerTest, SuspendAndResumeReachEveryConnection)
{
    manager.Suspend();  // nothing to do
    CHTTPConnection* pConnection = Create();
    script.Run(test::CScriptedLoop::Then(Connect(pConnection), {
        [&] {
            manager.Suspend();
            EXPECT_TRUE(pConnection->IsSuspended());
            manager.Resume();
            // Resume only starts the way back: the connection is in RESUMING, not yet CONNECTED,
            // when the call returns.
            EXPECT_EQ(pConnection->GetStateId(), HTTPConnectionSM::eRESUMING);
            // A rude release needs no answer from the service, so the test can end in the middle
            // of resuming.
            manager.GracefulShutdown(pConnection, false);
        },
    }));
}

}  // namespace
}  // namespace vantorkit
