// qlThread: the worker thread of the encoder and decoder objects.
//
// The worker sleeps in one wait on its events: a command (CallThread, answered by ReplyThread),
// a change of its time-out or of its custom events, a suspend request, and the custom events
// that a subclass registers with a handler. When the wait times out the worker runs idleProc;
// its run time is taken off the next wait, so idleProc runs at most once per time-out.
//
// A subclass that overrides the hooks must end the worker (TerminateThread) in its own
// destructor: by the time ~qlThread runs the subclass is gone.
#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>

#include "qlMedia/common/CEvent.h"
#include "qlMedia/common/qlMutex.h"
#include "qlMedia/common/qlSpinLock.h"

namespace Quellin {

enum ThreadCmd : std::int32_t {
    ThreadCmdSync = 0,       // the worker replies 0 and goes on
    ThreadCmdTerminate = 1,  // the worker replies 0 and ends its loop with 1
};

class qlThread {
public:
    // The call a custom event makes on the worker; a non-zero result ends the worker's loop.
    class ICustomEvent {
    public:
        virtual int operator()(void* event) = 0;
        virtual ~ICustomEvent() = default;
    };

    // The state while the worker runs.
    static constexpr std::int64_t kStateRunning = 259;

    qlThread();
    virtual ~qlThread();
    qlThread(const qlThread&) = delete;
    qlThread& operator=(const qlThread&) = delete;

    // Starts the worker and returns once it has run onThreadInit; false when it already runs
    // or cannot be created.
    bool CreateThread();
    // Ends a running worker with the terminate command and joins it; joins a worker that ended
    // its loop by itself. Returns at once when there is none. Called by the worker itself (from
    // a hook or handler) it only asks the loop to end after the current step.
    void TerminateThread();
    // Hands a command to the worker and waits for its reply, which it returns. ThreadCmdSync
    // takes its reply time-out in milliseconds as a 64-bit argument; other commands wait without
    // limit. kWaitTimeout when the time-out passes, kWaitFailed when the worker does not run,
    // ends without replying, or is the caller. The further arguments are valid for commandProc
    // only while the caller waits: a reply is taken only from the handling of this very call.
    // The command is taken as an int: the argument list may only start after a parameter of a
    // type that does not change when passed through "...".
    int CallThread(int command, ...);
    // Answers the pending command; returns reply.
    int ReplyThread(int reply);
    // The idle period in milliseconds; negative: no idle step.
    void setThreadTimeOut(long milliseconds);
    // Registers handler for event, an event that outlives this thread object. False when the
    // event is registered already (it keeps its first handler).
    bool addCustomEvent(win32_event* event, ICustomEvent* handler);

    bool isRunning() const { return getState() == kStateRunning; }
    // kStateRunning, or the result of the last loop (0 before the first).
    std::int64_t getState() const { return m_spinLock.Read(m_state); }

protected:
    virtual void onThreadInit() {}
    virtual void onThreadTerm() {}
    // The idle step; a non-zero result ends the loop.
    virtual int idleProc() { return 0; }
    // The worker's loop; returns its result.
    virtual int threadProc();
    // Any command but ThreadCmdSync and ThreadCmdTerminate; must answer with ReplyThread. A
    // non-zero result ends the loop.
    virtual int commandProc(ThreadCmd command, va_list arguments);

    // The custom event's handler's result, or 0 for an unknown event.
    int PerformCustomEvent(win32_event* event);
    // The array the loop waits on: the command, reconfigure and suspend events, then the
    // registered custom events in ascending address order. Null when it cannot be allocated.
    std::unique_ptr<win32_event*[]> rebuildCustomEvents(std::uint32_t& count);

    std::int64_t getThreadTimeOut() const { return m_spinLock.Read(m_timeOutMs); }

    pthread_t m_thread{};
    bool m_joinable = false;  // a worker was created and not yet joined
    qlMutex m_callLock{true};
    qlMutex m_customEventLock{true};
    CEvent m_commandEvent;
    CEvent m_reconfigureEvent;
    CEvent m_suspendEvent;
    CEvent m_replyEvent;
    CEvent m_startedEvent;
    CEvent m_exitedEvent;  // the worker has left its loop
    // The pending command and its reply; calls are numbered so that a late reply to a call
    // that timed out answers no later call.
    qlMutex m_commandLock{false};
    ThreadCmd m_command = ThreadCmdSync;
    va_list* m_pArguments = nullptr;
    std::uint64_t m_commandSerial = 0;
    std::uint64_t m_handlingSerial = 0;
    std::uint64_t m_replySerial = 0;
    int m_reply = 0;
    AtomicFlag m_stopRequest;  // set by TerminateThread on the worker itself
    std::map<win32_event*, ICustomEvent*> m_customEvents;
    std::map<win32_event*, ICustomEvent*> m_loopCustomEvents;
    std::int64_t m_timeOutMs = kWaitInfinite;
    std::int64_t m_state = 0;
    qlSpinLock m_spinLock;

private:
    static void* ThreadEntry(void* self);
    bool OnWorker() const;
    // Runs the command that woke the loop; true when the loop ends with result.
    bool HandleCommand(int& result);
    // Runs the custom event at index and polls those after it; true when the loop ends.
    bool HandleCustomEvents(win32_event* const* events, std::uint32_t count, std::uint32_t index, int& result);
};

}  // namespace Quellin
