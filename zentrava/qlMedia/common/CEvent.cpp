#include "qlMedia/common/CEvent.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

#include "qlMedia/common/qlAssert.h"

namespace Quellin {

struct Waiter {
    Waiter()
    {
        pthread_mutex_init(&mutex, nullptr);
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        // Deadlines are on the monotonic clock, so a change of the time of day moves no wait.
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&condition, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~Waiter()
    {
        pthread_cond_destroy(&condition);
        pthread_mutex_destroy(&mutex);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // 0 when woken, ETIMEDOUT after the deadline, another error number on failure.
    int Sleep(const timespec* deadline)
    {
        return deadline != nullptr ? pthread_cond_timedwait(&condition, &mutex, deadline)
                                   : pthread_cond_wait(&condition, &mutex);
    }

    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

CEvent::CEvent()
{
    const int error = pthread_mutex_init(&mutex, nullptr);
    QL_ASSERT(error == 0);
}

CEvent::~CEvent()
{
    pthread_mutex_destroy(&mutex);
}

void CEvent::Set()
{
    EventSet(this);
}

void EventSet(win32_event* event)
{
    if (event == nullptr) {
        return;
    }
    event->state.Set();
    pthread_mutex_lock(&event->mutex);
    for (List_element* entry = event->head; entry != nullptr; entry = entry->next) {
        pthread_mutex_lock(&entry->waiter->mutex);
        pthread_cond_signal(&entry->waiter->condition);
        pthread_mutex_unlock(&entry->waiter->mutex);
    }
    pthread_mutex_unlock(&event->mutex);
}

void EventReset(win32_event* event)
{
    if (event != nullptr) {
        event->state.Reset();
    }
}

void AddToList(win32_event* event, List_element* entry)
{
    pthread_mutex_lock(&event->mutex);
    entry->next = nullptr;
    entry->prev = event->tail;
    if (event->tail != nullptr) {
        event->tail->next = entry;
    } else {
        event->head = entry;
    }
    event->tail = entry;
    pthread_mutex_unlock(&event->mutex);
}

void DeleteFromList(win32_event* event, List_element* entry)
{
    pthread_mutex_lock(&event->mutex);
    if (entry->prev != nullptr) {
        entry->prev->next = entry->next;
    } else {
        event->head = entry->next;
    }
    if (entry->next != nullptr) {
        entry->next->prev = entry->prev;
    } else {
        event->tail = entry->prev;
    }
    entry->next = nullptr;
    entry->prev = nullptr;
    pthread_mutex_unlock(&event->mutex);
}

int WaitForSingleObject(win32_event* event, std::int64_t timeoutMs)
{
    return WaitForMultipleObjects(1, &event, true, timeoutMs);
}

namespace {

bool DeadlineAfter(std::int64_t timeoutMs, timespec& deadline)
{
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return false;
    }
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return true;
}

// Index of the first event whose flag this call consumed, or -1.
int ConsumeFirstSet(std::uint32_t count, win32_event* const* events)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (events[i]->state.Reset()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// One waiter for the whole call, listed on every event.
int WaitForAny(std::uint32_t count, win32_event* const* events, const timespec* deadline)
{
    std::unique_ptr<List_element[]> entries(new (std::nothrow) List_element[count]);
    if (!entries) {
        return kWaitFailed;
    }
    Waiter waiter;
    for (std::uint32_t i = 0; i < count; ++i) {
        entries[i].waiter = &waiter;
        AddToList(events[i], &entries[i]);
    }
    pthread_mutex_lock(&waiter.mutex);
    int result = ConsumeFirstSet(count, events);
    while (result < 0) {
        // A wake-up that finds nothing (another waiter took the event, or a spurious one)
        // sleeps again: a wait without limit ends only with an event.
        const int error = waiter.Sleep(deadline);
        result = ConsumeFirstSet(count, events);
        if (result >= 0) {
            break;
        }
        if (error == ETIMEDOUT) {
            result = kWaitTimeout;
        } else if (error != 0) {
            result = kWaitFailed;
        }
    }
    pthread_mutex_unlock(&waiter.mutex);
    for (std::uint32_t i = 0; i < count; ++i) {
        DeleteFromList(events[i], &entries[i]);
    }
    return result;
}

// One waiter per event; each event is awaited in index order.
int WaitForAll(std::uint32_t count, win32_event* const* events, const timespec* deadline)
{
    std::unique_ptr<Waiter[]> waiters(new (std::nothrow) Waiter[count]);
    std::unique_ptr<List_element[]> entries(new (std::nothrow) List_element[count]);
    if (!waiters || !entries) {
        return kWaitFailed;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        entries[i].waiter = &waiters[i];
        AddToList(events[i], &entries[i]);
    }
    int result = 0;
    for (std::uint32_t i = 0; i < count && result == 0; ++i) {
        Waiter& waiter = waiters[i];
        pthread_mutex_lock(&waiter.mutex);
        while (events[i]->state.IsFlagReset()) {
            const int error = waiter.Sleep(deadline);
            if (!events[i]->state.IsFlagReset()) {
                break;
            }
            if (error == ETIMEDOUT) {
                result = kWaitTimeout;
                break;
            }
            if (error != 0) {
                result = kWaitFailed;
                break;
            }
        }
        pthread_mutex_unlock(&waiter.mutex);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        EventReset(events[i]);
        DeleteFromList(events[i], &entries[i]);
    }
    return result;
}

}  // namespace

int WaitForMultipleObjects(std::uint32_t count, win32_event* const* events, bool waitAll, std::int64_t timeoutMs)
{
    if (count > 0 && events == nullptr) {
        return kWaitFailed;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            return kWaitFailed;
        }
    }
    if (count == 0) {
        // Waiting for any of no events would never end.
        return waitAll ? 0 : kWaitFailed;
    }
    timespec deadline{};
    if (timeoutMs >= 0 && !DeadlineAfter(timeoutMs, deadline)) {
        return kWaitFailed;
    }
    const timespec* limit = timeoutMs >= 0 ? &deadline : nullptr;
    // For one event "all" is "any", whose wait consumes the Set it sees in one step: the
    // wait for all clears its events after a time-out too, which would drop a Set that
    // came between the time-out and the clearing, and two waiters could both take one Set.
    return waitAll && count > 1 ? WaitForAll(count, events, limit) : WaitForAny(count, events, limit);
}

}  // namespace Quellin
