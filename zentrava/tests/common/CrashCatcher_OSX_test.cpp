#include "qlMedia/common/CrashCatcher_OSX.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace Quellin {
namespace {

void* Handler(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                               : reinterpret_cast<void*>(action.sa_handler);
}

// Writes to a page that may not be written: a real bad access.
void WriteProtectedPage()
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    *static_cast<volatile int*>(page) = 1;
    munmap(page, static_cast<std::size_t>(pageSize));
}

volatile int s_depthLimit = 1 << 30;  // far beyond any stack

__attribute__((noinline)) int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth < s_depthLimit ? Recurse(depth + 1) + frame[0] : frame[0];
}

// 1 when the fault came back to the guard, 0 when the call ran through.
template <class Fault>
int GuardedCall(Fault fault)
{
    CrashCatcher_OSX guard;
    if (sigsetjmp(guard.getJmpBuf(), 1) != 0) {
        return 1;
    }
    fault();
    return 0;
}

// A thread that holds a guard from construction until destruction.
class GuardOnAnotherThread {
public:
    GuardOnAnotherThread()
        : m_released(m_release.get_future().share()), m_thread([this] {
              CrashCatcher_OSX guard;
              m_built.set_value();
              m_released.wait();
          })
    {
        m_built.get_future().wait();
    }
    ~GuardOnAnotherThread()
    {
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_built;
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    std::thread m_thread;
};

class CrashCatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!CrashCatcher_OSX::IsAvailable()) {
            GTEST_SKIP() << "the guard is off in sanitizer builds";
        }
    }
};

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class CrashCatcherSignalTest : public CrashCatcherTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(CrashCatcherSignalTest, RaisedSignalReturnsToTheGuardEveryTime)
{
    const int signal = GetParam().signal;
    // Twice: the signal mask is back after the first jump, so the second fault is caught too.
    EXPECT_EQ(GuardedCall([signal] { raise(signal); }), 1);
    EXPECT_EQ(GuardedCall([signal] { raise(signal); }), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashCatcherSignalTest,
                         testing::Values(SignalCase{"SIGSEGV", SIGSEGV}, SignalCase{"SIGBUS", SIGBUS},
                                         SignalCase{"SIGFPE", SIGFPE}, SignalCase{"SIGILL", SIGILL},
                                         SignalCase{"SIGABRT", SIGABRT}, SignalCase{"SIGTRAP", SIGTRAP},
                                         SignalCase{"SIGSYS", SIGSYS}, SignalCase{"SIGQUIT", SIGQUIT}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(CrashCatcherTest, BadMemoryAccessReturnsToTheGuard)
{
    EXPECT_EQ(GuardedCall(WriteProtectedPage), 1);
    EXPECT_EQ(GuardedCall([] {}), 0);
}

TEST_F(CrashCatcherTest, StackOverflowIsCaughtOnTheAlternateStack)
{
    // A small stack overflows quickly; the handler must not need it.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    static std::atomic<int> caught{-1};
    caught = -1;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void*) -> void* {
                      caught = GuardedCall([] { Recurse(0); });
                      return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(caught.load(), 1);
}

TEST_F(CrashCatcherTest, NestedGuardsUnwindInOrder)
{
    volatile int inner = 0;
    volatile int outer = 0;
    CrashCatcher_OSX outerGuard;
    if (sigsetjmp(outerGuard.getJmpBuf(), 1) != 0) {
        outer = outer + 1;
    } else {
        {
            CrashCatcher_OSX innerGuard;
            if (sigsetjmp(innerGuard.getJmpBuf(), 1) != 0) {
                inner = inner + 1;
            } else {
                raise(SIGSEGV);
            }
        }
        raise(SIGSEGV);  // the inner guard is gone: back to the outer one
    }
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
}

TEST_F(CrashCatcherTest, HandlersStayWhileAnyThreadHoldsAGuard)
{
    void* const before = Handler(SIGSEGV);
    {
        auto other = std::make_unique<GuardOnAnotherThread>();
        EXPECT_NE(Handler(SIGSEGV), before);
        {
            CrashCatcher_OSX guard;
            EXPECT_NE(Handler(SIGSEGV), before);
            // A fault here comes back to this thread's guard, not the other's.
            EXPECT_EQ(GuardedCall([] { raise(SIGSEGV); }), 1);
        }
        EXPECT_NE(Handler(SIGSEGV), before);  // the other thread's guard is still alive
    }
    EXPECT_EQ(Handler(SIGSEGV), before);
}

// The handling in force before the guards: records the fault and jumps back to the test.
sigjmp_buf s_previousJump;
volatile sig_atomic_t s_previousCalls = 0;

void PreviousHandler(int)
{
    s_previousCalls = s_previousCalls + 1;
    siglongjmp(s_previousJump, 1);
}

// Exits 0 when a fault on an unguarded thread met the previous handling and later guards
// installed nothing; the fault disables the guard for the rest of the process, hence a child.
[[noreturn]] void FaultWithoutGuardWhileAnotherThreadDecodes()
{
    struct sigaction previous {};
    previous.sa_handler = &PreviousHandler;
    sigemptyset(&previous.sa_mask);
    sigaction(SIGSEGV, &previous, nullptr);

    auto decoding = std::make_unique<GuardOnAnotherThread>();
    const bool installed = Handler(SIGSEGV) != reinterpret_cast<void*>(&PreviousHandler);
    if (sigsetjmp(s_previousJump, 1) == 0) {
        raise(SIGSEGV);
    }
    const bool restored = Handler(SIGSEGV) == reinterpret_cast<void*>(&PreviousHandler);
    bool stillRestored = false;
    {
        CrashCatcher_OSX later;
        stillRestored = Handler(SIGSEGV) == reinterpret_cast<void*>(&PreviousHandler);
    }
    decoding.reset();
    std::_Exit(installed && s_previousCalls == 1 && restored && stillRestored ? 0 : 1);
}

TEST_F(CrashCatcherTest, FaultOnAnUnguardedThreadMeetsThePreviousHandlingForGood)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FaultWithoutGuardWhileAnotherThreadDecodes(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Quellin
