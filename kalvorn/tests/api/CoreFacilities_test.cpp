/*
 * Drives the hub through its public calls and checks which thread work lands on, in what order it
 * runs and what stays queued. Work takes two routes: methods posted to the event loop run on the
 * loop thread, while application callbacks wait in a queue until a host thread drains it after a
 * pending notice. The RunningHubTest cases start the loop and pass results between threads through
 * promises, atomics or a mutex with a condition variable. The IdleHubTest cases leave the loop
 * unstarted and drain the queue on the test thread, so they can check results without waiting. A
 * listener on a test's stack has to be removed before it goes away if the hub can still notify it.
 */
#include "api/CoreFacilities.h"
#include "base/http/HttpRequest.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/OMCollector.h"
#include "base/PowerManagement.h"
#include "base/Timer.h"
#include "base/http/ChannelError.h"
#include "base/http/HttpSession.h"
#include "base/http/ProxyInfo.h"
#include "base/http/wavecrest/WavecrestWebsocketSession.h"
#include "base/http/platform/CoreFoundationWebsocketSession.h"
#include "base/socket/CoreFoundationUDPSocket.h"
#include "base/socket/NetworkHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "provider/systemevents/SystemEventsProvider.h"
#include "support/CapturingLogSink.h"
#include "support/RunningHub.h"
#include "support/StderrLogSink.h"
#include "support/ThreadName.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using test::ThreadName;
// An upper bound, not a delay: a wait returns as soon as its condition holds, so the five seconds
// are spent only when a test is failing.
constexpr auto kWait = 5s;

// Waits (in real time, briefly) until the predicate holds.
template <class Predicate>
bool WaitFor(std::mutex& mutex, std::condition_variable& changed, Predicate predicate)
{
    // The predicate runs with the mutex held and may read what it guards. The lock is gone on
    // return, so a caller that reads those fields afterwards must lock again. A timeout returns
    // the predicate's last value, normally false.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kWait, predicate);
}

// Runs a call on the loop thread and waits for it.
void OnLoop(CCoreFacilities& hub, const std::function<void()>& call)
{
    // Must be called from a thread other than the loop's, because it blocks the caller until the
    // loop has run the call. Tests also pass an empty call as a barrier, relying on methods being
    // run in the order they were posted.
    std::promise<void> done;
    hub.PostEventLoopMethod([&] {
        call();
        done.set_value();
    });
    // A fatal assertion returns from this helper only. After a timeout the failure is recorded but
    // the calling test carries on.
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

// The host side: on each pending notice (on the loop thread) it wakes its own
// thread, which drains the hub's queue as the host's delegate queue would.
class CHostDrain : public ICoreFacilitiesListener {
public:
    // A held drain records notices and drains only once released.
    CHostDrain(std::shared_ptr<CCoreFacilities> hub, bool held) : m_pHub(std::move(hub)), m_bHeld(held)
    {
        // Started in the body, when the flags and counters that Drain reads have been initialised.
        m_Thread = std::thread([this] { Drain(); });
    }
    // Stop wins over notices still waiting, so callbacks left in the queue are not drained here.
    // The join must come before the members go away, since the thread uses them until it returns.
    // Remove the listener from the hub first.
    ~CHostDrain() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            m_bStop = true;
        }
        changed.notify_all();
        m_Thread.join();
    }

    // Notices that arrived while held are still counted in m_nToDrain, so releasing starts a pass
    // at once if there were any.
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        m_bHeld = false;
        changed.notify_all();
    }

    void OnProcessingStarted() override {}
    void OnShutdownComplete() override {}
    // Runs on the hub's notifying thread, so it only counts and wakes the drain thread. Running
    // the callbacks here would put them on the loop thread instead of the host's.
    void OnCallbacksPending() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++notices;
        noticesOnLoopThread += m_pHub->IsEventLoopThread() ? 1 : 0;
        ++m_nToDrain;
        changed.notify_all();
    }

    // Guards the counters and flags of this class. It is public, with the condition variable, so
    // that tests can hand both to WaitFor.
    std::mutex mutex;
    std::condition_variable changed;
    int notices = 0;
    int noticesOnLoopThread = 0;
    // Completed passes over the queue, not callbacks run. It can stay below notices when several
    // notices are served by one pass.
    int drains = 0;

