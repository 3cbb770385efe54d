/*
 * Drives a client through creation, start, user creation and shutdown, against a recording media
 * engine, fake monitors and a host bridge that drains notifications on a thread of its own. Work
 * done for the client on the core thread is queued for the host; the bridge is told of it through
 * NotifyCallbacksPending, and its thread then runs ProcessAllApplicationCallbacks, which calls the
 * listener. Tests wait on the condition variable of the engine or the bridge, then judge order
 * from captured log lines or the bridge's event list. Later tests supply the core facilities and
 * run the loop on the test's own thread, which fixes how shutdown and pending work interleave.
 */
#include "api/tavel/Client_Tavel.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/opensslv.h>
#include <pthread.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/CoreFacilities.h"
#include "api/UserConfiguration.h"
#include "api/tavel/ClientPushHandler_Tavel.h"
#include "api/tavel/UserImpl_Tavel.h"
#include "base/EventLoop.h"
#include "base/Log.h"
#include "base/security/CertificateManager.h"
#include "provider/certificate/AppCertificateManager.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/connection/ScriptedService.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "provider/interface/common/SignalingServer.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCredentialProvider.h"
#include "support/FakeSystemEventsMonitor.h"
#include "support/ManualEventLoop.h"
#include "support/ProgramRequirement.h"
#include "support/ReferenceService.h"
#include "support/PythonOracle.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"
#include "support/ThreadCount.h"
#include "support/ThreadName.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using test::ThreadName;
// Upper bound for a wait, not an expected duration: PollUntil and both WaitFor methods return as
// soon as their predicate holds, so the full time passes just when a test is about to fail.
constexpr auto kWait = 5s;

// Index of the first captured line containing the text, or -1.
long IndexOf(const std::vector<std::string>& lines, const std::string& part)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(part) != std::string::npos) {
            return static_cast<long>(i);
        }
    }
    // Sorts before any real index. A chain of EXPECT_LT therefore proves that the later lines
    // exist once the first index is known to be at least 0.
    return -1;
}

// Polls (in real time, briefly) until the predicate holds.
template <class Predicate>
bool PollUntil(Predicate predicate)
{
    // The steady clock keeps the deadline right when the wall clock is set during a run.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The predicate is tried before the deadline is looked at, so a condition that already holds
    // returns without a sleep.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A media engine that records what the client asks of it. ProcessPendingCallbacks
// can be held, to keep the core thread busy.
class CRecordingMediaEngine final : public media::IMediaEngine {
public:
    std::uint32_t AddRef() override { return ++references; }
    // The prefix decrement gives each releasing caller its own remaining count, so exactly one of
    // them sees 0 and deletes. The count is kept in a local because the member is gone after the
    // delete.
    std::uint32_t Release() override
    {
        const std::uint32_t remaining = --references;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    void SetMediaEngineListener(media::IMediaEngineListener* newListener) override
    {
        // Written before the listener is stored, so a test woken by the stored listener finds this
        // line in the log already.
        VT_LOG_DEBUG << "FakeMediaEngine::SetMediaEngineListener(" << (newListener ? "set" : "cleared") << ")";
        std::lock_guard<std::mutex> lock(mutex);
        listener = newListener;
        changed.notify_all();
    }
    void ProcessPendingCallbacks() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Recorded and announced before the wait below, so a test can tell that the core thread is
        // inside this call while it is still held there.
        processingThreads.push_back(ThreadName());
        changed.notify_all();
        // The wait gives up the mutex, which lets Hold(false) get in and end it. When the engine
        // is not held it returns at once.
        changed.wait(lock, [this] { return !held; });
    }

    // What the engine does from one of its own threads.
    void ReportCallbacksPending()
    {
        // The pointer is copied under the lock and called after the lock is released, so a
        // listener that comes back into the engine does not deadlock on the mutex. After the
        // client has cleared the listener, the report does nothing.
        media::IMediaEngineListener* current = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = listener;
        }
        if (current != nullptr) {
            current->OnMediaEngineCallbacksPending();
        }
    }
    // Holding blocks calls of ProcessPendingCallbacks from here on; letting go wakes the ones that
    // are waiting.
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = hold;
        changed.notify_all();
    }
    // The predicate gets the engine and runs with its mutex held, so it may read the fields
    // directly but must not call a method that locks. The result is the predicate's value when the
    // wait ends, false after a timeout.
    template <class Predicate>
    bool WaitFor(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return predicate(*this); });
    }

    // Starts at 1, the creator's own reference, which the fixture gives back in its destructor.
    std::atomic<std::uint32_t> references{1};
    std::mutex mutex;
    std::condition_variable changed;
    // A plain pointer, guarded by the mutex. Its change from null to set marks the end of the
    // client's start steps for StartAndWait.
    media::IMediaEngineListener* listener = nullptr;
    std::vector<std::string> processingThreads;
    bool held = false;

private:
    // Private, so the engine cannot be put on the stack or deleted directly; Release is the way to
    // end it.
    ~CRecordingMediaEngine() override = default;
};

// Does nothing but log. The order test looks for its start line, and the same test counts its
// shutdown line.
class CFakeCertificateManager : public ICertificateManager {
public:
    void Start() override { VT_LOG_DEBUG << "FakeCertificateManager::Start"; }
    void Shutdown() override { VT_LOG_DEBUG << "FakeCertificateManager::Shutdown"; }
    bool IsPrivateTrustStoreEnabled() override { return false; }
};

// A network that is always reachable over Wi-Fi and has no addresses. It keeps the monitoring
// types it is asked for, so that a test can compare them with the user configurations it passed
// in.
class CFakeNetworkMonitor : public INetworkConnectivityMonitor {
public:
    void Start() override
    {
        VT_LOG_DEBUG << "FakeNetworkMonitor::Start";
        started = true;
    }
    void Shutdown() override { started = false; }
    bool IsStarted() override { return started; }
    bool HasNetworkConnectivity() override { return true; }
    std::vector<CTransportAddress> GetLocalNetworkAddresses() override { return {}; }
    std::vector<CTransportAddress> GetLocalNetworkAddresses(etNetworkConnectivityType) override { return {}; }
    void UpdateNetworkConnectivityStatus() override {}
    etNetworkConnectivityType GetNetworkConnectivityType() override { return eCONNECTIVITY_WIFI; }
    etNetworkConnectivityType GetLocalAddressConnectivityType(const CTransportAddress&) override
    {
        return eCONNECTIVITY_WIFI;
    }
    void EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType type) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        monitoringRequests.push_back(type);
    }
    // What the platform does from its own thread.
    void ReportProcessBoundToCellular(bool bound)
    {
        // The handler is held weakly. Locking it keeps it alive for the length of the call, and a
        // report that comes after it has gone is dropped.
        if (const std::shared_ptr<INetworkConnectivityHandler> handler = m_pNetworkConnectivityHandler.lock()) {
            handler->HandleProcessBoundToCellular(bound);
        }
    }

    // Atomic because the start steps set it on the core thread while the test's thread reads it.
    std::atomic<bool> started{false};
    std::mutex mutex;
    std::vector<etNetworkConnectivityType> monitoringRequests;
};

// Adds a log line to the shared fake, so that its place among the start steps can be read from the
// log; the base call still does the fake's own work.
class CLoggingSystemEventsMonitor : public test::CFakeSystemEventsMonitor {
public:
    void Start() override
    {
        VT_LOG_DEBUG << "FakeSystemEventsMonitor::Start";
        CFakeSystemEventsMonitor::Start();
    }
};

// The host bridge: on a pending notice it queues one drain, holding its own
// reference to the client, for its delegate thread; the notifications it receives
// there are recorded. A held bridge queues but does not drain.
class CHostBridge : public IClientListener {
public:
    explicit CHostBridge(bool held = false) : m_bHeld(held)
    {
        // Started in the constructor's body, when the members that the loop reads have been built.
        m_Thread = std::thread([this] { DelegateQueue(); });
    }
    ~CHostBridge() override
    {
        {
            // The flag is set under the mutex so that the delegate thread cannot miss it between
            // testing its condition and going to sleep. Drains still queued are dropped without
            // being run.
            std::lock_guard<std::mutex> lock(mutex);
            m_bStop = true;
        }
        changed.notify_all();
        // The thread uses the mutex, the condition and the queue, so it has to end before those
        // members are destroyed.
        m_Thread.join();
    }

