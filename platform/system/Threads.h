// The threads the kit starts for its sessions and loops, kept so that none runs
// past the client. A thread started here marks itself ended when its body has
// returned (what the body held is gone by then). JoinThread joins one thread;
// JoinSessionThreads waits, up to a limit, until every session thread (a URL
// session's worker, a WebSocket session's thread) has ended, and joins every
// thread that has ended; AbortSessionThreads has those still running drop the
// work they have left (a closing handshake a silent peer never answers). A thread cannot join itself: one whose owner lets it go
// on the thread itself is left for the next JoinSessionThreads, or for the
// process's end, where the threads that have ended are joined and those still
// running are counted in an error line.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::system {

enum class eThreadRole {
    eSESSION,  // ends with its session; the client's shutdown waits for it
    eLOOP,     // ends when its owner stops it (an event loop)
};

struct CThreadHandle {
    std::uint64_t serial = 0;  // 0: no thread
    pthread_t thread{};
};

// Starts the body on a new thread named name (cut to the 15 bytes the kernel keeps);
// a handle without a thread (serial 0) when none could be started. A session thread
// may give `abort`, which makes its body return soon, dropping what it has left.
CThreadHandle StartThread(const std::string& name, std::function<void()> body,
                          eThreadRole role = eThreadRole::eSESSION, std::function<void()> abort = {});
// Waits for the thread to end and joins it; on the thread itself it only returns.
void JoinThread(const CThreadHandle& handle);
// The same within the limit: true once the thread has ended and is joined (or there is
// none); false when it is still running at the limit, or on the thread itself.
bool JoinThread(const CThreadHandle& handle, std::chrono::milliseconds limit);
// True when every session thread has ended within the limit; every thread that has
// ended is joined (the caller's own excepted: it is left for later).
bool JoinSessionThreads(std::chrono::milliseconds limit);
// Session threads whose body has not returned yet (the caller's own not counted).
std::size_t RunningSessionThreadCount();
// Calls the abort of every session thread still running (from any thread; not under a
// lock of the registry, so an abort may start or join threads). A session whose owner
// still runs (its loop) ignores it.
void AbortSessionThreads();

}  // namespace platform::system