private:
    void Drain()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The stop flag is tested apart from the hold, so a drain that was never released can
            // still be ended by the destructor.
            changed.wait(lock, [this] { return (m_nToDrain > 0 && !m_bHeld) || m_bStop; });
            if (m_bStop) {
                return;
            }
            // Set to zero rather than counted down, so one pass serves every notice received so
            // far: with three waiting, drains rises by one. It is cleared before the pass, so a
            // notice that arrives during it leads to another pass.
            m_nToDrain = 0;
            // Callbacks run without the lock, because one of them may post again and the resulting
            // notice takes this mutex on the loop thread.
            lock.unlock();
            m_pHub->ProcessAllCallbacks();
            lock.lock();
            // Raised under the lock after the pass. A test that sees the new value therefore knows
            // the callbacks have returned and can read what they wrote.
            ++drains;
            changed.notify_all();
        }
    }

    // Shared ownership keeps the hub alive for as long as the drain thread may call it.
    std::shared_ptr<CCoreFacilities> m_pHub;
    bool m_bHeld;
    int m_nToDrain = 0;
    bool m_bStop = false;
    std::thread m_Thread;
};

class RunningHubTest : public ::testing::Test {
protected:
    void SetUp() override { hub->StartProcessingLoop(); }
    // Runs after the test body has returned, so the loop is still live while the body's local
    // variables are destroyed.
    void TearDown() override { hub->StopProcessingLoop(); }

    std::shared_ptr<CCoreFacilities> hub = CCoreFacilities::Create(true, 0, nullptr);
};

TEST_F(RunningHubTest, PostFromAHostThreadRunsOnTheLoopThread)
{
    EXPECT_FALSE(hub->IsEventLoopThread());
    std::promise<std::pair<bool, std::string>> ran;
    std::thread host([&] {
        // Both values are taken inside the posted method, because they describe the thread that
        // asks.
        hub->PostEventLoopMethod([&] { ran.set_value({hub->IsEventLoopThread(), ThreadName()}); });
    });
    host.join();
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    const auto [onLoopThread, name] = result.get();
    EXPECT_TRUE(onLoopThread);
    // Fifteen characters counting the trailing space, the most a Linux thread name can hold, so
    // the space belongs to the expected value.
    EXPECT_EQ(name, "Norvane Vantor ");
}

TEST_F(RunningHubTest, CallbacksPostedOnAnEmptyQueueRaiseOneNoticeAndRunInOrder)
{
    // Held so that the queue stays filled between the posts. A free drain could empty it after the
    // first one, and the second would then raise a notice of its own.
    CHostDrain host(hub, true);
    hub->AddListener(&host);
    std::vector<std::string> ran;  // written by the drain thread only
    for (const char* name : {"first", "second", "third"}) {
        // The name pointer is copied into the callback, since the loop variable is gone by the
        // time the drain runs.
        EXPECT_TRUE(hub->PostApplicationCallback([&ran, name] { ran.push_back(name); }, name, nullptr, nullptr, 1));
    }
    OnLoop(*hub, [] {});  // the notice has reached the loop by now
    host.Release();
    ASSERT_TRUE(WaitFor(host.mutex, host.changed, [&] { return host.drains == 1; }));
    hub->RemoveListener(&host);

    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
    // Only a post that finds the queue empty raises a notice. The three posts find 0, 1 and 2
    // callbacks waiting, so just the first one does.
    EXPECT_EQ(host.notices, 1);
    EXPECT_EQ(host.noticesOnLoopThread, 1);
    EXPECT_FALSE(hub->HasPendingCallbacks());
}

