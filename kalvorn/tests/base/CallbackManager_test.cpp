#include "base/CallbackManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturingLogSink.h"
#include "support/TextLines.h"

namespace vantorkit {
namespace {

using test::Lines;

constexpr std::uint64_t kMs = 1000000;  // ns

// A queue on a clock the test moves.
class CTestCallbackManager : public CCallbackManager {
public:
    std::atomic<std::uint64_t> nowNs{1000 * kMs};

protected:
    std::uint64_t GetMonotonicTimeNs() override { return nowNs.load(); }
};

struct CountingListener : ICallbackManagerListener {
    std::atomic<int> notices{0};
    void OnCallbacksPending() override { ++notices; }
};

class CallbackManagerTest : public ::testing::Test {
protected:
    CallbackManagerTest() { queue.SetListener(&listener); }

    std::vector<std::string> Report()
    {
        std::ostringstream stream;
        stream.setf(std::ios::fixed);
        stream.precision(3);
        queue.OnOperatingMeasurementsCollectorGetMeasurements(stream);
        return Lines(stream.str());
    }

    test::CCapturingLogSink sink{3};
    CountingListener listener;
    CTestCallbackManager queue;
};

TEST_F(CallbackManagerTest, OnlyAPostOntoAnEmptyQueueNotifies)
{
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(queue.PostMethod([&order, i] { order.push_back(i); }, "call", nullptr, nullptr, 1));
    }
    EXPECT_EQ(listener.notices, 1);
    EXPECT_TRUE(queue.HasPendingCallbacks());
    queue.ProcessAll();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(queue.HasPendingCallbacks());
    EXPECT_EQ(sink.Matching("CCallbackManager::ProcessNext(): Invoking call").size(), 3u);

    queue.PostMethod([] {}, "again", nullptr, nullptr, 1);
    EXPECT_EQ(listener.notices, 2);
}

TEST_F(CallbackManagerTest, PostDuringTheDrainRunsInTheSameDrain)
{
    std::vector<std::string> order;
    queue.PostMethod(
        [&] {
            order.push_back("first");
            queue.PostMethod([&] { order.push_back("posted while draining"); }, "inner", nullptr, nullptr, 1);
        },
        "outer", nullptr, nullptr, 1);
    queue.ProcessAll();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "posted while draining"}));
    // The record left the queue before it ran, so the inner post found it empty.
    EXPECT_EQ(listener.notices, 2);
}

struct RefusalCase {
    const char* name;
    bool emptyCallable;
    bool ended;
    bool withoutListener;
    const char* expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedPostTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedPostTest, AnswersFalseAndLogsTheKeys)
{
    const RefusalCase& c = GetParam();
    test::CCapturingLogSink sink(3);
    CountingListener listener;
    CCallbackManager queue;
    if (!c.withoutListener) {
        queue.SetListener(&listener);
    }
    if (c.ended) {
        queue.End();
    }
    int sender = 0;
    int target = 0;
    std::function<void()> callable;
    if (!c.emptyCallable) {
        callable = [] {};
    }
    EXPECT_FALSE(queue.PostMethod(callable, "Refused()", &sender, &target, 7));
    EXPECT_EQ(listener.notices, 0);
    std::ostringstream expected;
    expected << "CCallbackManager::PostMethod ignoring posted callback (pSender = " << static_cast<void*>(&sender)
             << "pName = Refused(), pTarget = " << static_cast<void*>(&target) << c.expected;
    const auto lines = sink.Matching("ignoring posted callback");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(expected.str(), 0), 0u) << lines[0];
    EXPECT_FALSE(queue.ProcessNext());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedPostTest,
                         ::testing::Values(RefusalCase{"EmptyCallable", true, false, false, ", m_bShutdown = 0, "},
                                           RefusalCase{"AfterEnd", false, true, false, ", m_bShutdown = 1, "},
                                           RefusalCase{"NoListener", false, false, true,
                                                       ", m_bShutdown = 0, m_pListener = 0)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallbackManagerTest, RemovalMatchesAllThreeKeysWhateverTheName)
{
    int a = 0;
    int b = 0;
    int c = 0;
    std::vector<std::string> ran;
    auto post = [&](const char* label, const void* sender, const void* target, std::int32_t category) {
        queue.PostMethod([&ran, label] { ran.push_back(label); }, label, sender, target, category);
    };
    post("ab4-x", &a, &b, 4);
    post("ab5", &a, &b, 5);
    post("ac4", &a, &c, 4);
    post("ab4-y", &a, &b, 4);
    post("ba4", &b, &a, 4);
    queue.RemovePostedMethods(&a, &b, 4);
    queue.ProcessAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"ab5", "ac4", "ba4"}));
    EXPECT_EQ(Report()[3], "CM OM: Callbacks removed   : Current: 2, Total: 2");
}