    void OnClientShutdown(const std::shared_ptr<CClient>&) override
    {
        // The count and the event change in one locked step: a test woken by shutdowns > 0 also
        // finds "shutdown" in the list.
        Record([this] {
            ++shutdowns;
            events.push_back("shutdown");
        });
    }
    void OnClientUserCreated(const std::shared_ptr<CClient>&, const std::shared_ptr<IUser>& user) override
    {
        Record([&] { events.push_back("created " + user->GetUserId()); });
    }
    void OnClientUserRemoved(const std::shared_ptr<CClient>&, const std::shared_ptr<IUser>& user) override
    {
        Record([&] { events.push_back("removed " + user->GetUserId()); });
    }
    // Runs on the thread that gives the notice, so it queues the drain and returns. The copied
    // pointer keeps the client alive until the drain has run or is discarded, and a held bridge
    // still counts the notice, which tells a test that something is queued.
    void NotifyCallbacksPending(const std::shared_ptr<CClient>& client) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++notices;
        m_Drains.push_back(client);
        changed.notify_all();
    }
    void OnProcessBoundToCellular(const std::shared_ptr<CClient>&, bool bound) override
    {
        Record([this, bound] { boundToCellular.push_back(bound); });
    }
    // A held bridge lets go of the drains it has not run.
    void Discard()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Destroys the references the queued drains hold. The tests call this while they still
        // have a reference of their own, so the client is not destroyed here under the mutex.
        m_Drains.clear();
    }

    // The predicate takes no argument and runs under the mutex. It may read the bridge's fields
    // and whatever a test changes through Record, but must not call Record itself.
    template <class Predicate>
    bool WaitFor(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, predicate);
    }
    // Completion handlers record through the bridge, on its delegate thread.
    void Record(const std::function<void()>& record)
    {
        std::lock_guard<std::mutex> lock(mutex);
        record();
        changed.notify_all();
    }

    // Public, together with the condition, so that a derived bridge can block and signal on the
    // same pair that WaitFor and Record use.
    std::mutex mutex;
    std::condition_variable changed;
    int notices = 0;
    int shutdowns = 0;
    std::vector<bool> boundToCellular;
    // "created <id>", "removed <id>", "shutdown", in the order heard.
    std::vector<std::string> events;

private:
    void DelegateQueue()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // A held bridge sleeps through queued drains but still wakes for the stop, so its
            // destructor does not hang.
            changed.wait(lock, [this] { return (!m_Drains.empty() && !m_bHeld) || m_bStop; });
            // Tested before the queue: stopping wins over drains that are waiting, and clearing
            // them releases their clients.
            if (m_bStop) {
                m_Drains.clear();
                return;
            }
            std::shared_ptr<CClient> client = std::move(m_Drains.front());
            m_Drains.pop_front();
            // The drain calls the listener methods, which take this mutex in Record; running it
            // locked would deadlock on the first notification.
            lock.unlock();
            client->ProcessAllApplicationCallbacks();
            // The bridge's block may hold the last reference.
            client.reset();
            // Taken again after the reference is dropped, so a client that ends here does not run
            // its destructor under the bridge's mutex.
            lock.lock();
        }
    }

    // Set once by the constructor, before the thread starts, and not changed afterwards.
    bool m_bHeld;
    bool m_bStop = false;
    // One entry for each notice, run in the order the notices came. Each entry owns a reference to
    // its client.
    std::deque<std::shared_ptr<CClient>> m_Drains;
    std::thread m_Thread;
};

// The parts a test may supply, in the order its braces list them. A null entry is passed on as
// null; without a certificate manager, for one, the client builds a CAppCertificateManager.
struct Components {
    std::shared_ptr<ICoreFacilities> coreFacilities;
    std::shared_ptr<INetworkConnectivityMonitor> networkMonitor;
    std::shared_ptr<ICertificateManager> certificateManager;
    std::shared_ptr<ISystemEventsMonitor> systemEventsMonitor;
};

// Narrows the long parameter list of Create to what these tests vary and passes null for the other
// five. With the default argument, the four components are null as well.
std::shared_ptr<CClient> MakeClient(const CClientConfiguration& configuration, IClientListener* listener,
                                    const Components& components = {})
{
    return CClient::Create(configuration, listener, components.coreFacilities, components.networkMonitor, nullptr,
                           nullptr, nullptr, nullptr, components.certificateManager,
                           components.systemEventsMonitor, nullptr);
}

// Owns the log sink, the engine and the configuration of one test. The log is declared first and
// so destroyed last, after the configuration has given up its reference to the engine.
class ClientTest : public ::testing::Test {
protected:
    // The engine is declared before the configuration, so it exists when the body hands it to the
    // media configuration.
    ClientTest() : engine(new CRecordingMediaEngine()), configuration("/tmp/vantorkit-client-test")
    {
        // The configuration takes a reference of its own here, which makes two with the creator's.
        // The shutdown tests expect the count to be back at exactly 2 once the client is gone.
        configuration.m_MediaConfiguration = CMediaConfiguration(engine);
    }
    ~ClientTest() override
    {
        // The core thread may still be finishing the client's destruction: let it end
        // before this test's log sink and the process go away.
        EXPECT_TRUE(test::WaitUntilNoThreadNamed("Norvane Vantor "));
        // Gives back the creator's reference. The engine itself is deleted later, when the
        // configuration member lets go of the last one.
        engine->Release();
    }

