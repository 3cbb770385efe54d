#include "base/EventLoopThread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/EventLoop.h"
#include "base/CoreFoundationEventLoop.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

std::string KernelThreadName()
{
    std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::shared_ptr<CEventLoop> MakeLoop()
{
    return std::make_shared<CCoreFoundationEventLoop>(std::weak_ptr<IEventLoopListener>());
}

// Runs a call on the loop thread and answers its result.
template <class Result, class Call>
Result OnLoop(CEventLoop& loop, Call call)
{
    std::promise<Result> result;
    loop.PostMethod([&] { result.set_value(call()); });
    return result.get_future().get();
}

TEST(EventLoopThread, PostsFromFourThreadsRunOnceInPerThreadOrderOnTheNamedThread)
{
    constexpr int kThreads = 4;
    constexpr int kPostsPerThread = 10000;
    auto loop = MakeLoop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Norvane Vantor Event Loop", loop));

    std::vector<std::vector<int>> ran(kThreads);  // touched only on the loop thread
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&loop, &ran, t] {
            for (int i = 0; i < kPostsPerThread; ++i) {
                loop->PostMethod([&ran, t, i] { ran[t].push_back(i); });
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(OnLoop<std::string>(*loop, KernelThreadName), "Norvane Vantor ");
    EXPECT_TRUE(thread.Stop());

    std::vector<int> expected(kPostsPerThread);
    for (int i = 0; i < kPostsPerThread; ++i) {
        expected[i] = i;
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(ran[t], expected) << "producer " << t;
    }
}

TEST(EventLoopThread, SecondStartKeepsTheRunningThread)
{
    test::CCapturingLogSink sink(2);
    auto loop = MakeLoop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("First", loop));
    const auto firstId = thread.GetThreadId();
    EXPECT_TRUE(thread.Start("Second", MakeLoop()));
    EXPECT_TRUE(pthread_equal(firstId, thread.GetThreadId()));
    EXPECT_EQ(sink.Matching("::Start() EventLoopThread already started").size(), 1u);
    thread.Stop();
}

TEST(EventLoopThread, NullLoopDoesNotStart)
{
    CEventLoopThread thread;
    EXPECT_FALSE(thread.Start("None", nullptr));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(EventLoopThread, EndOnTheLoopThreadAnswersAtOnce)
{
    auto loop = MakeLoop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Self", loop));
    EXPECT_EQ(OnLoop<int>(*loop, [&thread] { return thread.End(60000); }), CThread::eFAILED);
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
}

TEST(EventLoopThread, AnOwnerLetGoOnTheLoopThreadLeavesTheThreadToEndOnItsOwn)
{
    test::CCapturingLogSink sink;
    auto loop = MakeLoop();
    auto thread = std::make_unique<CEventLoopThread>();
    ASSERT_TRUE(thread->Start("LetGo", loop));
    std::promise<void> released;
    loop->PostMethod([&] {
        thread->Stop();
        thread.reset();
        released.set_value();
    });
    released.get_future().get();
    // The routine holds the loop until it returns.
    ASSERT_TRUE(sink.WaitForMatching("Event loop thread ended", 1));
    EXPECT_TRUE(sink.Matching("called End() on itself").empty());
    EXPECT_EQ(sink.Matching("The thread ends on its own.").size(), 1u);
}

TEST(EventLoopThread, StoppedLoopIsNotRun)
{
    test::CCapturingLogSink sink(2);
    auto loop = MakeLoop();
    loop->Stop();
    CEventLoopThread thread;
    ASSERT_TRUE(thread.Start("Stopped", loop));
    EXPECT_EQ(thread.End(5000), CThread::eENDED);
    EXPECT_EQ(sink.Matching("::ProcessingLoop() Event loop thread running").size(), 0u);
    EXPECT_EQ(sink.Matching("::ProcessingLoop() Event loop thread ended").size(), 1u);
    EXPECT_TRUE(sink.Matching("::Run() Enter").empty());
}

}  // namespace
}  // namespace vantorkit
