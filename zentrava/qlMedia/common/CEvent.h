// Auto-reset events in the manner of the Windows event functions, on POSIX mutexes and
// condition variables.
//
// An event is a flag and a list of the waiters that sleep on it. Every waiting call makes its
// own waiters (a mutex and a condition variable each) and puts an entry on the list of each
// event it waits for. EventSet sets the flag and then signals every listed waiter under that
// waiter's mutex; a waiter holds its mutex from the test of the flags until it sleeps, so a
// signal between the test and the sleep is not lost. A successful wait consumes the flags it
// used.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qlMedia/common/qlAtomic.h"

namespace Quellin {

struct Waiter;

struct List_element {
    List_element* next = nullptr;
    List_element* prev = nullptr;
    Waiter* waiter = nullptr;
};

struct win32_event {
    AtomicFlag state;
    List_element* head = nullptr;
    List_element* tail = nullptr;
    pthread_mutex_t mutex;  // guards the list; initialised by CEvent
};

// A clear event with no waiters.
class CEvent : public win32_event {
public:
    CEvent();
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
};

// Time-outs are in milliseconds; a negative one waits without limit.
constexpr std::int64_t kWaitInfinite = -1;
// Results of a wait besides the index of the event (wait for any) or 0 (wait for all).
constexpr int kWaitTimeout = 258;
constexpr int kWaitFailed = -1;

void EventSet(win32_event* event);
void EventReset(win32_event* event);

// WaitForMultipleObjects(1, &event, true, timeout): 0 once the event is set, consuming it.
int WaitForSingleObject(win32_event* event, std::int64_t timeoutMs);
// Wait for any: the lowest index of a set event, whose flag alone is consumed. Wait for all: 0
// once every event was seen set; the flags of all of them are cleared afterwards, after a
// time-out too. kWaitTimeout when the time-out passes, kWaitFailed for a null event, for any
// wait on no events or when the system fails.
int WaitForMultipleObjects(std::uint32_t count, win32_event* const* events, bool waitAll, std::int64_t timeoutMs);

// Append or unlink a waiter's entry under the event's list mutex.
void AddToList(win32_event* event, List_element* entry);
void DeleteFromList(win32_event* event, List_element* entry);

}  // namespace Quellin
