// The run loop of a thread, on epoll: run-loop sources that any thread may
// signal, and descriptors whose readiness is delivered once per enable.
// Everything but CRunLoopSource::Signal belongs to the loop's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::runloop {

// A source a run loop performs on its thread after someone signalled it.
// Signals coalesce: one perform answers all signals made before it began. A
// source that a callback of its own run loop signals, on the run loop's thread,
// is performed at the end of that pass, without a wake-up.
class CRunLoopSource {
public:
    using Perform = std::function<void()>;

    // An empty perform makes a source whose signal only wakes the run loop.
    explicit CRunLoopSource(Perform perform = Perform());
    ~CRunLoopSource();
    CRunLoopSource(const CRunLoopSource&) = delete;
    CRunLoopSource& operator=(const CRunLoopSource&) = delete;

    // From any thread.
    void Signal();
    bool IsValid() const { return m_nEventDescriptor >= 0; }

private:
    friend class CRunLoop;
    // Clears the signal; true when there was one.
    bool TakeSignal();
    void RunPerform();
    // Wakes the run loop that holds the source.
    void WriteEvent();

    int m_nEventDescriptor;
    std::atomic<bool> m_bSignalled{false};
    Perform m_Perform;
};

class CRunLoop {
public:
    // (descriptor, events): bit 0 readable, bit 1 writable.
    using DescriptorCallback = std::function<void(int, std::uint16_t)>;
    enum : std::uint16_t { eREAD = 1, eWRITE = 2 };

    // The calling thread's run loop, made at the first call; null when the
    // system refuses an epoll instance.
    static std::shared_ptr<CRunLoop> GetCurrent();
    // True when the loop is the calling thread's (made there by GetCurrent).
    static bool IsCurrent(const std::shared_ptr<CRunLoop>& loop);

    CRunLoop();
    ~CRunLoop();
    CRunLoop(const CRunLoop&) = delete;
    CRunLoop& operator=(const CRunLoop&) = delete;

    bool IsValid() const { return m_nEpoll >= 0; }

    // The run loop keeps the source until it is removed.
    bool AddSource(const std::shared_ptr<CRunLoopSource>& source);
    void RemoveSource(const std::shared_ptr<CRunLoopSource>& source);
    // From any thread.
    bool ContainsSource(const std::shared_ptr<CRunLoopSource>& source) const;

    // Watches the descriptor (replacing the callback when it is watched) and
    // enables the given events for one delivery.
    bool WatchDescriptor(int descriptor, std::uint16_t events, DescriptorCallback callback);
    // Watches the descriptor (replacing the callback when it is watched) with the
    // events kept enabled: the callback runs in every pass while the descriptor is
    // ready for one of them, until SetDescriptorEvents changes them. For an owner
    // that reads or writes until the system would block, this spares enabling the
    // descriptor again after every delivery.
    bool WatchDescriptorPersistently(int descriptor, std::uint16_t events, DescriptorCallback callback);
    // The events of a descriptor watched persistently (none: nothing is delivered);
    // false when it is not watched so.
    bool SetDescriptorEvents(int descriptor, std::uint16_t events);
    void UnwatchDescriptor(int descriptor);
    bool IsWatching(int descriptor) const;

    // Waits at most timeoutMs (negative: without limit), then handles what is
    // ready. Returns the number of sources and descriptors handled (a waiter's
    // work counts as one).
    int RunOnce(int timeoutMs);
    // The same; once a waiter has run its work and the sources that work signalled,
    // the wait goes on for waitAgain() more (negative: without limit) while that is
    // not 0, so that whoever runs the loop is asked only when it has work of its own.
    int RunOnce(int timeoutMs, const std::function<int()>& waitAgain);

    // What may wait in place of the loop's own wait, on the loop's thread: one wait
    // then sees both the waiter's own events and the loop's descriptor, which the
    // waiter watches itself (level-triggered) while it is set.
    class IWaiter {
    public:
        enum class eWaited {
            eNOT_WAITED,  // the loop waits itself
            eLOOP_READY,  // the loop's descriptor may be ready: the loop looks without waiting
            eRAN,         // the waiter ran its own work; the loop looks at its descriptor next time
        };
        virtual ~IWaiter() = default;
        // At most timeoutMs (negative: without limit). The loop's own limit shows on its
        // descriptor: a waiter given none may still have to end there.
        virtual eWaited Wait(int timeoutMs) = 0;
    };
    // One waiter at a time: false when another one is set. Any thread.
    bool SetWaiter(std::shared_ptr<IWaiter> waiter);
    // Clears the waiter when it is this one. Any thread.
    void ClearWaiter(const std::shared_ptr<IWaiter>& waiter);
    // The epoll descriptor the loop waits on, readable while it has something ready.
    int Descriptor() const { return m_nEpoll; }

    // Handlers the loop's thread calls when whoever runs the loop stops running it, so
    // that work waiting on the loop can go elsewhere. Add and remove from any thread.
    std::uint64_t AddStopHandler(std::function<void()> handler);
    void RemoveStopHandler(std::uint64_t handler);
    // The loop's thread, once it stops running the loop.
    void NotifyStopping();

private:
    struct Registration {
        std::uint32_t serial;
        std::shared_ptr<CRunLoopSource> source;  // or a descriptor:
        std::uint16_t enabled = 0;
        bool persistent = false;
        // Shared with the dispatch that calls it, which may replace it.
        std::shared_ptr<const DescriptorCallback> callback;
    };

    friend class CRunLoopSource;

    bool Register(int descriptor, std::uint32_t events, bool add, std::uint32_t serial);
    bool Watch(int descriptor, std::uint16_t events, DescriptorCallback callback, bool persistent);
    void Dispatch(std::uint64_t key, std::uint32_t events);
    // A source of this run loop signalled by a callback of the current pass; false for another's.
    bool DeferSignal(CRunLoopSource* source);
    // Performs the deferred sources; answers how many.
    int PerformDeferred();
    // What a wait of at most timeoutMs is given: no limit once the deadline timer holds it.
    // A deadline given again, as a wait goes on, arms nothing; a wait then costs the kernel
    // no timer of its own.
    int WaitLimit(int timeoutMs);
    // The deadline timer has gone off: its expiry is read, and it is armed for nothing.
    void TakeDeadline();

    int m_nEpoll;
    int m_nDeadlineTimer = -1;      // in the epoll set: it makes the loop's descriptor ready
    std::int64_t m_llDeadlineMs = 0;  // what it is armed for, on the monotonic clock; 0: nothing
    std::uint32_t m_unNextSerial = 1;
    mutable std::mutex m_Mutex;  // the registrations, for ContainsSource from other threads
    std::map<int, Registration> m_Registrations;
    std::vector<std::shared_ptr<CRunLoopSource>> m_Deferred;  // the loop's thread
    std::shared_ptr<IWaiter> m_pWaiter;                       // under the mutex
    std::atomic<bool> m_bHasWaiter{false};                    // changed under the mutex
    std::uint64_t m_ulNextStopHandler = 1;  // under the mutex, with the handlers
    std::map<std::uint64_t, std::function<void()>> m_StopHandlers;
};

}  // namespace platform::runloop