    // Start, then wait until the start steps have run on the core thread.
    void StartAndWait(CClient& client)
    {
        client.Start();
        // Setting the engine's listener is the last of the start steps that the order test checks,
        // so seeing it means the earlier ones have run. A failed assertion leaves just this
        // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(engine->WaitFor([](CRecordingMediaEngine& e) { return e.listener != nullptr; }));
    }
    // Shutdown, let go of the client, and wait until the host heard of it and the
    // client is gone.
    void ShutdownAndRelease(std::shared_ptr<CClient>& client, CHostBridge& bridge)
    {
        // Taken before the reference is dropped, as the means to see when the client is really
        // gone.
        std::weak_ptr<CClient> weak = client;
        client->Shutdown(true);
        // Resets the caller's own pointer, passed by reference. From here on the client lives on
        // references held by the core's work and by the bridge's queued drains.
        client.reset();
        // Needs a bridge that drains and is still registered; a held or removed one would not hear
        // of the shutdown and the wait would time out.
        ASSERT_TRUE(bridge.WaitFor([&] { return bridge.shutdowns > 0; }));
        // Polled because nothing signals the end: the drain that delivered the notice may still
        // hold the client for a moment after the count has changed.
        ASSERT_TRUE(PollUntil([&] { return weak.expired(); }));
    }
    // Lines of the client's own method, "CClient[0x...]::Method() ...".
    std::size_t ClientLines(const std::string& method, const std::string& text = std::string())
    {
        std::size_t count = 0;
        for (const std::string& line : log.Texts()) {
            const std::size_t at = line.find("CClient[");
            // The address between the brackets differs from run to run, so the two parts are
            // searched for separately. The "() " after the name must match too: "Shutdown" counts
            // "CClient[0x1f]::Shutdown() " but not "CClient[0x1f]::ShutdownInternal() ".
            if (at != std::string::npos && line.find("]::" + method + "() " + text, at) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    // Captures what the library and the fakes log; most order checks rest on it.
    test::CCapturingLogSink log;
    CRecordingMediaEngine* engine;
    CClientConfiguration configuration;
};

TEST_F(ClientTest, CreationLogsVersionDateAndConstructorInOrder)
{
    CHostBridge bridge;
    // Declared after the bridge, so the test's reference goes first, while the listener it was
    // given as a plain pointer still exists.
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    // Read right after creation without any wait, so the lines checked below must have been
    // written before Create returned.
    const std::vector<std::string> lines = log.Texts();

    const long version = IndexOf(lines, "Vantorkit Version: 4.39.1 (605.1.10 Build 1244)");
    const long date = IndexOf(lines, "Date / Time Zone: ");
    const long constructor = IndexOf(lines, "]::CClient() ");
    // Needed before the index is used, and it anchors the comparisons further down: with version
    // at least 0, date and constructor must have been found to be greater.
    ASSERT_GE(version, 0);
    EXPECT_EQ(lines[version], "Vantorkit Version: 4.39.1 (605.1.10 Build 1244)");
    // The time changes with every run, so just the shape is matched, to the end of the line: date,
    // time, and an offset from UTC with its sign.
    EXPECT_TRUE(std::regex_match(lines[date], std::regex(R"(Date / Time Zone: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"
                                                          R"(\(UTC[+-]\d\d:\d\d\))")))
        << lines[date];
    EXPECT_TRUE(std::regex_search(lines[constructor], std::regex(R"(CClient\[0x[0-9a-f]+\]::CClient\(\) )")));
    EXPECT_LT(version, date);
    EXPECT_LT(date, constructor);
    // Create logs its own line before the version, so the first four lines of interest run Create,
    // version, date, constructor.
    EXPECT_LT(IndexOf(lines, "CClient::Create() "), version);
}

TEST_F(ClientTest, UserAgentNamesTheBuildAndTheOperatingSystem)
{
    std::shared_ptr<CClient> client = MakeClient(configuration, nullptr);
    const std::string marker = "Initiate OperatingMeasurements for ";
    const std::vector<std::string> lines = log.Matching(marker);
    ASSERT_EQ(lines.size(), 1u);
    // Cuts off everything up to and including the marker, whatever prefix the log put in front of
    // it.
    const std::string userAgent = lines[0].substr(lines[0].find(marker) + marker.size());

    // The third number of the system version and the text after a second semicolon are optional,
    // since a kernel release need not supply either.
    EXPECT_TRUE(std::regex_match(userAgent,
                                 std::regex(R"(Vantorkit/605\.1\.10 \(1244; Linux [0-9]+_[0-9]+(_[0-9]+)?(; .+)?\))")))
        << userAgent;
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string release = names.release;
    // Rebuilds the expected version from uname. For a release of "5.15.0-91-generic" the part
    // before the first dot is "5", and stol reads "15.0-91-generic" up to the next dot as 15,
    // which gives "5_15".
    const std::string majorMinor = release.substr(0, release.find('.')) + "_" +
                                   std::to_string(std::stol(release.substr(release.find('.') + 1)));
    // rfind with position 0 can match at the start alone, so this is a prefix test; whatever
    // follows the major and minor numbers is left to the pattern above.
    EXPECT_EQ(userAgent.rfind("Vantorkit/605.1.10 (1244; Linux " + majorMinor, 0), 0u) << userAgent;
}

TEST_F(ClientTest, CertificateLineCarriesTheBuildsOpenSSLAndThePolicyConfiguration)
{
    std::shared_ptr<CClient> client = MakeClient(configuration, nullptr);
    const std::vector<std::string> lines = log.Matching("[SECURITY] INFO CClient::InitializeCertificateManager():");
    ASSERT_EQ(lines.size(), 1u);
    // Compares the beginning of a message of several lines. OPENSSL_VERSION_TEXT comes from the
    // headers this test is built with, so the library has to name that same OpenSSL build.
    EXPECT_EQ(lines[0].rfind(std::string("[SECURITY] INFO CClient::InitializeCertificateManager():\n") +
                                 OPENSSL_VERSION_TEXT + ".\nCSecurityPolicyConfiguration {\n",
                             0),
              0u)
        << lines[0];
    // No manager was supplied, so the client had to build its own, and just once.
    EXPECT_EQ(log.Matching("CAppCertificateManager::CAppCertificateManager()").size(), 1u);
}

TEST_F(ClientTest, SuppliedCertificateManagerIsHandedToTheCoreFacilities)
{
    auto loop = std::make_shared<test::CManualEventLoop>();
    auto hub = std::make_shared<test::CLoopFacilities>(loop);
    auto certificateManager = std::make_shared<CFakeCertificateManager>();
    std::shared_ptr<CClient> client = MakeClient(configuration, nullptr, {hub, nullptr, certificateManager, nullptr});

    // The client fills the hub while it is being created: the loop has not run when these
    // components are looked up.
    EXPECT_EQ(hub->GetCertificateManager(), certificateManager);
    EXPECT_TRUE(log.Matching("CAppCertificateManager::CAppCertificateManager()").empty());
    EXPECT_NE(hub->GetPowerManagement(), nullptr);
    EXPECT_NE(hub->GetSecurityPolicy(), nullptr);
    EXPECT_NE(hub->GetBandwidthManager(), nullptr);
    EXPECT_EQ(hub->GetUserAgent().rfind("Vantorkit/605.1.10 (1244; ", 0), 0u);
    // A client that is let go of without a shutdown gives the hub's components back.
    client.reset();
    // The destructor has to take them out again, because the hub belongs to the caller and
    // outlives the client.
    EXPECT_EQ(hub->GetCertificateManager(), nullptr);
    EXPECT_EQ(hub->GetOperatingMeasurementsCollector(), nullptr);
    EXPECT_EQ(hub->GetPowerManagement(), nullptr);
}

TEST_F(ClientTest, StartRunsItsStepsOnTheCoreThreadInOrder)
{
    CHostBridge bridge;
    auto networkMonitor = std::make_shared<CFakeNetworkMonitor>();
    auto systemEventsMonitor = std::make_shared<CLoggingSystemEventsMonitor>();
    std::shared_ptr<CClient> client = MakeClient(
        configuration, &bridge,
        {nullptr, networkMonitor, std::make_shared<CFakeCertificateManager>(), systemEventsMonitor});
    // Reading the log right after this is sound because the start steps have run by the time it
    // returns.
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));

    const std::vector<std::string> lines = log.Texts();
    const long certificates = IndexOf(lines, "FakeCertificateManager::Start");
    const long measurements = IndexOf(lines, "COperatingMeasurementsCollector::Start()");
    const long network = IndexOf(lines, "FakeNetworkMonitor::Start");
    const long systemEvents = IndexOf(lines, "FakeSystemEventsMonitor::Start");
    const long engineListener = IndexOf(lines, "FakeMediaEngine::SetMediaEngineListener(set)");
    // The other four indexes need no check of their own: each must be greater than the one before
    // it, and a line that is not found would give -1.
    ASSERT_GE(certificates, 0);
    EXPECT_LT(certificates, measurements);
    EXPECT_LT(measurements, network);
    EXPECT_LT(network, systemEvents);
    EXPECT_LT(systemEvents, engineListener);
    EXPECT_TRUE(networkMonitor->started);
    EXPECT_TRUE(systemEventsMonitor->started);

    // The client listens for the default network: the report reaches the host.
    std::thread([&] { networkMonitor->ReportProcessBoundToCellular(true); }).join();
    // The report came from a foreign thread and is delivered on the bridge's thread, so the value
    // has to be waited for even though the reporting thread was joined.
    ASSERT_TRUE(bridge.WaitFor([&] { return !bridge.boundToCellular.empty(); }));
    EXPECT_EQ(bridge.boundToCellular, std::vector<bool>{true});
    // The text starts with a space although ClientLines puts one after the parentheses, so two
    // spaces are expected before the comma.
    EXPECT_EQ(ClientLines("OnProcessBoundToCellular", " , bIsProcessBoundToCellular = 1"), 1u);

    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
    // Shutdown has to stop what the start steps started, the supplied components included.
    EXPECT_FALSE(networkMonitor->started);
    EXPECT_FALSE(systemEventsMonitor->started);
    EXPECT_EQ(log.Matching("FakeCertificateManager::Shutdown").size(), 1u);
}

TEST_F(ClientTest, ShutdownAfterTheHostLetGoDeliversOneShutdownNotice)
{
    CHostBridge bridge;
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));
    client->Shutdown(false);
    // The second call counts for nothing.
    client->Shutdown(true);
    // Calls Shutdown a third time; its notice may already have been delivered, which satisfies the
    // wait as well.
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));

    EXPECT_EQ(bridge.shutdowns, 1);
    // Three calls (the helper's included), one shutdown.
    EXPECT_EQ(ClientLines("Shutdown"), 3u);
    // Shutdown logs each call, but the steps behind it must run once. The count of 3 above does
    // not include this line, since ClientLines matches the whole method name.
    EXPECT_EQ(ClientLines("ShutdownInternal"), 1u);
    EXPECT_EQ(ClientLines("OnAllUsersShutDown"), 1u);
    // The client made its own core facilities here, so stopping their loop is its own task. With
    // supplied ones it takes the other branch, which the later fixture checks.
    EXPECT_EQ(ClientLines("StopProcessingLoop", " Calling m_pCoreFacilities->StopProcessingLoop()"), 1u);
    EXPECT_EQ(ClientLines("OnShutdownComplete"), 1u);
    EXPECT_EQ(ClientLines("~CClient"), 1u);
    // The engine was let go of: only the test's and its configuration's references are left.
    EXPECT_EQ(engine->references.load(), 2u);
    EXPECT_EQ(engine->listener, nullptr);
}

