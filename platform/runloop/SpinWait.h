// A bounded busy wait, for a thread that expects its next work within
// microseconds: polling for that long costs less than falling asleep and being
// woken, and keeps the hand-over off the scheduler's wake-up path.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform::runloop {

// Tells the processor that this thread spins (saves power, yields to a sibling hyperthread).
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Calls ready() until it answers true or the budget is spent; true when ready.
template <class Ready>
bool SpinUntil(std::chrono::nanoseconds budget, Ready&& ready)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kRelaxesPerCheck = 32;
    if (budget <= std::chrono::nanoseconds::zero()) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + budget;
    for (;;) {
        if (ready()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        for (int i = 0; i < kRelaxesPerCheck; ++i) {
            CpuRelax();
        }
    }
}

// Whether spinning pays, learnt from the thread's own waits: it spins while
// its last wait (spin and sleep) ended within two budgets (work that came
// back that fast would mostly have been caught without the wake-up's own
// delay), and not after a longer one. An idle thread (timers, rare calls)
// thus never burns its budget. One thread only.
class CSpinPolicy {
public:
    using Clock = std::chrono::steady_clock;

    explicit CSpinPolicy(std::chrono::nanoseconds budget = {}) : m_Budget(budget) {}

    // The budget for the next spin: zero while spinning does not pay.
    std::chrono::nanoseconds Budget() const { return m_bPays ? m_Budget : std::chrono::nanoseconds::zero(); }

    // Around the whole wait for work: the spin, the sleep, or both.
    void WaitStarts() { m_WaitStart = Clock::now(); }
    void WaitEnded() { m_bPays = Clock::now() - m_WaitStart < m_Budget * kPayingWaitBudgets; }

private:
    static constexpr int kPayingWaitBudgets = 2;

    std::chrono::nanoseconds m_Budget;
    bool m_bPays = true;
    Clock::time_point m_WaitStart;
};

// The wait of a thread that others post work to. After work it polls ready()
// for the policy's budget (at most cap); then, unless posted() (read under the
// posters' mutex) finds work, it marks itself sleeping under that mutex and
// calls sleep(). Posters read `sleeping` under the same mutex and wake the
// thread only while it is set: work posted before the mark is seen by posted().
template <class Mutex, class Ready, class Posted, class Sleep>
void SpinThenSleep(CSpinPolicy& policy, bool afterWork, std::chrono::nanoseconds cap, Mutex& mutex, bool& sleeping,
                   Ready&& ready, Posted&& posted, Sleep&& sleep)
{
    policy.WaitStarts();
    if (!afterWork || !SpinUntil(std::min(policy.Budget(), cap), ready)) {
        bool sleeps = false;
        {
            std::lock_guard<Mutex> lock(mutex);
            sleeps = !posted();
            sleeping = sleeps;
        }
        if (sleeps) {
            sleep();
            std::lock_guard<Mutex> lock(mutex);
            sleeping = false;
        }
    }
    policy.WaitEnded();
}

}  // namespace platform::runloop
