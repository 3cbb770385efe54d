// The network thread of the stream stand-ins: one process-wide thread whose
// run loop carries every socket stream (connecting, TLS, reads and the events
// of the streams scheduled in it). Work reaches it from any thread, run in the
// order handed over; Sync waits for the work (and runs it at once on the
// thread itself). Delayed work can be cancelled before it starts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/runloop/RunLoop.h"

namespace platform::streams {

class CNetworkRunLoop {
public:
    using Work = std::function<void()>;

    // Started at the first call; it runs for the rest of the process.
    static CNetworkRunLoop& Shared();

    void Async(Work work);
    void Sync(const Work& work);
    std::shared_ptr<platform::dispatch::CancelToken> AsyncAfter(std::chrono::milliseconds delay, Work work);
    bool IsCurrent() const;
    // At the process's end: the thread parks after the work it is running (bounded wait).
    void StopAtExit();

    // The thread's run loop; use it on the thread only.
    platform::runloop::CRunLoop& RunLoop();

    struct State;

private:
    CNetworkRunLoop();

    std::shared_ptr<State> m_pState;
};

}  // namespace platform::streams
