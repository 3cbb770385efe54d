#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

namespace platform::runloop {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    std::array<int, 2> fds{-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds.data()), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int ReadEnd() const { return fds[0]; }
    void Write() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

TEST(RunLoopSource, SignalsBeforeAPerformCoalesce)
{
    CRunLoop runLoop;
    int performed = 0;
    auto source = std::make_shared<CRunLoopSource>([&performed] { ++performed; });
    source->Signal();  // before it is in the run loop: seen once added
    source->Signal();
    ASSERT_TRUE(runLoop.AddSource(source));
    EXPECT_TRUE(runLoop.ContainsSource(source));
    source->Signal();
    EXPECT_EQ(runLoop.RunOnce(1000), 1);
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(runLoop.RunOnce(0), 0);
    source->Signal();
    EXPECT_EQ(runLoop.RunOnce(1000), 1);
    EXPECT_EQ(performed, 2);
}

TEST(RunLoopSource, SignalFromAnotherThreadEndsAWaitWithoutLimit)
{
    CRunLoop runLoop;
    auto source = std::make_shared<CRunLoopSource>();
    ASSERT_TRUE(runLoop.AddSource(source));
    std::thread other([source] {
        std::this_thread::sleep_for(20ms);
        source->Signal();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runLoop.RunOnce(-1), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    other.join();
}

TEST(RunLoopSource, RemovedSourceIsNoLongerPerformed)
{
    CRunLoop runLoop;
    int performed = 0;
    auto source = std::make_shared<CRunLoopSource>([&performed] { ++performed; });
    ASSERT_TRUE(runLoop.AddSource(source));
    runLoop.RemoveSource(source);
    EXPECT_FALSE(runLoop.ContainsSource(source));
    source->Signal();
    EXPECT_EQ(runLoop.RunOnce(0), 0);
    EXPECT_EQ(performed, 0);
}

TEST(RunLoopDescriptor, DescriptorRemovedByAnEarlierCallbackOfTheSameWaitIsNotCalled)
{
    CRunLoop runLoop;
    Pipe first;
    Pipe second;
    int calls = 0;
    const auto unwatchOther = [&](int fd, std::uint16_t) {
        ++calls;
        runLoop.UnwatchDescriptor(fd == first.ReadEnd() ? second.ReadEnd() : first.ReadEnd());
    };
    ASSERT_TRUE(runLoop.WatchDescriptor(first.ReadEnd(), CRunLoop::eREAD, unwatchOther));
    ASSERT_TRUE(runLoop.WatchDescriptor(second.ReadEnd(), CRunLoop::eREAD, unwatchOther));
    // Both ends are readable once written: the one wait sees both.
    first.Write();
    second.Write();
    runLoop.RunOnce(1000);
    EXPECT_EQ(calls, 1);
}

TEST(RunLoopDescriptor, HangUpIsDeliveredAsTheEnabledEvents)
{
    CRunLoop runLoop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    std::uint16_t delivered = 0;
    ASSERT_TRUE(runLoop.WatchDescriptor(fds[0], CRunLoop::eREAD, [&](int, std::uint16_t types) { delivered = types; }));
    EXPECT_EQ(runLoop.RunOnce(1000), 1);
    EXPECT_EQ(delivered, CRunLoop::eREAD);
    runLoop.UnwatchDescriptor(fds[0]);
    close(fds[0]);
}

TEST(RunLoopDescriptor, EventsNotEnabledAreNotDelivered)
{
    CRunLoop runLoop;
    Pipe pipe;
    int calls = 0;
    ASSERT_TRUE(runLoop.WatchDescriptor(pipe.ReadEnd(), 0, [&](int, std::uint16_t) { ++calls; }));
    pipe.Write();
    EXPECT_EQ(runLoop.RunOnce(50), 0);
    EXPECT_TRUE(runLoop.IsWatching(pipe.ReadEnd()));
    ASSERT_TRUE(runLoop.WatchDescriptor(pipe.ReadEnd(), CRunLoop::eREAD, [&](int, std::uint16_t) { ++calls; }));
    EXPECT_EQ(runLoop.RunOnce(1000), 1);
    EXPECT_EQ(calls, 1);
}

TEST(RunLoopDescriptor, APersistentWatchDeliversInEveryPassWhileReadyUntilItsEventsChange)
{
    CRunLoop runLoop;
    Pipe pipe;
    int calls = 0;
    ASSERT_TRUE(runLoop.WatchDescriptorPersistently(pipe.ReadEnd(), CRunLoop::eREAD, [&](int, std::uint16_t types) {
        EXPECT_EQ(types, CRunLoop::eREAD);
        ++calls;
    }));
    pipe.Write();
    EXPECT_EQ(runLoop.RunOnce(1000), 1);
    // Still readable, and enabled without being asked again.
    EXPECT_EQ(runLoop.RunOnce(0), 1);
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(runLoop.SetDescriptorEvents(pipe.ReadEnd(), 0));
    EXPECT_EQ(runLoop.RunOnce(0), 0);
    ASSERT_TRUE(runLoop.SetDescriptorEvents(pipe.ReadEnd(), CRunLoop::eREAD));
    EXPECT_EQ(runLoop.RunOnce(0), 1);
    EXPECT_EQ(calls, 3);
    char byte = 0;
    ASSERT_EQ(read(pipe.ReadEnd(), &byte, 1), 1);
    EXPECT_EQ(runLoop.RunOnce(0), 0);
    // Only persistent watches take events without a callback.
    Pipe other;
    ASSERT_TRUE(runLoop.WatchDescriptor(other.ReadEnd(), CRunLoop::eREAD, [](int, std::uint16_t) {}));
    EXPECT_FALSE(runLoop.SetDescriptorEvents(other.ReadEnd(), CRunLoop::eREAD));
    EXPECT_FALSE(runLoop.SetDescriptorEvents(-1, CRunLoop::eREAD));
}

// A hung-up descriptor is reported by epoll whatever was enabled: a watch without events
// must not wake the loop in every pass.
TEST(RunLoopDescriptor, AHungUpDescriptorWithoutEnabledEventsLetsTheLoopSleep)
{
    struct Case {
        const char* name;
        std::function<void(CRunLoop&, int, const CRunLoop::DescriptorCallback&)> watch;
    };
    const std::vector<Case> cases = {
        {"persistent without events",
         [](CRunLoop& loop, int fd, const CRunLoop::DescriptorCallback& callback) {
             ASSERT_TRUE(loop.WatchDescriptorPersistently(fd, 0, callback));
         }},
        {"persistent, events set to none",
         [](CRunLoop& loop, int fd, const CRunLoop::DescriptorCallback& callback) {
             ASSERT_TRUE(loop.WatchDescriptorPersistently(fd, CRunLoop::eREAD, callback));
             ASSERT_TRUE(loop.SetDescriptorEvents(fd, 0));
         }},
        {"persistent, then one-shot without events",
         [](CRunLoop& loop, int fd, const CRunLoop::DescriptorCallback& callback) {
             ASSERT_TRUE(loop.WatchDescriptorPersistently(fd, CRunLoop::eREAD, callback));
             ASSERT_TRUE(loop.WatchDescriptor(fd, 0, callback));
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CRunLoop runLoop;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[1]);
        int calls = 0;
        test.watch(runLoop, fds[0], [&](int, std::uint16_t) { ++calls; });
        runLoop.RunOnce(0);
        EXPECT_EQ(runLoop.RunOnce(0), 0);
        EXPECT_EQ(calls, 0);
        runLoop.UnwatchDescriptor(fds[0]);
        close(fds[0]);
    }
}

TEST(RunLoopSource, ASourceSignalledByACallbackOfThePassIsPerformedInThatPass)
{
    CRunLoop runLoop;
    Pipe pipe;
    std::vector<std::string> order;
    std::shared_ptr<CRunLoopSource> second;
    auto first = std::make_shared<CRunLoopSource>([&] {
        order.push_back("first");
        second->Signal();
    });
    second = std::make_shared<CRunLoopSource>([&] { order.push_back("second"); });
    ASSERT_TRUE(runLoop.AddSource(first));
    ASSERT_TRUE(runLoop.AddSource(second));
    ASSERT_TRUE(runLoop.WatchDescriptor(pipe.ReadEnd(), CRunLoop::eREAD, [&](int, std::uint16_t) {
        order.push_back("descriptor");
        first->Signal();
    }));
    pipe.Write();
    // One wait: the descriptor, then what it signalled, then what that signalled.
    EXPECT_EQ(runLoop.RunOnce(1000), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"descriptor", "first", "second"}));
    EXPECT_EQ(runLoop.RunOnce(0), 0);
}

TEST(RunLoopSource, ASourceThatKeepsSignallingItselfLetsThePassEnd)
{
    CRunLoop runLoop;
    int performed = 0;
    std::shared_ptr<CRunLoopSource> source;
    source = std::make_shared<CRunLoopSource>([&] {
        ++performed;
        source->Signal();
    });
    ASSERT_TRUE(runLoop.AddSource(source));
    source->Signal();
    const int first = runLoop.RunOnce(1000);
    EXPECT_GT(first, 1);
    EXPECT_LT(first, 100);
    // The last signal is kept for the next pass.
    EXPECT_GT(runLoop.RunOnce(1000), 0);
    EXPECT_GT(performed, first);
}

TEST(RunLoopSource, ASignalDeferredForARemovedSourceIsSeenWhereItIsAddedAgain)
{
    CRunLoop runLoop;
    CRunLoop other;
    int performed = 0;
    auto source = std::make_shared<CRunLoopSource>([&] { ++performed; });
    auto remover = std::make_shared<CRunLoopSource>([&] {
        source->Signal();
        runLoop.RemoveSource(source);
    });
    ASSERT_TRUE(runLoop.AddSource(source));
    ASSERT_TRUE(runLoop.AddSource(remover));
    remover->Signal();
    EXPECT_EQ(runLoop.RunOnce(1000), 1);
    EXPECT_EQ(performed, 0);
    ASSERT_TRUE(other.AddSource(source));
    EXPECT_EQ(other.RunOnce(1000), 1);
    EXPECT_EQ(performed, 1);
}

// A waiter that answers as it is told, signalling a source of the loop while it waits.
class CScriptedWaiter : public CRunLoop::IWaiter {
public:
    CScriptedWaiter(eWaited answer, std::shared_ptr<CRunLoopSource> signalled)
        : m_eAnswer(answer), m_pSignalled(std::move(signalled))
    {
    }
    eWaited Wait(int timeoutMs) override
    {
        ++waits;
        timeout = timeoutMs;
        if (m_pSignalled) {
            m_pSignalled->Signal();
        }
        return m_eAnswer;
    }
    int waits = 0;
    int timeout = 0;

private:
    const eWaited m_eAnswer;
    const std::shared_ptr<CRunLoopSource> m_pSignalled;
};

// A loop with two sources: one signalled before the wait, one that a waiter signals in its wait.
struct CWaitedLoop {
    CWaitedLoop()
    {
        EXPECT_TRUE(loop.AddSource(readySource));
        EXPECT_TRUE(loop.AddSource(inWaitSource));
    }
    CRunLoop loop;
    int ready = 0;
    int inWait = 0;
    const std::shared_ptr<CRunLoopSource> readySource = std::make_shared<CRunLoopSource>([this] { ++ready; });
    const std::shared_ptr<CRunLoopSource> inWaitSource = std::make_shared<CRunLoopSource>([this] { ++inWait; });
};

TEST(RunLoopWaiter, TheLoopLooksAtWhatIsReadyUnlessTheWaiterRanItsOwnWork)
{
    using eWaited = CRunLoop::IWaiter::eWaited;
    const struct {
        eWaited answer;
        bool loopLooks;
    } cases[] = {{eWaited::eNOT_WAITED, true}, {eWaited::eLOOP_READY, true}, {eWaited::eRAN, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        CWaitedLoop waited;
        auto& [loop, ready, inWait, readySource, inWaitSource] = waited;
        const auto waiter = std::make_shared<CScriptedWaiter>(c.answer, inWaitSource);
        ASSERT_TRUE(loop.SetWaiter(waiter));
        readySource->Signal();

        loop.RunOnce(-1);
        EXPECT_EQ(waiter->waits, 1);
        EXPECT_EQ(waiter->timeout, -1);
        // What the waiter's work signalled runs after it in the same pass, wherever the loop waited.
        EXPECT_EQ(inWait, 1);
        EXPECT_EQ(ready, c.loopLooks ? 1 : 0);

        // A look without waiting leaves the waiter out; what was ready is seen then.
        loop.RunOnce(0);
        EXPECT_EQ(waiter->waits, 1);
        EXPECT_EQ(ready, 1);
    }
}

// A waiter that answers each wait with the next answer of its script, recording what each
// wait was given and how often a source of the loop had run when it began.
class CSequenceWaiter : public CRunLoop::IWaiter {
public:
    CSequenceWaiter(std::vector<eWaited> answers, std::shared_ptr<CRunLoopSource> signalled, const int& performed)
        : m_Answers(std::move(answers)), m_pSignalled(std::move(signalled)), m_nPerformed(performed)
    {
    }
    eWaited Wait(int timeoutMs) override
    {
        timeouts.push_back(timeoutMs);
        performedBefore.push_back(m_nPerformed);
        m_pSignalled->Signal();
        return m_Answers.at(timeouts.size() - 1);
    }
    std::vector<int> timeouts;
    std::vector<int> performedBefore;

private:
    const std::vector<eWaited> m_Answers;
    const std::shared_ptr<CRunLoopSource> m_pSignalled;
    const int& m_nPerformed;
};

TEST(RunLoopWaiter, AWaitGoesOnAfterTheWaitersWorkForAsLongAsItsCallerAllows)
{
    using eWaited = CRunLoop::IWaiter::eWaited;
    const struct {
        const char* name;
        std::vector<eWaited> answers;
        std::vector<int> again;  // what the caller answers after each of the waiter's runs
        bool loopLooks;
    } cases[] = {
        {"until the caller has work", {eWaited::eRAN, eWaited::eRAN, eWaited::eRAN}, {7, -1, 0}, false},
        {"until the loop's descriptor is ready", {eWaited::eRAN, eWaited::eLOOP_READY}, {5}, true},
        {"until the waiter leaves", {eWaited::eRAN, eWaited::eNOT_WAITED}, {5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWaitedLoop waited;
        auto& [loop, ready, inWait, readySource, inWaitSource] = waited;
        const auto waiter = std::make_shared<CSequenceWaiter>(c.answers, inWaitSource, inWait);
        ASSERT_TRUE(loop.SetWaiter(waiter));
        readySource->Signal();

        std::size_t asked = 0;
        loop.RunOnce(-1, [&] { return c.again.at(asked++); });

        ASSERT_EQ(waiter->timeouts.size(), c.answers.size());
        EXPECT_EQ(asked, c.again.size());
        // Each wait after the first comes once the caller allowed it (the loop's descriptor
        // holds the limit: the waiter is given none), and what the work before it signalled
        // has run by then.
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(waiter->timeouts[i], -1) << i;
            EXPECT_EQ(waiter->performedBefore[i], static_cast<int>(i)) << i;
        }
        EXPECT_EQ(inWait, static_cast<int>(c.answers.size()));
        EXPECT_EQ(ready, c.loopLooks ? 1 : 0);
    }
}

// A waiter that waits on the loop's descriptor alone, at most its limit or `bound`.
class CDescriptorWaiter : public CRunLoop::IWaiter {
public:
    CDescriptorWaiter(const CRunLoop& loop, int boundMs) : m_nDescriptor(loop.Descriptor()), m_nBoundMs(boundMs) {}
    eWaited Wait(int timeoutMs) override
    {
        timeouts.push_back(timeoutMs);
        pollfd descriptor{m_nDescriptor, POLLIN, 0};
        const bool ready = ::poll(&descriptor, 1, timeoutMs < 0 ? m_nBoundMs : std::min(timeoutMs, m_nBoundMs)) == 1;
        return ready ? eWaited::eLOOP_READY : eWaited::eRAN;
    }
    std::vector<int> timeouts;

private:
    const int m_nDescriptor;
    const int m_nBoundMs;
};

// The loop's limit holds a waiter given none: its descriptor becomes ready at the limit, and
// the limit is gone once seen, or once a wait without one comes.
TEST(RunLoopWaiter, ALimitedWaitEndsOnTheLoopsDescriptorAndLeavesNothingReady)
{
    CRunLoop loop;
    const auto waiter = std::make_shared<CDescriptorWaiter>(loop, 5000);
    ASSERT_TRUE(loop.SetWaiter(waiter));
    const auto readyNow = [&] {
        pollfd descriptor{loop.Descriptor(), POLLIN, 0};
        return ::poll(&descriptor, 1, 0) == 1;
    };

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(loop.RunOnce(30), 0);  // the limit is no work
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
    ASSERT_EQ(waiter->timeouts, std::vector<int>{-1});
    EXPECT_FALSE(readyNow());

    // A limit that work cut short does not outlive the next wait without one.
    const auto source = std::make_shared<CRunLoopSource>();
    ASSERT_TRUE(loop.AddSource(source));
    source->Signal();
    loop.ClearWaiter(waiter);
    EXPECT_EQ(loop.RunOnce(20), 1);
    const auto bounded = std::make_shared<CDescriptorWaiter>(loop, 80);
    ASSERT_TRUE(loop.SetWaiter(bounded));
    EXPECT_EQ(loop.RunOnce(-1), 1);  // the waiter's bound ran out: nothing came
    EXPECT_EQ(bounded->timeouts, std::vector<int>{-1});
    EXPECT_FALSE(readyNow());
}

TEST(RunLoopWaiter, OneWaiterAtATimeAndOnlyItClearsItself)
{
    CRunLoop loop;
    const auto first = std::make_shared<CScriptedWaiter>(CRunLoop::IWaiter::eWaited::eRAN, nullptr);
    const auto second = std::make_shared<CScriptedWaiter>(CRunLoop::IWaiter::eWaited::eRAN, nullptr);
    ASSERT_TRUE(loop.SetWaiter(first));
    EXPECT_FALSE(loop.SetWaiter(second));
    loop.ClearWaiter(second);
    EXPECT_EQ(loop.RunOnce(-1), 1);
    EXPECT_EQ(first->waits, 1);
    EXPECT_EQ(second->waits, 0);

    loop.ClearWaiter(first);
    EXPECT_EQ(loop.RunOnce(10), 0);  // waits itself, for nothing
    EXPECT_EQ(first->waits, 1);
    EXPECT_TRUE(loop.SetWaiter(second));
}

TEST(RunLoop, EachThreadHasItsOwn)
{
    const auto mine = CRunLoop::GetCurrent();
    ASSERT_TRUE(mine);
    EXPECT_EQ(CRunLoop::GetCurrent(), mine);
    std::shared_ptr<CRunLoop> theirs;
    std::thread([&theirs] { theirs = CRunLoop::GetCurrent(); }).join();
    ASSERT_TRUE(theirs);
    EXPECT_NE(theirs, mine);
}

}  // namespace
}  // namespace platform::runloop
