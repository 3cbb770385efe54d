#include "qlMedia/common/qlThread.h"

#include <algorithm>
#include <new>

#include "qlMedia/common/qlTick.h"

namespace Quellin {

namespace {

// The qlThread whose worker runs on this thread.
thread_local const qlThread* t_worker = nullptr;

}  // namespace

qlThread::qlThread() = default;

qlThread::~qlThread()
{
    TerminateThread();
}

bool qlThread::OnWorker() const
{
    return t_worker == this;
}

bool qlThread::CreateThread()
{
    if (OnWorker()) {
        return false;
    }
    qlAutoLock lock(m_callLock);
    if (isRunning()) {
        return false;
    }
    if (m_joinable) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
    EventReset(&m_commandEvent);
    EventReset(&m_replyEvent);
    EventReset(&m_exitedEvent);
    m_stopRequest.Reset();

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
    const int error = pthread_create(&m_thread, &attributes, &qlThread::ThreadEntry, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return false;
    }
    m_joinable = true;
    WaitForSingleObject(&m_startedEvent, kWaitInfinite);
    return true;
}

void* qlThread::ThreadEntry(void* self)
{
    auto* thread = static_cast<qlThread*>(self);
    t_worker = thread;
    thread->m_spinLock.Write(thread->m_state, kStateRunning);
    thread->onThreadInit();
    EventSet(&thread->m_startedEvent);
    const int result = thread->threadProc();
    thread->onThreadTerm();
    thread->m_spinLock.Write(thread->m_state, static_cast<std::int64_t>(result));
    EventSet(&thread->m_exitedEvent);
    t_worker = nullptr;
    return nullptr;
}

void qlThread::TerminateThread()
{
    if (OnWorker()) {
        m_stopRequest.Set();
        return;
    }
    qlAutoLock lock(m_callLock);
    if (isRunning()) {
        CallThread(ThreadCmdTerminate);
    }
    if (m_joinable) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
}

int qlThread::CallThread(int commandValue, ...)
{
    va_list arguments;
    va_start(arguments, commandValue);
    const auto command = static_cast<ThreadCmd>(commandValue);
    std::int64_t timeoutMs = kWaitInfinite;
    if (command == ThreadCmdSync) {
        timeoutMs = va_arg(arguments, std::int64_t);
    }
    int result = kWaitFailed;
    if (!OnWorker()) {
        qlAutoLock lock(m_callLock);
        if (isRunning()) {
            m_commandLock.Lock();
            const std::uint64_t serial = ++m_commandSerial;
            m_command = command;
            m_pArguments = &arguments;
            m_commandLock.Unlock();
            EventReset(&m_replyEvent);
            EventSet(&m_commandEvent);

            const std::int64_t deadline = time_get_tick() + timeoutMs * 1000;
            win32_event* events[] = {&m_replyEvent, &m_exitedEvent};
            for (;;) {
                const std::int64_t left = timeoutMs < 0 ? kWaitInfinite
                                                        : std::max<std::int64_t>(0, TicksToMilliseconds(deadline - time_get_tick()));
                const int wait = WaitForMultipleObjects(2, events, false, left);
                if (wait == 0) {
                    qlAutoLock commandLock(m_commandLock);
                    if (m_replySerial != serial) {
                        continue;  // the late reply to an earlier call that timed out
                    }
                    result = m_reply;
                } else {
                    result = wait == 1 ? kWaitFailed : wait;
                }
                break;
            }
            qlAutoLock commandLock(m_commandLock);
            m_pArguments = nullptr;
        }
    }
    va_end(arguments);
    return result;
}

int qlThread::ReplyThread(int reply)
{
    m_commandLock.Lock();
    m_reply = reply;
    m_replySerial = m_handlingSerial;
    m_commandLock.Unlock();
    EventSet(&m_replyEvent);
    return reply;
}

void qlThread::setThreadTimeOut(long milliseconds)
{
    const auto timeOut = static_cast<std::int64_t>(milliseconds);
    m_spinLock.Lock();
    const bool changed = m_timeOutMs != timeOut;
    if (changed) {
        m_timeOutMs = timeOut;
    }
    m_spinLock.Unlock();
    if (changed) {
        EventSet(&m_reconfigureEvent);
    }
}

bool qlThread::addCustomEvent(win32_event* event, ICustomEvent* handler)
{
    if (event == nullptr || handler == nullptr) {
        return false;
    }
    {
        qlAutoLock lock(m_customEventLock);
        if (!m_customEvents.emplace(event, handler).second) {
            return false;
        }
    }
    // A worker that is not running takes the event up when it starts.
    if (isRunning()) {
        EventSet(&m_reconfigureEvent);
    }
    return true;
}

int qlThread::PerformCustomEvent(win32_event* event)
{
    const auto found = m_loopCustomEvents.find(event);
    return found != m_loopCustomEvents.end() ? (*found->second)(event) : 0;
}

std::unique_ptr<win32_event*[]> qlThread::rebuildCustomEvents(std::uint32_t& count)
{
    qlAutoLock lock(m_customEventLock);
    m_loopCustomEvents = m_customEvents;
    count = static_cast<std::uint32_t>(3 + m_loopCustomEvents.size());
    std::unique_ptr<win32_event*[]> events(new (std::nothrow) win32_event*[count]);
    if (!events) {
        count = 3;
        return events;
    }
    events[0] = &m_commandEvent;
    events[1] = &m_reconfigureEvent;
    events[2] = &m_suspendEvent;
    std::uint32_t index = 3;
    for (const auto& entry : m_loopCustomEvents) {
        events[index++] = entry.first;
    }
    return events;
}

int qlThread::commandProc(ThreadCmd, va_list)
{
    ReplyThread(0);
    return 0;
}

bool qlThread::HandleCommand(int& result)
{
    m_commandLock.Lock();
    const ThreadCmd command = m_command;
    va_list* arguments = m_pArguments;
    m_handlingSerial = m_commandSerial;
    m_commandLock.Unlock();

    if (command == ThreadCmdSync || arguments == nullptr) {
        ReplyThread(0);
        return false;
    }
    if (command == ThreadCmdTerminate) {
        ReplyThread(0);
        result = 1;
        return true;
    }
    va_list copy;
    va_copy(copy, *arguments);
    const int answer = commandProc(command, copy);
    va_end(copy);
    if (answer != 0) {
        result = answer;
        return true;
    }
    return false;
}

bool qlThread::HandleCustomEvents(win32_event* const* events, std::uint32_t count, std::uint32_t index, int& result)
{
    result = PerformCustomEvent(events[index]);
    if (result != 0) {
        return true;
    }
    // Events set meanwhile further on in the array are served in the same pass.
    for (std::uint32_t i = index + 1; i < count; ++i) {
        if (events[i]->state.Reset()) {
            result = PerformCustomEvent(events[i]);
            if (result != 0) {
                return true;
            }
        }
    }
    return false;
}

int qlThread::threadProc()
{
    std::int64_t waitMs = getThreadTimeOut();
    std::uint32_t count = 0;
    std::unique_ptr<win32_event*[]> events = rebuildCustomEvents(count);
    win32_event* fixedEvents[] = {&m_commandEvent, &m_reconfigureEvent, &m_suspendEvent};
    int result = 0;
    for (;;) {
        win32_event* const* array = events ? events.get() : fixedEvents;
        const std::uint32_t size = events ? count : 3;
        const int woken = WaitForMultipleObjects(size, array, false, waitMs);
        if (woken == 0) {
            if (HandleCommand(result)) {
                break;
            }
        } else if (woken == 1) {
            waitMs = getThreadTimeOut();
            events = rebuildCustomEvents(count);
        } else if (woken == 2) {
            WaitForSingleObject(&m_suspendEvent, kWaitInfinite);
        } else if (woken == kWaitTimeout) {
            const std::int64_t start = time_get_tick();
            result = idleProc();
            if (result != 0) {
                break;
            }
            const std::int64_t timeOut = getThreadTimeOut();
            const std::int64_t spent = TicksToMilliseconds(time_get_tick() - start);
            waitMs = timeOut < 0 ? timeOut : std::max<std::int64_t>(0, timeOut - spent);
        } else if (woken > 2) {
            if (HandleCustomEvents(array, size, static_cast<std::uint32_t>(woken), result)) {
                break;
            }
        }
        if (m_stopRequest.Reset()) {
            result = 1;
            break;
        }
    }
    return result;
}

}  // namespace Quellin
