// Named thread whose creator waits until it has started, with a bounded wait
// for its end. End does not stop the routine: the owner makes it return first,
// then End waits for it and joins it. The kit's thread registry keeps it
// (platform/system/Threads.h): one that is not ended from another thread is
// joined there once its routine has returned.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/ConditionEvent.h"
#include "base/SyncLock.h"
#include "platform/system/Threads.h"

namespace vantorkit {

class CThread {
public:
    using ThreadRoutine = void* (*)(void* argument);
    using ThreadId = pthread_t;

    enum : int { eENDED = 0, eFAILED = 1, eTIMEOUT = 2 };

    // The context outlives the object when the thread outlives it.
    struct Context {
        ThreadRoutine routine = nullptr;
        void* argument = nullptr;
        CConditionEvent started;
        CConditionEvent released;  // set once the starter has recorded the thread id
        CConditionEvent ended;
        std::string name;
    };

    explicit CThread(bool endOnDestruction);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool Start(const std::string& name, ThreadRoutine routine, void* argument);
    // 0 finished (or no thread), 1 called on the thread itself or the wait failed, 2 timed out.
    virtual int End(std::uint32_t waitTimeMs);
    // Waits, within the limit, for the routine to return and the thread to end, without
    // ending anything itself; true once it has (or there was no thread), false on the
    // thread itself or at the limit.
    bool WaitForEnd(std::chrono::milliseconds limit);

    ThreadId GetThreadId() const { return m_ThreadId.load(std::memory_order_acquire); }
    static ThreadId GetCurrentThreadId() { return pthread_self(); }
    bool IsRunning();
    const std::string& GetName() const { return m_sName; }

    // Thread names are cut to what the kernel keeps (15 bytes).
    static std::string PlatformThreadName(const std::string& name);

protected:
    // On the thread itself: forgets the thread, which ends on its own and is joined by the
    // kit's thread registry. Elsewhere nothing happens.
    void LetGoOnItself();

private:
    static void EntryRoutine(const std::shared_ptr<Context>& context);
    struct Prefix;

    // Read without the lock by the thread itself.
    std::atomic<bool> m_bHasThread{false};
    std::atomic<ThreadId> m_ThreadId{};
    std::shared_ptr<Context> m_pContext;
    platform::system::CThreadHandle m_Handle;
    CSyncLock m_Lock;
    std::string m_sName;
    bool m_bEndOnDestruction;
};

// Created and destroyed with the core facilities; nothing starts it.
class CWatchDogThread : public CThread {
public:
    CWatchDogThread();
    ~CWatchDogThread() override;
    int End(std::uint32_t waitTimeMs) override;

private:
    std::shared_ptr<void> m_pWatched;
};

}  // namespace vantorkit