TEST_F(ClientTest, ShutdownOfAClientNeverStartedStillCompletes)
{
    CHostBridge bridge;
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    // Nothing was started, so no start step has run on the core thread, and yet the notice must
    // arrive and the last reference must go.
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
    EXPECT_EQ(bridge.shutdowns, 1);
}

TEST_F(ClientTest, BackgroundIntervalNeedsARunningLoop)
{
    CHostBridge bridge;
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    // With no loop to post to, the call must fail at once with its log line instead of waiting for
    // an answer that cannot come.
    EXPECT_FALSE(client->PrepareForBackgroundInterval(30000));
    EXPECT_EQ(log.Matching("Unable to access EventLoop to post PrepareForBackgroundIntervalInternal()").size(), 1u);

    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));
    // The same call succeeds once the loop runs, because the core thread is there to answer it.
    EXPECT_TRUE(client->PrepareForBackgroundInterval(30000));
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
}

TEST_F(ClientTest, LateBackgroundAnswerAfterTheCallerGaveUpIsDropped)
{
    CHostBridge bridge;
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));

    // The core thread is kept busy in the engine's callbacks.
    engine->Hold(true);
    std::thread([&] { engine->ReportCallbacksPending(); }).join();
    // Makes sure the core thread is already stuck in the engine. Without this wait it could answer
    // the request below first, and the timeout would not happen.
    ASSERT_TRUE(engine->WaitFor([](CRecordingMediaEngine& e) { return !e.processingThreads.empty(); }));
    // The second argument limits the wait. The core thread stays held, so the 50 runs out, and the
    // request remains queued behind the held call.
    EXPECT_FALSE(client->PrepareForBackgroundInterval(30000, 50));
    EXPECT_EQ(log.Matching("Wait for PrepareForBackgroundIntervalInternal() response failed").size(), 1u);

    // The late answer runs now; the next caller gets its own answer.
    engine->Hold(false);
    // The abandoned request is still ahead of this one in the queue. Its answer must neither reach
    // the caller that left nor be taken for the answer to this call.
    EXPECT_TRUE(client->PrepareForBackgroundInterval(30000));
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
}

TEST_F(ClientTest, MediaEngineCallbacksRunOnTheCoreThread)
{
    CHostBridge bridge;
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));

    std::thread([&] { engine->ReportCallbacksPending(); }).join();
    // The reporting thread has been joined, but the work was handed to another thread, so its
    // effect still has to be waited for.
    ASSERT_TRUE(engine->WaitFor([](CRecordingMediaEngine& e) { return !e.processingThreads.empty(); }));
    // With its trailing space the name is 15 characters long, the most that Linux keeps for a
    // thread name, so the space belongs to the comparison.
    EXPECT_EQ(engine->processingThreads.front(), "Norvane Vantor ");
    EXPECT_EQ(ClientLines("NotifyCallbacksPending"), 1u);
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
}

TEST_F(ClientTest, ListenerRemovedWhileANotificationIsQueuedIsNotTold)
{
    // Held, so the notification stays in the client's queue until the test drains it by hand.
    CHostBridge bridge(true);
    auto networkMonitor = std::make_shared<CFakeNetworkMonitor>();
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge, {nullptr, networkMonitor, nullptr, nullptr});
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));
    networkMonitor->ReportProcessBoundToCellular(true);
    // The notice shows that the notification is queued. Removing the listener earlier would test
    // nothing but an empty queue.
    ASSERT_TRUE(bridge.WaitFor([&] { return bridge.notices > 0; }));

    client->RemoveListener(&bridge);
    // Runs the queued record on the test's thread. The listener is already gone from the list, so
    // the record must find nobody to tell.
    client->ProcessAllApplicationCallbacks();
    EXPECT_TRUE(bridge.boundToCellular.empty());
    // The host ends the queue before it lets go of the client.
    std::weak_ptr<CClient> weak = client;
    client->Shutdown(true);
    client->EndApplicationCallbacks();
    // The held bridge still owns drains with references to the client; left there, they would keep
    // it alive and the wait for its end would fail.
    bridge.Discard();
    client.reset();
    EXPECT_TRUE(PollUntil([&] { return weak.expired(); }));
    // The listener was removed before the shutdown, so it must not hear of that either.
    EXPECT_EQ(bridge.shutdowns, 0);
}

// Once RemoveListener returns the host may delete its listener: a notice the core thread
// is delivering to it at that moment is waited for.
TEST_F(ClientTest, RemoveListenerWaitsForACallInProgress)
{
    // Blocks inside the notice until the test lets it go. It queues no drain, so the base's
    // delegate thread stays idle.
    class CBlockingBridge : public CHostBridge {
    public:
        void NotifyCallbacksPending(const std::shared_ptr<CClient>&) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the test can set released through Record, whose
            // wake-up also ends this wait.
            changed.wait(lock, [this] { return released; });
            finished = true;
        }
        bool entered = false;
        bool released = false;
        bool finished = false;
    } bridge;
    auto networkMonitor = std::make_shared<CFakeNetworkMonitor>();
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge, {nullptr, networkMonitor, nullptr, nullptr});
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));
    networkMonitor->ReportProcessBoundToCellular(true);
    ASSERT_TRUE(bridge.WaitFor([&] { return bridge.entered; }));

    // Atomic because the test reads it while the remover may still be running; finishedWhenRemoved
    // is read after the join and needs no such care.
    std::atomic<bool> removed{false};
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        client->RemoveListener(&bridge);
        // Looks at finished as soon as RemoveListener has returned. If the removal had not waited
        // for the notice, this could record false.
        bridge.Record([&] { finishedWhenRemoved = bridge.finished; });
        removed = true;
    });
    // The log line is the sign that the remover has reached its wait. Letting the notice go before
    // that could let the test pass without any overlap.
    EXPECT_TRUE(PollUntil([&] { return !log.Matching("waiting for a call of the listener to end").empty(); }));
    EXPECT_FALSE(removed);
    // Goes through Record for the lock and for the wake-up that the blocked notice needs.
    bridge.Record([&] { bridge.released = true; });
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved);

    std::weak_ptr<CClient> weak = client;
    client->Shutdown(true);
    client->EndApplicationCallbacks();
    client.reset();
    EXPECT_TRUE(PollUntil([&] { return weak.expired(); }));
}