TEST_F(RunningHubTest, CallbackPostedDuringTheDrainRunsExactlyOnce)
{
    CHostDrain host(hub, false);
    hub->AddListener(&host);
    // Atomic because the waiting predicate reads it under the host's mutex while the callback
    // raises it without that mutex. The callback does not notify either; the end of the drain pass
    // wakes the waiter.
    std::atomic<int> inner{0};
    std::vector<std::string> ran;  // written by the drain thread only
    hub->PostApplicationCallback(
        [&] {
            ran.push_back("outer");
            hub->PostApplicationCallback(
                [&] {
                    ran.push_back("inner");
                    ++inner;
                },
                "Inner()", nullptr, nullptr, 1);
            // Recorded before "inner" in the expected order, which shows that a post from within a
            // callback is queued and not run on the spot.
            ran.push_back("outer done");
        },
        "Outer()", nullptr, nullptr, 1);

    ASSERT_TRUE(WaitFor(host.mutex, host.changed, [&] { return inner == 1; }));
    // A notice the inner post raised is drained too, finding nothing more.
    OnLoop(*hub, [] {});
    // The counts can meet because the inner post happens during the first pass, after m_nToDrain
    // was cleared. A second notice then gets a pass of its own, giving 2 and 2; without one they
    // are 1 and 1.
    ASSERT_TRUE(WaitFor(host.mutex, host.changed, [&] { return host.drains == host.notices; }));
    hub->RemoveListener(&host);

    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "outer done", "inner"}));
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(host.noticesOnLoopThread, host.notices);
    EXPECT_FALSE(hub->HasPendingCallbacks());
}

TEST_F(RunningHubTest, NoticeRaisedOnAHostThreadReachesListenersOnTheLoopThreadOncePerCall)
{
    struct Counting : ICoreFacilitiesListener {
        std::shared_ptr<CCoreFacilities> hub;
        // Atomic because the loop thread raises the counters while the test thread reads them.
        std::atomic<int> onLoop{0};
        std::atomic<int> elsewhere{0};
        void OnProcessingStarted() override {}
        void OnShutdownComplete() override {}
        void OnCallbacksPending() override { (hub->IsEventLoopThread() ? onLoop : elsewhere)++; }
    } listener;
    listener.hub = hub;
    hub->AddListener(&listener);
    // Called twice from the test thread: the hub has to carry both calls over to the loop without
    // merging them, so the expected count is 2.
    hub->OnCallbacksPending();
    hub->OnCallbacksPending();
    OnLoop(*hub, [] {});
    EXPECT_EQ(listener.onLoop, 2);
    EXPECT_EQ(listener.elsewhere, 0);
    hub->RemoveListener(&listener);
    listener.hub.reset();
}

TEST_F(RunningHubTest, LoopStartAndEndReachTheListenersOnTheLoopThread)
{
    // The fixture's hub was started in SetUp, too early for a listener to see the start. A second
    // hub lets the listener be added first.
    auto other = CCoreFacilities::Create(true, 0, nullptr);
    struct Events : ICoreFacilitiesListener {
        // A plain pointer is enough, since the hub is declared before the listener and so is
        // destroyed after it.
        CCoreFacilities* hub = nullptr;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> seen;
        void Record(const char* what)
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(std::string(what) + (hub->IsEventLoopThread() ? " on loop" : " elsewhere"));
            changed.notify_all();
        }
        void OnProcessingStarted() override { Record("started"); }
        void OnShutdownComplete() override { Record("ended"); }
        void OnCallbacksPending() override {}
    } events;
    events.hub = other.get();
    other->AddListener(&events);
    other->StartProcessingLoop();
    // The start is awaited before the loop is stopped. If both events were recorded before this
    // check, the size would be 2 and the wait for exactly 1 would time out.
    ASSERT_TRUE(WaitFor(events.mutex, events.changed, [&] { return events.seen.size() == 1; }));
    other->StopProcessingLoop();
    ASSERT_TRUE(WaitFor(events.mutex, events.changed, [&] { return events.seen.size() == 2; }));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"started on loop", "ended on loop"}));
}

