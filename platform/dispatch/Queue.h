// Dispatch queues: serial queues with a thread each, the process's main queue,
// which runs only while the host pumps it (drain, runUntil), as the main
// thread's run loop would, and a global pool of threads for concurrent work.
// Blocks of one serial queue run one at a time in the order queued; delayed
// blocks run once their time has come, unless cancelled first.
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_DISPATCH_QUEUE_H
#define KALVORN_PLATFORM_DISPATCH_QUEUE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

// What asyncAfter gives back: cancelling keeps a block that has not started
// from running and releases it at once. Dropping the token cancels nothing.
class CancelToken {
public:
    virtual ~CancelToken() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

class Queue {
public:
    using Block = std::function<void()>;

    // A serial queue with a thread of its own, named after the label (the kernel
    // keeps 15 bytes of it). The thread ends when the last reference goes, after
    // the blocks already queued have run; delayed blocks not yet due are dropped.
    // Once the process is ending (its exit handlers run), the queues' threads run
    // nothing more: a queue let go of then (kept in a global) is not waited for, and
    // what it still holds is neither run nor destroyed.
    static std::shared_ptr<Queue> serial(const std::string& label);
    // The process's main queue: serial, run only by drain and runUntil.
    static std::shared_ptr<Queue> main();
    // The process-wide concurrent queue: at least four threads, so that blocks
    // which wait do not hold up the others.
    static std::shared_ptr<Queue> global();

    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string& label() const;

    // From any thread; an empty block is ignored.
    void async(Block block);
    // Queues the block once the delay has passed; a negative delay counts as 0.
    std::shared_ptr<CancelToken> asyncAfter(std::chrono::nanoseconds delay, Block block);

    // True on a thread that is running a block of this queue.
    bool isCurrent() const;

    // Main queue only, on the pumping thread; other queues answer 0 and false.
    // Runs the blocks that are due when it is called, in order; returns how many ran.
    std::size_t drain();
    // Runs blocks as they become due until the predicate holds (checked first and
    // after each block) or the time-out passes; true when the predicate held.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout);

    struct State;

private:
    explicit Queue(std::shared_ptr<State> state);

    std::shared_ptr<State> m_pState;
};

}  // namespace platform::dispatch

#endif  // KALVORN_PLATFORM_DISPATCH_QUEUE_H