// The pending notice reaches host code with no lock of the library held: a host that,
// from the notice, waits for another thread to change the listeners of the client and
// of the hub is not stuck.
TEST_F(ClientTest, PendingNoticeHoldsNoLockOfTheLibrary)
{
    // A listener with empty methods; adding and removing it is what makes the helper thread use
    // the hub's listener list.
    struct CProbe : ICoreFacilitiesListener {
        void OnProcessingStarted() override {}
        void OnCallbacksPending() override {}
        void OnShutdownComplete() override {}
    } probe;
    // Supplied by the test so that the host has a hub whose listeners it can change. The test also
    // starts and stops its loop, since a client leaves that of a supplied hub alone.
    std::shared_ptr<CCoreFacilities> hub = CCoreFacilities::Create(true, 0, nullptr);
    hub->StartProcessingLoop();

    class CCallingBack : public CHostBridge {
    public:
        CCallingBack(const std::shared_ptr<CCoreFacilities>& hub, CProbe& probe) : m_pHub(hub), m_Probe(probe) {}
        void NotifyCallbacksPending(const std::shared_ptr<CClient>& client) override
        {
            // A thread of the host's own that the notice waits for.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            // The thread is detached and may outlast the notice's wait, so it holds the client,
            // the hub and the promise through shared pointers of its own.
            std::thread([client, hub = m_pHub, probe = &m_Probe, other = &m_Other, done] {
                // The other bridge was not registered with this client; the removal is made for
                // its use of the client's listener list, not for its result.
                client->RemoveListener(other);
                hub->AddListener(probe);
                hub->RemoveListener(probe);
                done->set_value();
            }).detach();
            // A bounded wait turns a deadlock into a recorded false, where a plain wait would hang
            // the notice for good.
            const bool unblocked = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            Record([&] { answered.push_back(unblocked); });
            // The base queues the drain, without which boundToCellular would stay empty and the
            // test would time out.
            CHostBridge::NotifyCallbacksPending(client);
        }
        std::vector<bool> answered;

    private:
        std::shared_ptr<CCoreFacilities> m_pHub;
        CProbe& m_Probe;
        CHostBridge m_Other{true};
    } host(hub, probe);

    auto networkMonitor = std::make_shared<CFakeNetworkMonitor>();
    std::shared_ptr<CClient> client = MakeClient(configuration, &host, {hub, networkMonitor, nullptr, nullptr});
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));
    networkMonitor->ReportProcessBoundToCellular(true);
    ASSERT_TRUE(host.WaitFor([&] { return !host.boundToCellular.empty(); }));
    ASSERT_FALSE(host.answered.empty());
    // True means that the helper thread got through both listener lists while the notice was still
    // waiting.
    EXPECT_TRUE(host.answered.front());
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, host));
    // Comes after the client is gone, because the client's shutdown still needs the loop to run.
    hub->StopProcessingLoop();
}

// One configuration that CreateUser must refuse. setUp changes the client's and the user's
// configuration before the client is made; reason and logText are what the refusal must report.
struct RefusalCase {
    const char* name;
    std::function<void(CClientConfiguration&, CUserConfiguration&)> setUp;
    std::uint32_t reason;
    const char* logText;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// object's bytes.
void PrintTo(const RefusalCase& refusal, std::ostream* os) { *os << refusal.name; }

CSignalingServer Server(const char* host, std::int32_t failback)
{
    return CSignalingServer(eSIGNALING_TRANSPORT_TLS, host, 5061, failback);
}

// Enables SIP with environment 1, the one the refusal texts call STANDARD, and puts the servers
// into a single registration group. Two servers in that group make the simultaneous registration
// case, one server with failback 1 the manual one.
void StandardEnvironment(CUserConfiguration& user, std::vector<CSignalingServer> servers)
{
    user.m_SIPUserConfiguration.m_bEnabled = true;
    user.m_SIPUserConfiguration.m_ConnectionPolicy.m_nSignalingEnvironment = 1;
    CRegistrationGroup group;
    group.m_Servers = std::move(servers);
    user.m_SIPUserConfiguration.m_ConnectionPolicy.m_SignalingServerGroup.m_RegistrationGroups = {group};
}

const RefusalCase kRefusalCases[] = {
    {"EveryCipherSuiteBlocked",
     [](CClientConfiguration& client, CUserConfiguration&) {
         for (const char* name : {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
                                  "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
                                  "TLS_DH_DSS_WITH_AES_256_GCM_SHA384", "TLS_DHE_DSS_WITH_AES_256_GCM_SHA384",
                                  "TLS_DH_RSA_WITH_AES_256_GCM_SHA384", "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384",
                                  "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", "TLS_DHE_DSS_WITH_AES_256_CBC_SHA256",
                                  "TLS_DH_RSA_WITH_AES_256_CBC_SHA256", "TLS_DH_DSS_WITH_AES_256_CBC_SHA256",
                                  "TLS_ECDH_RSA_WITH_AES_256_GCM_SHA384", "TLS_ECDH_ECDSA_WITH_AES_256_GCM_SHA384",
                                  "TLS_ECDH_RSA_WITH_AES_256_CBC_SHA384", "TLS_ECDH_ECDSA_WITH_AES_256_CBC_SHA384",
                                  "TLS_RSA_WITH_AES_256_GCM_SHA384", "TLS_RSA_WITH_AES_256_CBC_SHA256",
                                  "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                                  "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256",
                                  "TLS_DH_DSS_WITH_AES_128_GCM_SHA256", "TLS_DHE_DSS_WITH_AES_128_GCM_SHA256",
                                  "TLS_DH_RSA_WITH_AES_128_GCM_SHA256", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256",
                                  "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", "TLS_DHE_DSS_WITH_AES_128_CBC_SHA256",
                                  "TLS_DH_RSA_WITH_AES_128_CBC_SHA256", "TLS_DH_DSS_WITH_AES_128_CBC_SHA256",
                                  "TLS_ECDH_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDH_ECDSA_WITH_AES_128_GCM_SHA256",
                                  "TLS_ECDH_RSA_WITH_AES_128_CBC_SHA256", "TLS_ECDH_ECDSA_WITH_AES_128_CBC_SHA256",
                                  "TLS_RSA_WITH_AES_128_GCM_SHA256", "TLS_RSA_WITH_AES_128_CBC_SHA256",
                                  "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "TLS_RSA_WITH_AES_128_CBC_SHA",
                                  "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "TLS_RSA_WITH_AES_256_CBC_SHA"}) {
             // The list has to cover each suite the client supports. If one were left out, the
             // cipher check would pass and the empty data directory would be refused instead, with
             // reason 8 in place of 14.
             client.m_SecurityPolicyConfiguration.m_BlacklistedCipherSuites.insert(name);
         }
         // The cipher check comes first.
         client.m_sDataDirectory.clear();
     },
     14, ": Attempt to create user without any supported cipher suite"},
    {"NoDataDirectory", [](CClientConfiguration& client, CUserConfiguration&) { client.m_sDataDirectory.clear(); },
     8, ": Attempt to create user without a data directory"},
    {"SimultaneousRegistration",
     [](CClientConfiguration&, CUserConfiguration& user) {
         StandardEnvironment(user, {Server("a.example", 0), Server("b.example", 0)});
     },
     12, ": Attempt to create user with a STANDARD signaling environment and simultaneous registration"},
    {"ManualFailback",
     [](CClientConfiguration&, CUserConfiguration& user) { StandardEnvironment(user, {Server("a.example", 1)}); },
     12, ": Attempt to create user with a STANDARD signaling environment and MANUAL failback"},
};

class ClientRefusalTest : public ClientTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ClientRefusalTest, RefusalReachesTheCompletionHandlerThroughTheQueue)
{
    CUserConfiguration user;
    // Has to run before MakeClient, which is given the configuration as it stands then.
    GetParam().setUp(configuration, user);
    CHostBridge bridge;
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));

    std::vector<std::uint32_t> reasons;
    int users = 0;
    client->CreateUser(user, [&](const std::shared_ptr<IUser>& created, const std::shared_ptr<CUserFailure>& failure) {
        // The handler runs on the bridge's thread, so the locals are changed under the bridge's
        // mutex, which also wakes the wait below.
        bridge.Record([&] {
            users += created ? 1 : 0;
            // 99 is not the reason of any case, so a handler called without a failure shows up as
            // a mismatch.
            reasons.push_back(failure ? failure->m_eReason : 99);
        });
    });
    ASSERT_TRUE(bridge.WaitFor([&] { return !reasons.empty(); }));
    EXPECT_EQ(reasons, std::vector<std::uint32_t>{GetParam().reason});
    EXPECT_EQ(users, 0);
    EXPECT_EQ(log.Matching(GetParam().logText).size(), 1u);

    // Without a handler only the line is written.
    client->CreateUser(user, nullptr);
    // Checked without a wait: the refusal is logged before CreateUser returns, and just its
    // delivery to a handler goes through the queue.
    EXPECT_EQ(log.Matching(GetParam().logText).size(), 2u);
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
    // Checked after the shutdown notice has been delivered, to show that the second refusal
    // brought no further call of the first handler.
    EXPECT_EQ(reasons.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ClientRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ClientTest, AcceptedUserConfigurationSetsTheInterfaceMonitoring)
{
    auto networkMonitor = std::make_shared<CFakeNetworkMonitor>();
    // The client is not started. The checks and the monitoring request are made during CreateUser
    // itself, so the list can be read straight after the loop.
    std::shared_ptr<CClient> client = MakeClient(configuration, nullptr, {nullptr, networkMonitor, nullptr, nullptr});
    CUserConfiguration user;
    // A disabled SIP sub-configuration is not checked.
    user.m_SIPUserConfiguration.m_ConnectionPolicy.m_nSignalingEnvironment = 1;
    // With SIP enabled this server, whose failback is 1, would be refused with reason 12.
    user.m_SIPUserConfiguration.m_ConnectionPolicy.m_SignalingServerGroup.m_RegistrationGroups = {
        CRegistrationGroup(Server("a.example", 1))};
    // In this order the modes must give Wi-Fi for 1 and 2, cellular for 3 and none for 0; 7 stands
    // for a value outside the known range and is treated like 0.
    for (const std::int32_t mode : {1, 2, 3, 0, 7}) {
        user.m_SIPUserConfiguration.m_nTransportPreference = mode;
        client->CreateUser(user, nullptr);
    }
    EXPECT_TRUE(log.Matching(": Attempt to create user").empty());
    EXPECT_EQ(networkMonitor->monitoringRequests,
              (std::vector<etNetworkConnectivityType>{eCONNECTIVITY_WIFI, eCONNECTIVITY_WIFI, eCONNECTIVITY_CELLULAR,
                                                      eCONNECTIVITY_NONE, eCONNECTIVITY_NONE}));

    user.m_HTTPUserConfiguration.m_bMediaTunnelingEnabled = true;
    // Two users with media tunneling, but one initialization in the log: the second creation has
    // to reuse the certificate manager that the first one set up.
    client->CreateUser(user, nullptr);
    client->CreateUser(user, nullptr);
    EXPECT_EQ(log.Matching("CSelfSignedCertificateManager::Initialize()").size(), 1u);
}

