#include "base/Thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;

struct Routine {
    CConditionEvent release;   // the routine returns when this is set
    CConditionEvent entered;
    std::atomic<pid_t> tid{0};
    std::atomic<int> endFromInside{-1};
    CThread* self = nullptr;

    static void* Run(void* argument)
    {
        auto* routine = static_cast<Routine*>(argument);
        routine->tid = static_cast<pid_t>(syscall(SYS_gettid));
        if (routine->self != nullptr) {
            routine->endFromInside = routine->self->End(1000);
        }
        routine->entered.Set();
        routine->release.Wait(0);
        return nullptr;
    }
};

std::string ReadComm(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(Thread, NullRoutineStartsNothing)
{
    test::CCapturingLogSink sink(0);
    CThread thread(true);
    EXPECT_FALSE(thread.Start("Nothing", nullptr, nullptr));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(sink.Matching("Attempted to create thread Nothing without a thread routine").size(), 1u);
    EXPECT_EQ(thread.End(10), CThread::eENDED);
}

TEST(Thread, NameIsCutToFifteenBytesForTheKernel)
{
    Routine routine;
    CThread thread(true);
    ASSERT_TRUE(thread.Start("Norvane Vantor Event Loop", &Routine::Run, &routine));
    ASSERT_EQ(routine.entered.Wait(5000), CConditionEvent::eSIGNALLED);
    EXPECT_EQ(ReadComm(routine.tid), "Norvane Vantor ");
    EXPECT_EQ(thread.GetName(), "Norvane Vantor Event Loop");
    EXPECT_TRUE(thread.IsRunning());
    routine.release.Set();
    EXPECT_EQ(thread.End(5000), CThread::eENDED);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, EndWithShortWaitTimesOutThenSucceeds)
{
    test::CCapturingLogSink sink(0);
    Routine routine;
    CThread thread(true);
    ASSERT_TRUE(thread.Start("Long", &Routine::Run, &routine));
    EXPECT_EQ(thread.End(100), CThread::eTIMEOUT);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(sink.Matching("Wait on thread timed out.").size(), 1u);
    // Released from another thread, mostly while End waits; ended either way.
    std::thread releaser([&routine] { routine.release.Set(); });
    EXPECT_EQ(thread.End(2000), CThread::eENDED);
    EXPECT_FALSE(thread.IsRunning());
    releaser.join();
}

// The routine runs only once the starter knows the thread's id, so code on the new
// thread can tell it is on it (the core thread asks this at its first step).
TEST(Thread, RoutineSeesItsOwnThreadIdFromItsFirstStep)
{
    struct Probe {
        CThread* thread = nullptr;
        std::atomic<bool> sawItself{false};
        static void* Run(void* argument)
        {
            auto* probe = static_cast<Probe*>(argument);
            probe->sawItself = pthread_equal(probe->thread->GetThreadId(), pthread_self()) != 0;
            return nullptr;
        }
    };
    for (int round = 0; round < 50; ++round) {
        CThread thread(true);
        Probe probe;
        probe.thread = &thread;
        ASSERT_TRUE(thread.Start("Probe", &Probe::Run, &probe));
        ASSERT_EQ(thread.End(5000), CThread::eENDED);
        ASSERT_TRUE(probe.sawItself) << "round " << round;
    }
}

TEST(Thread, EndOnItselfIsRefused)
{
    Routine routine;
    CThread thread(true);
    routine.self = &thread;
    ASSERT_TRUE(thread.Start("Self", &Routine::Run, &routine));
    ASSERT_EQ(routine.entered.Wait(5000), CConditionEvent::eSIGNALLED);
    EXPECT_EQ(routine.endFromInside, CThread::eFAILED);
    routine.release.Set();
    EXPECT_EQ(thread.End(5000), CThread::eENDED);
}

TEST(Thread, RestartEndsThePreviousThreadFirst)
{
    Routine first;
    Routine second;
    first.release.Set();
    CThread thread(true);
    ASSERT_TRUE(thread.Start("First", &Routine::Run, &first));
    ASSERT_TRUE(thread.Start("Second", &Routine::Run, &second));
    ASSERT_EQ(second.entered.Wait(5000), CConditionEvent::eSIGNALLED);
    EXPECT_NE(first.tid.load(), second.tid.load());
    second.release.Set();
    EXPECT_EQ(thread.End(5000), CThread::eENDED);
}

TEST(Thread, DestructionWaitsBoundedForARoutineThatDoesNotReturn)
{
    // Never destroyed: the detached thread outlives the test body.
    static Routine& routine = *new Routine;
    const auto start = std::chrono::steady_clock::now();
    {
        CThread thread(true);
        ASSERT_TRUE(thread.Start("Stuck", &Routine::Run, &routine));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 2000ms);
    // The detached thread still runs on its own context; let it finish.
    routine.release.Set();
}

TEST(WatchDogThread, NeverStartedEndsAtOnce)
{
    CWatchDogThread watchdog;
    EXPECT_EQ(watchdog.End(10), CThread::eENDED);
}

}  // namespace
}  // namespace vantorkit
