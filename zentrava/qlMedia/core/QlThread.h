// The portable core's threads as far as the codec library needs them: 32 process-wide thread
// variables, the thread-local slot that ties a thread to its core thread object, and the end of
// such objects. The library creates no core threads, so every thread of the process is unknown to
// the core unless an object was put in its slot.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qlMedia/core/QlStatus.h"
#include "qlMedia/core/QlSync.h"

namespace Quellin {

struct QlLogMgr;
struct QlThread;

constexpr std::uint32_t kQlThreadVars = 32;

// Called for each variable in use when an application thread's object ends.
using QlThreadVarExit = void (*)(QlThread* thread, void* value, std::uint32_t index);

struct QlThreadVarSlot {
    std::uint32_t inUse;
    QlThreadVarExit exit;
    char name[32];
};

enum QlThreadState : std::uint32_t {
    QL_THREAD_CREATED = 0,  // made, never ran
    QL_THREAD_RUNNING = 1,
    QL_THREAD_DESTRUCTING = 2,
    QL_THREAD_DESTROYED = 3,
};

struct QlThread {
    pthread_t id;
    std::uint32_t state;
    std::uint32_t application;  // an application thread attached to the core
    std::uint32_t automatic;    // made for a foreign thread; ends with it
    char name[32];
    void* vars[kQlThreadVars];
    QlLock lock;
};

QlStatus QlThreadCreateVar(QlThreadVarExit exit, const char* name, QlLogMgr* logMgr, std::uint32_t* index);
QlStatus QlThreadDeleteVar(std::uint32_t index, QlLogMgr* logMgr);
QlStatus QlThreadSetVar(std::uint32_t index, void* value, QlLogMgr* logMgr);
QlStatus QlThreadGetVar(std::uint32_t index, QlLogMgr* logMgr, void** value);

pthread_t QlThreadCurrentId();
int QlThreadIdEqual(pthread_t a, pthread_t b);
// The calling thread's core thread object, or null.
QlThread* QlThreadCurrentEx();
// The object's name, or null.
const char* QlThreadGetName(const QlThread* thread);
QlStatus QlThreadDestruct(QlThread* thread, QlLogMgr* logMgr = nullptr);
// The thread-local slot's destructor: ends an object made automatically for a foreign thread.
void QlThreadExitted(void* thread);

// The thread module's start: the thread lock, the variable slots and the thread-local key.
QlStatus QlThreadInit();

}  // namespace Quellin