TEST_F(ClientTest, CreateUserAfterShutdownIsIgnoredSilently)
{
    CHostBridge bridge;
    // An empty directory would normally be refused with a log line. Its absence shows that
    // CreateUser looks for the shutdown before it looks at the configuration.
    configuration.m_sDataDirectory.clear();
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    std::weak_ptr<CClient> weak = client;
    client->Shutdown(true);
    ASSERT_TRUE(bridge.WaitFor([&] { return bridge.shutdowns > 0; }));
    bool called = false;
    client->CreateUser(CUserConfiguration(), [&](const std::shared_ptr<IUser>&, const std::shared_ptr<CUserFailure>&) {
        called = true;
    });
    EXPECT_TRUE(log.Matching(": Attempt to create user").empty());
    // Drains on the test's own thread, so that a completion queued in spite of the shutdown would
    // set called before it is checked.
    client->ProcessAllApplicationCallbacks();
    EXPECT_FALSE(called);
    client.reset();
    EXPECT_TRUE(PollUntil([&] { return weak.expired(); }));
}

CUserConfiguration HTTPUser(const std::string& userId)
{
    CUserConfiguration user;
    user.m_HTTPUserConfiguration.m_bEnabled = true;
    user.m_HTTPUserConfiguration.m_sHTTPUserId = userId;
    // A new provider for each call. The test with two users relies on this when it expects their
    // call services to hold different ones.
    user.m_HTTPUserConfiguration.m_pCredentialProvider = std::make_shared<test::CFakeCredentialProvider>();
    return user;
}

// What the completion handlers of one test received, on which thread.
struct Creations {
    explicit Creations(CHostBridge& bridge) : bridge(bridge) {}
    UserCreationCompletionHandler Handler()
    {
        // The handler keeps a plain pointer to this object, which therefore has to outlive each
        // creation it was passed to.
        return [this](const std::shared_ptr<IUser>& user, const std::shared_ptr<CUserFailure>& failure) {
            bridge.Record([&] {
                users.push_back(user);
                // -1 stands for success, as the handler then receives no failure.
                reasons.push_back(failure ? static_cast<int>(failure->m_eReason) : -1);
                threads.push_back(ThreadName());
                threadIds.push_back(std::this_thread::get_id());
            });
        };
    }
    CHostBridge& bridge;
    std::vector<std::shared_ptr<IUser>> users;
    std::vector<int> reasons;
    std::vector<std::string> threads;
    std::vector<std::thread::id> threadIds;
};

TEST_F(ClientTest, UsersAreCreatedOnTheCoreThreadAndRemovedBeforeTheShutdownNotice)
{
    CHostBridge bridge;
    Creations creations(bridge);
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));
    client->CreateUser(HTTPUser("alice"), creations.Handler());
    client->CreateUser(HTTPUser("bob"), creations.Handler());
    // The completion handler and the listener's "created" event are separate deliveries, so both
    // counts are waited for.
    ASSERT_TRUE(bridge.WaitFor([&] { return creations.users.size() == 2 && bridge.events.size() == 2; }));

    EXPECT_EQ(creations.reasons, (std::vector<int>{-1, -1}));
    ASSERT_TRUE(creations.users[0] && creations.users[1]);
    const std::string first = creations.users[0]->GetUserId();
    // Run alone (as ctest runs each test), these are the process's first users.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(first, "1");
    }
    // Compared with the first id rather than with fixed numbers, since earlier tests in the same
    // process may have used up ids.
    EXPECT_EQ(creations.users[1]->GetUserId(), std::to_string(std::stoul(first) + 1));
    // The handlers ran on the host's draining thread.
    EXPECT_NE(creations.threads[0], "Norvane Vantor ");
    EXPECT_NE(creations.threadIds[0], std::this_thread::get_id());
    auto alice = std::dynamic_pointer_cast<CUserImpl>(creations.users[0]);
    auto bob = std::dynamic_pointer_cast<CUserImpl>(creations.users[1]);
    ASSERT_TRUE(alice && bob);
    // Users of one client share the signaling engine, while each has its own identity, call
    // service and credential provider.
    EXPECT_EQ(alice->GetSignalingEngine(), bob->GetSignalingEngine());
    EXPECT_NE(alice->GetIdentity(), bob->GetIdentity());
    EXPECT_NE(alice->GetCallServiceImpl(), bob->GetCallServiceImpl());
    EXPECT_NE(alice->GetCallServiceImpl()->GetCredentialProvider(), bob->GetCallServiceImpl()->GetCredentialProvider());

    alice.reset();
    bob.reset();
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
    const std::string second = creations.users[1]->GetUserId();
    // Two created, two removed and one shutdown. That the shutdown is last shows that the client
    // waits for its users to go.
    ASSERT_EQ(bridge.events.size(), 5u);
    EXPECT_EQ(bridge.events[4], "shutdown");
    std::vector<std::string> removals(bridge.events.begin() + 2, bridge.events.begin() + 4);
    std::sort(removals.begin(), removals.end());
    EXPECT_EQ(removals, (std::vector<std::string>{"removed " + first, "removed " + second}));
    // The test still holds the user, so the object survives the shutdown, but it must no longer
    // hand out a call service.
    EXPECT_EQ(creations.users[0]->GetCallService(), nullptr);
}

