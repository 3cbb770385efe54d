#include "qlMedia/common/qlThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace Quellin {
namespace {

using namespace std::chrono_literals;

// A worker whose hooks count and can be told what to answer.
class CTestThread : public qlThread {
public:
    enum : std::int32_t { kCmdAdd = 7, kCmdEnd = 8, kCmdBlock = 9 };

    ~CTestThread() override { TerminateThread(); }

    using qlThread::getThreadTimeOut;
    using qlThread::m_reconfigureEvent;

    std::atomic<int> inits{0};
    std::atomic<int> terms{0};
    std::atomic<int> idles{0};
    std::atomic<int> idleResult{0};
    std::atomic<bool> idleBlocks{false};
    CEvent idleGate;
    CEvent commandGate;
    std::atomic<bool> commandEntered{false};
    std::atomic<std::int64_t> lastSum{0};

protected:
    void onThreadInit() override { ++inits; }
    void onThreadTerm() override { ++terms; }
    int idleProc() override
    {
        ++idles;
        if (idleBlocks) {
            WaitForSingleObject(&idleGate, kWaitInfinite);
        }
        return idleResult;
    }
    int commandProc(ThreadCmd command, va_list arguments) override
    {
        switch (static_cast<int>(command)) {
        case kCmdAdd: {
            const int a = va_arg(arguments, int);
            const int b = va_arg(arguments, int);
            lastSum = a + b;
            ReplyThread(a + b);
            return 0;
        }
        case kCmdBlock:
            commandEntered = true;
            WaitForSingleObject(&commandGate, kWaitInfinite);
            ReplyThread(5);
            return 0;
        case kCmdEnd:
            ReplyThread(0);
            return 42;
        default:
            return qlThread::commandProc(command, arguments);
        }
    }
};

class CCountingHandler : public qlThread::ICustomEvent {
public:
    explicit CCountingHandler(int result = 0) : m_result(result) {}
    int operator()(void* event) override
    {
        lastEvent = event;
        ++calls;
        return m_result;
    }
    std::atomic<int> calls{0};
    std::atomic<void*> lastEvent{nullptr};

private:
    int m_result;
};

TEST(qlThread, StartsOnceRunsItsHooksAndTerminates)
{
    CTestThread thread;
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getState(), 0);
    ASSERT_TRUE(thread.CreateThread());
    EXPECT_TRUE(thread.isRunning());
    EXPECT_EQ(thread.inits, 1);
    EXPECT_FALSE(thread.CreateThread());
    thread.TerminateThread();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getState(), 1);
    EXPECT_EQ(thread.terms, 1);
    // Again, on the same object.
    ASSERT_TRUE(thread.CreateThread());
    thread.TerminateThread();
    EXPECT_EQ(thread.inits, 2);
}

TEST(qlThread, TerminateWithoutAWorkerReturnsAtOnce)
{
    CTestThread thread;
    thread.TerminateThread();
    EXPECT_EQ(thread.getState(), 0);
    EXPECT_EQ(thread.CallThread(ThreadCmdSync, std::int64_t{0}), kWaitFailed);
}

TEST(qlThread, IdleRunsOnEveryTimeOutAndItsResultEndsTheLoop)
{
    CTestThread thread;
    ASSERT_TRUE(thread.CreateThread());
    EXPECT_EQ(thread.idles, 0);  // no time-out yet: the wait is without limit
    thread.setThreadTimeOut(2);
    ASSERT_TRUE(Eventually([&] { return thread.idles >= 3; }));
    thread.idleResult = 9;
    ASSERT_TRUE(Eventually([&] { return !thread.isRunning(); }));
    EXPECT_EQ(thread.getState(), 9);
    thread.TerminateThread();  // joins the worker that ended by itself
    EXPECT_EQ(thread.terms, 1);
    thread.idleResult = 0;
    ASSERT_TRUE(thread.CreateThread());
    thread.TerminateThread();
}

TEST(qlThread, SameTimeOutSetsNoEvent)
{
    CTestThread thread;
    EXPECT_EQ(thread.getThreadTimeOut(), kWaitInfinite);
    thread.setThreadTimeOut(-1);
    EXPECT_TRUE(thread.m_reconfigureEvent.state.IsFlagReset());
    thread.setThreadTimeOut(15);
    EXPECT_FALSE(thread.m_reconfigureEvent.state.IsFlagReset());
    EXPECT_EQ(thread.getThreadTimeOut(), 15);
}

TEST(qlThread, CommandsReachTheWorkerWithTheirArguments)
{
    CTestThread thread;
    ASSERT_TRUE(thread.CreateThread());
    EXPECT_EQ(thread.CallThread(ThreadCmdSync, std::int64_t{1000}), 0);
    EXPECT_EQ(thread.CallThread(static_cast<ThreadCmd>(CTestThread::kCmdAdd), 20, 22), 42);
    EXPECT_EQ(thread.lastSum, 42);
    EXPECT_EQ(thread.CallThread(static_cast<ThreadCmd>(100)), 0);  // the default answer
    // A command whose handler answers and then returns non-zero ends the loop with that result.
    EXPECT_EQ(thread.CallThread(static_cast<ThreadCmd>(CTestThread::kCmdEnd)), 0);
    ASSERT_TRUE(Eventually([&] { return !thread.isRunning(); }));
    EXPECT_EQ(thread.getState(), 42);
    EXPECT_EQ(thread.CallThread(ThreadCmdSync, std::int64_t{1000}), kWaitFailed);
}