// A queued call holding the last reference to an object whose destructor withdraws
// its own calls from the same queue.
struct SelfWithdrawing {
    CCallbackManager& queue;
    ~SelfWithdrawing() { queue.RemovePostedMethods(this, this, 9); }
};

TEST_F(CallbackManagerTest, RemovedCallMayWithdrawOthersWhenItIsDestroyed)
{
    int owner = 0;
    auto withdrawing = std::make_shared<SelfWithdrawing>(SelfWithdrawing{queue});
    const void* key = withdrawing.get();
    std::vector<std::string> ran;
    queue.PostMethod([held = withdrawing] {}, "holder", &owner, &owner, 1);
    queue.PostMethod([&ran] { ran.push_back("its own"); }, "own", key, key, 9);
    queue.PostMethod([&ran] { ran.push_back("other"); }, "other", &owner, &owner, 2);
    withdrawing.reset();

    queue.RemovePostedMethods(&owner, &owner, 1);
    queue.ProcessAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"other"}));

    // The same when End drops everything.
    withdrawing = std::make_shared<SelfWithdrawing>(SelfWithdrawing{queue});
    queue.PostMethod([held = withdrawing] {}, "holder", &owner, &owner, 1);
    withdrawing.reset();
    queue.End();
    EXPECT_FALSE(queue.HasPendingCallbacks());
    EXPECT_EQ(sink.Matching("CCallbackManager::HasPendingCallbacks() Shutdown already. Nothing pending.").size(), 1u);
}

TEST_F(CallbackManagerTest, EndDropsQueuedCallsAndRefusesNewOnes)
{
    bool ran = false;
    queue.PostMethod([&ran] { ran = true; }, "dropped", nullptr, nullptr, 1);
    queue.End();
    EXPECT_FALSE(queue.ProcessNext());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(queue.PostMethod([] {}, "late", nullptr, nullptr, 1));
    EXPECT_EQ(sink.Matching("CCallbackManager::End() Shutdown and clear any cached callback events").size(), 1u);
}

TEST_F(CallbackManagerTest, OnlyALongCallThatIsTheLongestOfItsPeriodIsReported)
{
    auto runFor = [this](std::uint64_t ms) {
        queue.PostMethod([this, ms] { queue.nowNs += ms * kMs; }, "slow", nullptr, nullptr, 1);
        queue.ProcessAll();
    };
    runFor(1500);
    runFor(1200);
    const auto warnings = sink.Matching("Detected long processing time");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("CCallbackManager::ProcessNext() Detected long processing time for application "
                                "callback. Processing time (msec) = 1500, signature = ",
                                0),
              0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find("CallbackManagerTest"), std::string::npos) << "the lambda's type names its test";

    // A new period starts from nothing: a shorter call than before is its longest.
    Report();
    runFor(999);
    runFor(1000);
    EXPECT_EQ(sink.Matching("Processing time (msec) = 1000,").size(), 1u);
}