TEST_F(RunningHubTest, MeasurementsReportHoldsTheThreeBlocksAndTheThreadCount)
{
    test::CCapturingLogSink sink(2);
    auto provider = CSystemEventsProvider::Create(hub, nullptr, false);
    auto collector =
        std::make_shared<COperatingMeasurementsCollector>(hub, provider, CreatePowerManagement(), "4.39.1");
    hub->SetOperatingMeasurementsCollector(collector);
    std::string threads;
    OnLoop(*hub, [&] {
        // Starting, counting threads and stopping happen within one loop method, so the count is
        // read as close as possible to the one in the report.
        collector->Start();
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Threads:", 0) == 0) {
                // The prefix fills positions 0 to 7, so the search for the value starts at 8. For
                // "Threads:", a tab and "5" it skips the tab and keeps "5".
                threads = line.substr(line.find_first_not_of(" \t", 8));
            }
        }
        collector->Stop();
    });
    hub->SetOperatingMeasurementsCollector(nullptr);  // the collector holds the hub through the provider

    const auto reports = sink.Matching("GR OM: General Resources Operating Measurements (GR OM)");
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    EXPECT_NE(report.find("GR OM: Number of threads      : Current: " + threads + ", HWM: " + threads + "\n"),
              std::string::npos)
        << report;
    const std::size_t el = report.find("EL OM: Event Loop Operating Measurements (EL OM)\n");
    const std::size_t cm = report.find("CM OM: Callback Manager Operating Measurements (CM OM)\n");
    EXPECT_NE(el, std::string::npos);
    EXPECT_NE(cm, std::string::npos);
    // Taking the smaller position leaves the order of the other two blocks open. A missing block
    // would give npos, the largest value, and slip through here, which is why both are checked for
    // it first.
    EXPECT_LT(report.find("GR OM: General Resources"), std::min(el, cm));
}