TEST(qlThread, ALateReplyAnswersNoLaterCall)
{
    CTestThread thread;
    thread.idleBlocks = true;
    thread.setThreadTimeOut(0);
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(Eventually([&] { return thread.idles >= 1; }));
    // The worker is busy: the sync call gives up.
    EXPECT_EQ(thread.CallThread(ThreadCmdSync, std::int64_t{20}), kWaitTimeout);
    thread.idleBlocks = false;
    thread.setThreadTimeOut(kWaitInfinite);
    thread.idleGate.Set();
    // The sync command may be answered late; this call gets its own answer all the same.
    EXPECT_EQ(thread.CallThread(static_cast<ThreadCmd>(CTestThread::kCmdAdd), 1, 2), 3);
    thread.TerminateThread();
}

TEST(qlThread, CustomEventsCallTheirHandlers)
{
    CTestThread thread;
    CEvent first;
    CEvent second;
    CCountingHandler handler;
    CCountingHandler other;
    // Registered before the start: taken up when the loop starts.
    EXPECT_TRUE(thread.addCustomEvent(&first, &handler));
    EXPECT_FALSE(thread.addCustomEvent(&first, &other));
    ASSERT_TRUE(thread.CreateThread());
    first.Set();
    ASSERT_TRUE(Eventually([&] { return handler.calls == 1; }));
    EXPECT_EQ(handler.lastEvent, static_cast<void*>(&first));
    EXPECT_EQ(other.calls, 0);
    // Registered while running.
    EXPECT_TRUE(thread.addCustomEvent(&second, &other));
    ASSERT_TRUE(Eventually([&] {
        second.Set();
        return other.calls >= 1;
    }));
    thread.TerminateThread();
    EXPECT_EQ(handler.calls, 1);
}

TEST(qlThread, CustomEventsSetTogetherAreAllServed)
{
    CTestThread thread;
    CEvent events[3];
    CCountingHandler handlers[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(thread.addCustomEvent(&events[i], &handlers[i]));
    }
    thread.setThreadTimeOut(kWaitInfinite);
    // Hold the worker in a command while all three are set.
    ASSERT_TRUE(thread.CreateThread());
    std::thread caller([&] { thread.CallThread(static_cast<ThreadCmd>(CTestThread::kCmdBlock)); });
    ASSERT_TRUE(Eventually([&] { return thread.commandEntered.load(); }));
    for (CEvent& event : events) {
        event.Set();
    }
    thread.commandGate.Set();
    caller.join();
    ASSERT_TRUE(Eventually([&] { return handlers[0].calls + handlers[1].calls + handlers[2].calls == 3; }));
    for (const CEvent& event : events) {
        EXPECT_TRUE(event.state.IsFlagReset());
    }
    thread.TerminateThread();
}

TEST(qlThread, AHandlerResultEndsTheLoop)
{
    CTestThread thread;
    CEvent event;
    CCountingHandler handler(3);
    ASSERT_TRUE(thread.addCustomEvent(&event, &handler));
    ASSERT_TRUE(thread.CreateThread());
    event.Set();
    ASSERT_TRUE(Eventually([&] { return !thread.isRunning(); }));
    EXPECT_EQ(thread.getState(), 3);
    thread.TerminateThread();
}

// A worker stopped from its own handler (a host stopping the object from inside a delivery)
// ends after that step instead of waiting for itself.
class CSelfStoppingHandler : public qlThread::ICustomEvent {
public:
    explicit CSelfStoppingHandler(qlThread& thread) : m_thread(thread) {}
    int operator()(void*) override
    {
        m_thread.TerminateThread();
        callResult = m_thread.CallThread(ThreadCmdSync, std::int64_t{kWaitInfinite});
        return 0;
    }
    std::atomic<int> callResult{0};

private:
    qlThread& m_thread;
};

TEST(qlThread, TerminateFromTheWorkerItselfDoesNotDeadlock)
{
    CTestThread thread;
    CEvent event;
    CSelfStoppingHandler handler(thread);
    ASSERT_TRUE(thread.addCustomEvent(&event, &handler));
    ASSERT_TRUE(thread.CreateThread());
    event.Set();
    ASSERT_TRUE(Eventually([&] { return !thread.isRunning(); }));
    EXPECT_EQ(thread.getState(), 1);
    EXPECT_EQ(handler.callResult, kWaitFailed);
    thread.TerminateThread();
}

TEST(qlThread, ManyCallersAreServedOneAtATime)
{
    CTestThread thread;
    ASSERT_TRUE(thread.CreateThread());
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (thread.CallThread(static_cast<ThreadCmd>(CTestThread::kCmdAdd), t, i) != t + i) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong, 0);
    thread.TerminateThread();
}

}  // namespace
}  // namespace Quellin