TEST_F(ClientTest, RemoveUserReportsTheRemoval)
{
    CHostBridge bridge;
    Creations creations(bridge);
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge);
    ASSERT_NO_FATAL_FAILURE(StartAndWait(*client));
    client->CreateUser(HTTPUser("alice"), creations.Handler());
    ASSERT_TRUE(bridge.WaitFor([&] { return bridge.events.size() == 1; }));
    const std::string id = creations.users.at(0)->GetUserId();

    client->RemoveUser(creations.users[0], true);
    ASSERT_TRUE(bridge.WaitFor([&] { return bridge.events.size() == 2; }));
    EXPECT_EQ(bridge.events[1], "removed " + id);
    // A user the client does not know is refused.
    client->RemoveUser(nullptr, true);
    EXPECT_EQ(ClientLines("RemoveUser", "Not a user of this client"), 1u);
    ASSERT_NO_FATAL_FAILURE(ShutdownAndRelease(client, bridge));
    EXPECT_EQ(bridge.events.back(), "shutdown");
    // Created, removed, shutdown: a user that was removed earlier must not be reported as removed
    // again when the client shuts down.
    EXPECT_EQ(bridge.events.size(), 3u);
}

TEST(ClientPushHandler, MatchesNoCall)
{
    test::CCapturingLogSink log;
    EXPECT_EQ(CClientPushHandler_Tavel::FindMatchingCallReferenceId("caller", "called", "id", "context"), "");
    EXPECT_EQ(log.Matching("CClientPushHandler_Tavel::FindMatchingCallReferenceId(): Not implemented in the tavel "
                           "version of the SDK")
                  .size(),
              1u);
}

// Core facilities supplied by the caller, on a loop the test runs on its own
// thread: the client neither starts nor stops that loop, and work it queued may
// outlive it.
class SuppliedCoreFacilitiesTest : public ClientTest {
protected:
    // Runs the loop; at each idle pass the next step runs, and after the last one
    // the loop stops.
    void RunSteps(std::vector<std::function<void()>> steps)
    {
        // The step function and the hooks refer to this local, so the loop must not be run again
        // after this method returns except through RunSteps, which sets new hooks.
        std::size_t next = 0;
        auto step = [&] {
            if (next < steps.size()) {
                // The index moves on before the step is called, so a step that causes another pass
                // of the loop does not run itself again.
                steps[next++]();
            } else {
                loop->Stop();
            }
        };
        loop->idleHook = step;
        // Where the loop would wait, it takes the next step instead and gets 0 back, so no real
        // time is spent.
        loop->waitHook = [&](std::uint64_t) {
            step();
            return std::uint64_t{0};
        };
        loop->Run();
    }

    // Declared before the hub, whose initializer uses it.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
};

TEST_F(SuppliedCoreFacilitiesTest, ClientLetGoOfWithWorkQueuedLeavesNothingDangling)
{
    CHostBridge bridge(true);
    auto networkMonitor = std::make_shared<CFakeNetworkMonitor>();
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge, {hub, networkMonitor, nullptr, nullptr});
    // The loop is not running yet, so the start steps stay queued until RunSteps; the first step
    // runs at an idle pass after them.
    client->Start();
    RunSteps({
        [&] {
            // A notification for the host and a media engine step are queued...
            networkMonitor->ReportProcessBoundToCellular(true);
            engine->ReportCallbacksPending();
        },
        [&] {
            EXPECT_TRUE(hub->HasPendingCallbacks());
            // A second report, made just before the client goes. Its work is still queued when the
            // client is destroyed and must not reach the engine, hence the single entry expected
            // in processingThreads.
            engine->ReportCallbacksPending();
            // ...and the client goes (the held bridge lets go of its queued drain too).
            EXPECT_GT(bridge.notices, 0);
            client->RemoveListener(&bridge);
            bridge.Discard();
            // The listener is removed and the bridge's drains are discarded, so this lets the
            // client go while the hub still has work queued for it.
            client.reset();
        },
        [&] { hub->ProcessAllCallbacks(); },
    });
    EXPECT_TRUE(bridge.boundToCellular.empty());
    EXPECT_EQ(engine->processingThreads.size(), 1u);
    // The destructor has to clear the listener, or the engine would keep a pointer to a client
    // that no longer exists.
    EXPECT_EQ(engine->listener, nullptr);
    EXPECT_EQ(engine->references.load(), 2u);
}

TEST_F(SuppliedCoreFacilitiesTest, ShutdownCompletesWithoutStoppingTheCallersLoop)
{
    CHostBridge bridge;
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge, {hub, nullptr, nullptr, nullptr});
    std::weak_ptr<CClient> weak = client;
    client->Start();
    // Shutdown and the release happen inside a step, on the loop's own thread. The second step
    // then blocks that thread until the bridge's thread has delivered the notice.
    RunSteps({[&] {
                  client->Shutdown(true);
                  client.reset();
              },
              [&] { bridge.WaitFor([&] { return bridge.shutdowns > 0; }); }});
    EXPECT_EQ(bridge.shutdowns, 1);
    EXPECT_EQ(ClientLines("StopProcessingLoop", " Calling OnShutdownComplete"), 1u);
    // On supplied facilities the client must go straight to OnShutdownComplete, since stopping the
    // caller's loop would also end the caller's other work.
    EXPECT_EQ(ClientLines("StopProcessingLoop", " Calling m_pCoreFacilities->StopProcessingLoop()"), 0u);
    EXPECT_EQ(hub->GetOperatingMeasurementsCollector(), nullptr);
    // The host's drain held the client; it is gone once the drain has run.
    EXPECT_TRUE(PollUntil([&] { return weak.expired(); }));
}

// Core facilities that can keep back what is posted, until the test lets it go:
// a user's configuration then completes after the shutdown step has run.
class CHoldingFacilities : public test::CLoopFacilities {
public:
    using CLoopFacilities::CLoopFacilities;
    void PostEventLoopMethod(Method method) override
    {
        // While holding, methods are put aside in the order they were posted and the loop does not
        // see them.
        if (holding) {
            held.push_back(std::move(method));
        } else {
            CLoopFacilities::PostEventLoopMethod(std::move(method));
        }
    }
    void Release()
    {
        // Cleared first, so that anything posted from now on goes straight to the loop. The
        // qualified call below bypasses this override and keeps the original order.
        holding = false;
        for (Method& method : held) {
            CLoopFacilities::PostEventLoopMethod(std::move(method));
        }
        held.clear();
    }
    bool holding = false;
    std::vector<Method> held;
};

TEST_F(SuppliedCoreFacilitiesTest, UserCreationsCompletingDuringShutdownDoNotHoldIt)
{
    auto holdingHub = std::make_shared<CHoldingFacilities>(loop);
    CHostBridge bridge;
    Creations creations(bridge);
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge, {holdingHub, nullptr, nullptr, nullptr});
    client->Start();
    CUserConfiguration withoutCredentials = HTTPUser("bob");
    // Without a credential provider this creation fails, so one pending creation ends in success
    // and the other in failure. Neither may hold up the shutdown for good.
    withoutCredentials.m_HTTPUserConfiguration.m_pCredentialProvider.reset();
    RunSteps({[&] {
                  holdingHub->holding = true;
                  client->CreateUser(HTTPUser("alice"), creations.Handler());
                  client->CreateUser(withoutCredentials, creations.Handler());
                  // Turned off before Shutdown, so that just the work of the two creations is kept
                  // back and the shutdown step overtakes it.
                  holdingHub->holding = false;
                  client->Shutdown(true);
              },
              // The shutdown step has run with both users still pending.
              [&] {
                  EXPECT_EQ(ClientLines("ShutdownInternal"), 1u);
                  // The shutdown step has run, but completion waits for the pending creations, so
                  // the host has not been told yet.
                  EXPECT_EQ(bridge.shutdowns, 0);
                  holdingHub->Release();
              },
              [&] { bridge.WaitFor([&] { return bridge.shutdowns > 0 && creations.users.size() == 2; }); }});
    ASSERT_EQ(creations.reasons.size(), 2u);
    EXPECT_EQ(creations.reasons[0], -1);
    EXPECT_EQ(creations.reasons[1], static_cast<int>(CUserFailure::eNO_HTTP_CREDENTIAL_PROVIDER));
    const std::string id = creations.users[0]->GetUserId();
    // A user that completes during the shutdown is still announced, then removed, and the shutdown
    // comes last. The failed creation leaves no event.
    EXPECT_EQ(bridge.events, (std::vector<std::string>{"created " + id, "removed " + id, "shutdown"}));
    client.reset();
}