// The platform half's early failures reach the error handler on the loop thread:
// a request without an address, and any request of a suspended session.
TEST_F(RunningHubTest, EarlySessionFailuresArePostedToTheLoopThread)
{
    // Needed before CreateHTTPSession, which asserts that the power management is set.
    hub->SetPowerManagement(CreatePowerManagement());
    std::shared_ptr<CHTTPSession> session = hub->CreateHTTPSession("Polling");
    EXPECT_EQ(session->GetSessionName(), "Polling");
    // Without a name the session makes up its own, so only the start is compared: rfind from
    // position 0 can match nowhere else.
    EXPECT_EQ(hub->CreateHTTPSession()->GetSessionName().rfind("HTTPSession[", 0), 0u);

    // Sends one request that must fail and returns the thread check and error text from its error
    // handler. The handlers refer to this frame, so the result is awaited before returning. A
    // second error report would make set_value throw.
    const auto failure = [&](const CHTTPRequest& request) {
        std::promise<std::pair<bool, std::string>> failed;
        std::shared_ptr<CHTTPTask> task = session->PlatformSpecSend(
            request, [](const CHTTPResponse&) { ADD_FAILURE(); },
            [&](const CChannelError& error) {
                std::ostringstream text;
                text << error;
                failed.set_value({hub->IsEventLoopThread(), text.str()});
            },
            [](const CHTTPProgress&) {}, false, nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion contains a plain return and this
        // lambda returns a value.
        EXPECT_NE(task, nullptr);
        auto result = failed.get_future();
        EXPECT_EQ(result.wait_for(kWait), std::future_status::ready);
        // Cancelling is expected to return true even though the task has already reported its
        // failure.
        EXPECT_TRUE(task->Cancel());
        return result.get();
    };
    EXPECT_EQ(failure(CHTTPRequest()), std::make_pair(true, std::string("eINVALID_URL: Invalid address")));
    session->Suspend();
    // A complete address, so that the suspended session and not the address check is what makes
    // this request fail.
    const CHTTPRequest request("http://127.0.0.1:9/", CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    EXPECT_EQ(failure(request), std::make_pair(true, std::string("eCHANNEL_DISCONNECTED: CHttpSession is Susspended!")));
}

class IdleHubTest : public ::testing::Test {
protected:
    // Declared before the hub, so it is created earlier and destroyed later, and can capture
    // messages from the hub's whole life.
    test::CCapturingLogSink sink{3};
    std::shared_ptr<CCoreFacilities> hub = CCoreFacilities::Create(false, 0, nullptr);
};

// Needs no lock, because the idle tests drain the queue on the test thread.
struct ReportRecorder : ICoreEventListener {
    std::vector<std::string> reports;
    void ReportEvent(const std::string& text) override { reports.push_back(text); }
};

TEST_F(IdleHubTest, CoreEventReportIsQueuedWithItsCategoryAndCanBeWithdrawn)
{
    // With no listener set the report is dropped, not kept for a later one.
    hub->ReportEvent("nobody listens");
    EXPECT_FALSE(hub->HasPendingCallbacks());

    ReportRecorder listener;
    hub->SetCoreEventListener(&listener);
    EXPECT_TRUE(hub->HasCoreEventListener());
    hub->ReportEvent("withdrawn");
    EXPECT_TRUE(hub->HasPendingCallbacks());
    // The hub and listener match but the category does not, so the report has to stay queued.
    hub->RemovePostedApplicationCallbacks(hub.get(), &listener, kCompletionHandlerCategory);
    EXPECT_TRUE(hub->HasPendingCallbacks()) << "another category";
    hub->RemovePostedApplicationCallbacks(hub.get(), &listener, kCoreEventCategory);
    EXPECT_FALSE(hub->HasPendingCallbacks());
    hub->ReportEvent("delivered");
    hub->ProcessAllCallbacks();
    EXPECT_EQ(listener.reports, (std::vector<std::string>{"delivered"}));
    // Exactly one match: the withdrawn report left the queue without being invoked.
    EXPECT_EQ(sink.Matching("CCallbackManager::ProcessNext(): Invoking ICoreEventListener::ReportEvent()").size(), 1u);

    hub->RemoveCoreEventListener();
    EXPECT_FALSE(hub->HasCoreEventListener());
}

TEST_F(IdleHubTest, CompletionHandlersUseTheirCategoryAndAreRefusedAfterTheEnd)
{
    int ran = 0;
    EXPECT_TRUE(hub->PostCompletionHandler([&ran] { ++ran; }, "completionHandler"));
    // The category alone is enough to withdraw a completion handler. The queue is then empty,
    // which is what makes ProcessNextCallback return false.
    hub->RemovePostedApplicationCallbacks(nullptr, nullptr, kCompletionHandlerCategory);
    EXPECT_FALSE(hub->ProcessNextCallback());
    EXPECT_TRUE(hub->PostCompletionHandler([&ran] { ++ran; }, "completionHandler"));
    EXPECT_TRUE(hub->ProcessNextCallback());
    EXPECT_EQ(ran, 1);

    // From here on a post is refused with false and a log line, and the handler is not queued.
    hub->EndApplicationCallbacks();
    EXPECT_FALSE(hub->PostCompletionHandler([&ran] { ++ran; }, "completionHandler"));
    EXPECT_EQ(sink.Matching("Unable to PostCompletionHandler()").size(), 1u);
}

TEST_F(IdleHubTest, ListenerChangesDuringANoticeTakeEffectAfterIt)
{
    std::vector<std::string> calls;
    struct Named : ICoreFacilitiesListener {
        Named(std::string n, std::vector<std::string>* c) : name(std::move(n)), calls(c) {}
        std::string name;
        std::vector<std::string>* calls;
        // Optional action run inside the notice, used to change the listener list while the hub is
        // going through it.
        std::function<void()> during;
        void OnProcessingStarted() override {}
        void OnShutdownComplete() override {}
        void OnCallbacksPending() override
        {
            calls->push_back(name);
            if (during) {
                during();
            }
        }
    };
    Named a("a", &calls);
    Named b("b", &calls);
    Named added("added", &calls);
    // Called in address order: let the first remove the second.
    Named& earlier = &a < &b ? a : b;
    Named& later = &a < &b ? b : a;
    earlier.during = [&] {
        hub->RemoveListener(&later);
        hub->AddListener(&added);
    };
    hub->AddListener(&a);
    hub->AddListener(&b);
    // Not started: the creating thread counts as the loop thread.
    EXPECT_TRUE(hub->IsEventLoopThread());
    // As this thread counts as the loop thread, the listeners are called before the post returns
    // and the result can be checked on the next line.
    hub->PostApplicationCallback([] {}, "Pending()", nullptr, nullptr, 1);
    // One call only: the removed listener is already passed over in this notice, and the added one
    // has to wait for the next.
    EXPECT_EQ(calls, (std::vector<std::string>{earlier.name}));
    // The queue must be empty again, or the next post would raise no notice.
    hub->ProcessAllCallbacks();
    calls.clear();
    earlier.during = nullptr;
    hub->PostApplicationCallback([] {}, "Pending()", nullptr, nullptr, 1);
    // The earlier listener and the added one. Their order depends on their addresses, so only the
    // number is checked.
    EXPECT_EQ(calls.size(), 2u);
    // One of a and b has already been removed, so this also covers removing a listener that is no
    // longer there.
    hub->RemoveListener(&a);
    hub->RemoveListener(&b);
    hub->RemoveListener(&added);
}

TEST_F(IdleHubTest, StopBeforeStartStopsTheLoopItself)
{
    hub->StopProcessingLoop();
    std::ostringstream line;
    // The hub's address is part of the expected line, which ties the match to this hub.
    line << "] CCoreFacilities[0x" << std::hex << reinterpret_cast<std::uintptr_t>(hub.get())
         << "]::StopProcessingLoop() bStartedProcessingLoopThread[false]";
    EXPECT_EQ(sink.Matching(line.str()).size(), 1u);
    EXPECT_TRUE(hub->GetEventLoop()->IsStopped());
}

// One row of the table: voip and useWavecrest are the arguments, wavecrest tells whether that
// session type must result.
struct WebsocketCase {
    const char* name;
    bool voip;
    bool useWavecrest;
    bool wavecrest;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const WebsocketCase& c, std::ostream* os) { *os << c.name; }

class WebsocketChoiceTest : public ::testing::TestWithParam<WebsocketCase> {};

TEST_P(WebsocketChoiceTest, PlatformTaskUnlessWavecrestIsAskedFor)
{
    const WebsocketCase& c = GetParam();
    auto hub = CCoreFacilities::Create(true, 0, nullptr);
    // The platform rows depend on this support, so the test stops here without it.
    ASSERT_TRUE(IsPlatformWebsocketSupported());
    std::shared_ptr<CWebsocketSession> session = hub->CreateWebsocketSession(c.voip, c.useWavecrest);
    auto* wavecrest = dynamic_cast<CWavecrestWebsocketSession*>(session.get());
    EXPECT_EQ(wavecrest != nullptr, c.wavecrest);
    // Checked as well as the cast above, so that a session of some third type fails. A row with
    // useWavecrest false must give the platform type even when voip is true.
    EXPECT_EQ(dynamic_cast<CCoreFoundationWebsocketSession*>(session.get()) != nullptr, !c.wavecrest);
    if (wavecrest != nullptr) {
        EXPECT_EQ(wavecrest->IsVoIP(), c.voip);
    }
}

// The case names become part of the test names, so they have to be unique and valid there.
INSTANTIATE_TEST_SUITE_P(Table, WebsocketChoiceTest,
                         ::testing::Values(WebsocketCase{"PlatformIgnoresVoip", true, false, false},
                                           WebsocketCase{"Platform", false, false, false},
                                           WebsocketCase{"WavecrestVoip", true, true, true},
                                           WebsocketCase{"Wavecrest", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreFacilitiesDeath, HttpSessionNeedsThePowerManagement)
{
    // This style runs the test again in a fresh process instead of continuing from a bare fork,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches what the dying process writes to stderr, so the log has to be sent
    // there.
    test::CStderrLogSink stderrSink;
    // The hub has no power management set, so creating the session ends the child process. The
    // pattern accepts any line number, so edits to the source file do not break it.
    EXPECT_DEATH(
        {
            auto hub = CCoreFacilities::Create(true, 0, nullptr);
            hub->CreateHTTPSession("x");
        },
        "Assertion failed: \\(m_pPowerManagement != nullptr\\) at src/api/CoreFacilities.cpp:[0-9]+\\. "
        "PowerManagement component is required for HTTPSessions");
}

TEST(CoreFacilities, WithoutALoopPostingIsLoggedAndDropped)
{
    test::CCapturingLogSink sink(3);
    // Built directly instead of through Create, so no shared pointer owns it. Initialize then
    // returns false and there is no event loop to post to.
    CCoreFacilities unowned(true, 2, nullptr);
    EXPECT_FALSE(unowned.Initialize()) << "not owned by a shared pointer";
    EXPECT_EQ(unowned.GetEventLoop(), nullptr);
    bool ran = false;
    unowned.PostEventLoopMethod([&ran] { ran = true; });
    unowned.LogEventLoopActiveCallbacks();
    EXPECT_FALSE(ran);
    EXPECT_EQ(sink.Matching("PostEventLoopMethodUnable to call EventLoop PostMethod, EventLoop not available").size(),
              1u);
    EXPECT_EQ(sink.Matching("LogEventLoopActiveCallbacksUnable to call EventLoop LogActiveCallbacks, EventLoop not "
                            "available")
                  .size(),
              1u);
    // The second constructor argument comes back as the proxy mode, even though Initialize failed.
    EXPECT_EQ(unowned.GetProxyMode(), 2u);
}

TEST(CoreFacilities, SocketsOfBothKinds)
{
    test::CRunningHub running;
    running.OnLoop([&] {
        // Kind 0 must give the UDP socket and kind 1 the network handler. They are raw pointers,
        // given up through Destroy and not delete, on the loop thread that created them.
        CSocket* datagram = running.hub->CreateSocket(0, nullptr);
        CSocket* stream = running.hub->CreateSocket(1, nullptr);
        EXPECT_NE(dynamic_cast<CCoreFoundationUDPSocket*>(datagram), nullptr);
        EXPECT_NE(dynamic_cast<CNetworkHandler*>(stream), nullptr);
        datagram->Destroy();
        stream->Destroy();
    });
    running.Settle();
}

TEST(CoreFacilities, SharedComponentsAndSettingsAreKept)
{
    test::CCapturingLogSink sink(2);
    auto hub = CCoreFacilities::Create(true, 0, nullptr);
    EXPECT_FALSE(hub->IsProxyFallbackEnabled());
    hub->SetProxyFallbackEnabled(true);
    EXPECT_TRUE(hub->IsProxyFallbackEnabled());
    hub->SetUserAgent("Vantorkit/605.1.10");
    EXPECT_EQ(hub->GetUserAgent(), "Vantorkit/605.1.10");
    EXPECT_NE(hub->GetDynamicProxyExceptionList(), nullptr);
    // Two calls must return the same object, so the hub keeps one list and does not build a new
    // one per call.
    EXPECT_EQ(hub->GetDynamicProxyExceptionList(), hub->GetDynamicProxyExceptionList());
    EXPECT_FALSE(hub->ReservedTest());
    EXPECT_EQ(hub->CreateReservedFactoryA(), nullptr);
    EXPECT_EQ(hub->ResolveLocalIP("127.0.0.1", 9), "127.0.0.1");

    // Starts with one entry, so that an empty list afterwards can only have come from the answer.
    std::vector<CProxyInfo> proxies{CProxyInfo()};
    bool answered = false;
    hub->GetProxyInfoForURL("https://example.invalid/", [&](const std::vector<CProxyInfo>& list) {
        answered = true;
        proxies = list;
    });
    // Checked straight after the call with no wait, so the answer has to arrive before
    // GetProxyInfoForURL returns. The loop of this hub is not running.
    EXPECT_TRUE(answered);
    EXPECT_TRUE(proxies.empty()) << "no system proxy";

    auto bandwidth = std::make_shared<CBandwidthManager>(hub);
    hub->SetBandwidthManager(bandwidth);
    EXPECT_EQ(hub->GetBandwidthManager(), bandwidth);
    auto power = CreatePowerManagement();
    hub->SetPowerManagement(power);
    EXPECT_EQ(hub->GetPowerManagement(), power);

    // Built while the hub still exists, because its address is part of the text. The use count is
    // 2: one reference in this test and one in the hub.
    std::ostringstream expected;
    expected << "CCoreFacilities[0x" << std::hex << reinterpret_cast<std::uintptr_t>(hub.get())
             << "]::~CCoreFacilities() CBandwidthManager use_count[2]";
    // This has to destroy the hub, so the bandwidth manager, though created with it and still
    // alive here, must not keep it alive.
    hub.reset();
    EXPECT_EQ(sink.Matching(expected.str()).size(), 1u);
}

TEST(CoreFacilities, LastReferenceMayBeDroppedOnTheLoopThread)
{
    auto hub = CCoreFacilities::Create(true, 0, nullptr);
    hub->StartProcessingLoop();
    std::promise<void> destroyed;
    std::shared_ptr<CCoreFacilities> last = hub;
    // Captured by reference, so the posted method holds no reference of its own. Both locals
    // outlive it because the test waits for the promise.
    hub->PostEventLoopMethod([&last, &destroyed] {
        last.reset();
        destroyed.set_value();
    });
    // Either thread may drop the last reference. If the posted method has already run, the hub
    // ends here; otherwise it is destroyed on its own loop thread, inside that method. The loop is
    // not stopped beforehand, so destruction has to deal with it running.
    hub.reset();
    EXPECT_EQ(destroyed.get_future().wait_for(kWait), std::future_status::ready);
}

}  // namespace
}  // namespace vantorkit