TEST_F(CallbackManagerTest, ReportClosesThePeriodAndKeepsTheOverallValues)
{
    EXPECT_FALSE(queue.ProcessNext());
    std::vector<std::string> empty = Report();
    EXPECT_EQ(empty, (std::vector<std::string>{
                         "CM OM: Callback Manager Operating Measurements (CM OM)",
                         "CM OM: Callbacks posted    : Current: 0, Total: 0",
                         "CM OM: Callbacks processed : Current: 0, Total: 0",
                         "CM OM: Callbacks removed   : Current: 0, Total: 0",
                         "CM OM: Callbacks in-queue  : Current: 0, HWM: 0",
                         "CM OM: QueueTime (sec)     : Avg: 0.000, Max: 0.000, HWM: 0.000",
                         "CM OM: ProcessTime (sec)   : Avg: 0.000, Max: 0.000, HWM: 0.000",
                         "CM OM: ----------------------------------",
                     }));

    // Queued 0.5 s and 1 s, run 0.25 s each; one left queued.
    queue.PostMethod([this] { queue.nowNs += 250 * kMs; }, "a", nullptr, nullptr, 1);
    queue.nowNs += 500 * kMs;
    queue.PostMethod([this] { queue.nowNs += 250 * kMs; }, "b", nullptr, nullptr, 1);
    queue.PostMethod([] {}, "left", nullptr, nullptr, 1);
    queue.nowNs += 250 * kMs;
    EXPECT_TRUE(queue.ProcessNext());  // queued 0.75 s
    EXPECT_TRUE(queue.ProcessNext());  // queued 0.5 s
    EXPECT_EQ(Report(), (std::vector<std::string>{
                            "CM OM: Callback Manager Operating Measurements (CM OM)",
                            "CM OM: Callbacks posted    : Current: 3, Total: 3",
                            "CM OM: Callbacks processed : Current: 2, Total: 2",
                            "CM OM: Callbacks removed   : Current: 0, Total: 0",
                            "CM OM: Callbacks in-queue  : Current: 1, HWM: 3",
                            "CM OM: QueueTime (sec)     : Avg: 0.625, Max: 0.750, HWM: 0.750",
                            "CM OM: ProcessTime (sec)   : Avg: 0.250, Max: 0.250, HWM: 0.250",
                            "CM OM: ----------------------------------",
                        }));
    EXPECT_EQ(Report(), (std::vector<std::string>{
                            "CM OM: Callback Manager Operating Measurements (CM OM)",
                            "CM OM: Callbacks posted    : Current: 0, Total: 3",
                            "CM OM: Callbacks processed : Current: 0, Total: 2",
                            "CM OM: Callbacks removed   : Current: 0, Total: 0",
                            "CM OM: Callbacks in-queue  : Current: 1, HWM: 3",
                            "CM OM: QueueTime (sec)     : Avg: 0.000, Max: 0.000, HWM: 0.750",
                            "CM OM: ProcessTime (sec)   : Avg: 0.000, Max: 0.000, HWM: 0.250",
                            "CM OM: ----------------------------------",
                        }));
}

// Several threads post while a drain thread empties the queue whenever a notice
// comes: every call runs exactly once, each poster's calls in its order.
TEST(CallbackManagerThreads, ConcurrentPostsAreAllRunOnceInPostingOrder)
{
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 2000;

    struct DrainOnNotice : ICallbackManagerListener {
        std::mutex mutex;
        std::condition_variable wake;
        int pending = 0;
        void OnCallbacksPending() override
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++pending;
            wake.notify_one();
        }
    } notices;

    CCallbackManager queue;
    queue.SetListener(&notices);
    std::vector<std::vector<int>> seen(kPosters);  // touched only by the drain thread
    std::atomic<int> ran{0};
    std::atomic<bool> postersDone{false};

    std::thread drain([&] {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(notices.mutex);
                notices.wake.wait(lock, [&] { return notices.pending > 0 || postersDone.load(); });
                if (notices.pending == 0 && postersDone.load()) {
                    return;
                }
                notices.pending = 0;
            }
            queue.ProcessAll();
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) {
                queue.PostMethod(
                    [&, p, i] {
                        seen[p].push_back(i);
                        ++ran;
                    },
                    "post", nullptr, nullptr, p);
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    {
        std::lock_guard<std::mutex> lock(notices.mutex);
        postersDone = true;
        notices.wake.notify_one();
    }
    drain.join();
    EXPECT_FALSE(queue.ProcessNext()) << "a call was left without a notice";

    EXPECT_EQ(ran.load(), kPosters * kPerPoster);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kPerPoster));
        for (int i = 0; i < kPerPoster; ++i) {
            ASSERT_EQ(seen[p][i], i);
        }
    }
}

}  // namespace
}  // namespace vantorkit