// A client on facilities whose sessions the test answers as the call service, on a
// loop it runs itself; the host's queue is drained on the bridge's thread.
TEST_F(ClientTest, ShutdownWithALiveConnectionTerminatesTheServiceSessionOnce)
{
    auto loop = std::make_shared<test::CManualEventLoop>();
    auto hub = std::make_shared<test::CChannelFacilities>(loop);
    test::CScriptedLoop script(loop);
    test::CScriptedService service(hub);
    CHostBridge bridge;
    Creations creations(bridge);
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge, {hub, nullptr, nullptr, nullptr});
    client->Start();
    std::shared_ptr<CHTTPCallSession> session;
    // Then joins step lists: the service's connection steps are placed between the creation of the
    // session and the shutdown, so the connection is up when the client is shut down.
    script.Run(test::CScriptedLoop::Then(
        {
            [&] { client->CreateUser(HTTPUser("alice"), creations.Handler()); },
            [&] {
                // Blocks the loop's thread until the bridge's thread has run the completion
                // handler; the user is started after that.
                ASSERT_TRUE(bridge.WaitFor([&] { return creations.users.size() == 1; }));
                creations.users[0]->Start();
            },
            [&] {
                const auto identity = std::dynamic_pointer_cast<CUserImpl>(creations.users[0])->GetIdentity();
                CProviderCallCreationInfo info;
                info.identity = identity;
                info.serviceGatewayURL = test::service::kServerURL;
                info.authorizationToken = "t";
                session = identity->CreateSession(info);
            },
        },
        test::CScriptedLoop::Then(service.ConnectSteps(), {
            [&] {
                ASSERT_TRUE(session && session->GetConnection() && session->GetConnection()->IsConnected());
                client->Shutdown(true);
            },
            [&] {
                // One DELETE has gone out and is unanswered, so the shutdown has to be still
                // waiting. The 204 below is the answer that lets it finish.
                EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
                EXPECT_EQ(bridge.shutdowns, 0);
                service.Answer(204, "", "");
            },
            [&] { ASSERT_TRUE(bridge.WaitFor([&] { return bridge.shutdowns > 0; })); },
        })));
    // Counted again at the end, to show that finishing the shutdown did not send a second one.
    EXPECT_EQ(service.Requests(CHTTPRequest::eDELETE), 1u);
    // The test kept its own reference to the session, so the final state can still be read after
    // the client is done with it.
    EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ENDED);
    const std::string id = creations.users[0]->GetUserId();
    EXPECT_EQ(bridge.events, (std::vector<std::string>{"created " + id, "removed " + id, "shutdown"}));
    // The client and the users are let go of before the facilities they were built on are
    // released.
    client.reset();
    creations.users.clear();
    hub->Release();
}

// Runs the call on the core thread and waits for it.
void OnCore(const std::shared_ptr<ICoreFacilities>& core, const std::function<void()>& call)
{
    // Shared with the posted closure, because the waiter can wake and return while set_value is
    // still finishing on the core thread. It must not be called from the core thread, which would
    // then wait for itself.
    auto done = std::make_shared<std::promise<void>>();
    core->PostEventLoopMethod([done, call] {
        call();
        done->set_value();
    });
    done->get_future().wait();
}

// Over the wire: the user's call brings its connection up at the reference service, and the
// client's shutdown ends the call, terminates the service session once and completes.
TEST_F(ClientTest, ShutdownTerminatesTheSessionAtTheReferenceServiceOnce)
{
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);
    KIT_REQUIRE_PYTHON_MODULE("aiohttp");
    // The service is set up with this token and the session is created with the same one.
    const std::string token = "client-test-token-7f21";
    test::CReferenceService service(token);
    ASSERT_TRUE(service.IsRunning()) << "the reference service did not start";

    // Makes the client accept the reference service's own authority, whose certificate is put into
    // the store below before any connection is made.
    configuration.m_SecurityPolicyConfiguration.m_bPrivateTrustStoreEnabled = true;
    configuration.m_SecurityPolicyConfiguration.m_eTrustStoreMode = eMODE_PRIVATE_AND_SYSTEM;
    const std::shared_ptr<CCoreFacilities> core = CCoreFacilities::Create(true, 0, nullptr);
    const test::CScratchDirectory data;
    const auto certificates = std::make_shared<CAppCertificateManager>(
        core, configuration.m_SecurityPolicyConfiguration, data.Path().string());
    ASSERT_EQ(certificates->SetCertificates({service.AuthorityPem()}).m_eCode, eCERT_STORE_SUCCESS);
    CHostBridge bridge;
    Creations creations(bridge);
    std::shared_ptr<CClient> client = MakeClient(configuration, &bridge, {core, nullptr, certificates, nullptr});
    ASSERT_NE(client, nullptr);
    // The test starts the loop itself, since the client does not do so for supplied facilities;
    // OnCore would otherwise wait forever.
    core->StartProcessingLoop();
    client->Start();
    client->CreateUser(HTTPUser("alice"), creations.Handler());
    ASSERT_TRUE(bridge.WaitFor([&] { return creations.users.size() == 1; }));
    ASSERT_NE(creations.users[0], nullptr);
    creations.users[0]->Start();
    const auto identity = std::dynamic_pointer_cast<CUserImpl>(creations.users[0])->GetIdentity();
    ASSERT_NE(identity, nullptr);
    // Polls, on the core thread, until the predicate holds or the time is up.
    const auto awaitOnCore = [&](const std::function<bool()>& predicate) {
        // Captured by reference in the posted call, which is sound because OnCore does not return
        // until the call has run.
        bool holds = false;
        // The predicate is tried at least once and then every 20 milliseconds. It runs on the core
        // thread, where the states it reads are changed.
        for (const auto deadline = std::chrono::steady_clock::now() + 20s;
             !holds && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            OnCore(core, [&] { holds = predicate(); });
        }
        return holds;
    };
    ASSERT_TRUE(awaitOnCore([&] { return identity->GetState() == CHTTPIdentity::eREGISTERED; }));

    std::shared_ptr<CHTTPCallSession> session;
    OnCore(core, [&] {
        CProviderCallCreationInfo info;
        info.identity = identity;
        info.serviceGatewayURL = service.URL();
        info.authorizationToken = token;
        session = identity->CreateSession(info);
    });
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(awaitOnCore([&] { return session->GetConnection() != nullptr && session->GetConnection()->IsConnected(); }))
        << "no connection to the reference service";
    // The baseline: nothing has been terminated before the shutdown, so the exchange counted at
    // the end belongs to it.
    EXPECT_EQ(service.Exchanges("terminate"), 0);

    client->Shutdown(true);
    ASSERT_TRUE(bridge.WaitFor([&] { return bridge.shutdowns > 0; }));
    etProviderCallState state = ePROVIDER_CALL_STATE_IDLE;
    // Works after the shutdown because the supplied loop is still running. The test's reference to
    // the session is also dropped here, on the core thread and before the loop is stopped.
    OnCore(core, [&] {
        state = session->GetState();
        session.reset();
    });
    EXPECT_EQ(state, ePROVIDER_CALL_STATE_ENDED);
    const std::string id = creations.users[0]->GetUserId();
    EXPECT_EQ(bridge.events, (std::vector<std::string>{"created " + id, "removed " + id, "shutdown"}));
    client.reset();
    creations.users.clear();
    core->StopProcessingLoop();

    const Json::Value serviceState = service.State();
    EXPECT_EQ(serviceState["violations"].size(), 0u) << serviceState["violations"].toStyledString();
    ASSERT_EQ(serviceState["sessions"].size(), 1u);
    // The sessions are keyed by an id that the test does not know, so the first member name is
    // used; the size check above makes it the sole one.
    EXPECT_TRUE(serviceState["sessions"][serviceState["sessions"].getMemberNames()[0]]["terminated"].asBool());
    // The session being marked as terminated would not reveal a repeated request, so the exchanges
    // are counted as well.
    EXPECT_EQ(service.Exchanges("terminate"), 1);
}

}  // namespace
}  // namespace vantorkit
