/*
 * Keeps the table of process-wide thread variables and ties a thread to its core object through
 * one thread-local key. The table, its lock and the key live in the globals record, so
 * QlThreadInit must run before the calls that take the lock. The table tells which indexes are in
 * use and which exit function belongs to them, while the values lie in each thread's own object.
 * QlThreadDestruct brings the two together when it hands an application thread's values to the
 * exit functions.
 */
#include "qlMedia/core/QlThread.h"

#include <cstring>

#include "qlMedia/core/QlAdapter.h"
#include "qlMedia/core/QlCore.h"
#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlMemory.h"

namespace Quellin {

namespace {

QlStatus ThreadStatus(std::int32_t error)
{
    return QlCoreStatus(QL_MOD_THREAD, error);
}

// Reads through the globals record unchecked, so the record must exist before a caller gets here.
QlThreadState_& Threads()
{
    return QlGlobals()->threads;
}

// The calling thread's object when it is a core thread, else null.
QlThread* CurrentCoreThread()
{
    // An object found in the slot counts only when its id is that of the calling thread. A missing
    // record, key or object gives null as well.
    QlGlobalRecord* globals = QlGlobals();
    if (globals == nullptr || globals->threads.keyCreated == 0) {
        return nullptr;
    }
    auto* thread = static_cast<QlThread*>(QlAdTlsGet(globals->threads.key));
    return thread != nullptr && pthread_equal(thread->id, pthread_self()) != 0 ? thread : nullptr;
}

}  // namespace

QlStatus QlThreadInit()
{
    QlThreadState_& threads = Threads();
    const QlStatus status = QlLockConstruct(&threads.lock, nullptr);
    if (status != 0) {
        return status;
    }
    std::memset(threads.vars, 0, sizeof threads.vars);
    // The key is made once and kept over a repeated init. When it cannot be made, the lock built
    // above is taken down again, so a failed first start leaves neither behind.
    if (threads.keyCreated == 0) {
        if (QlAdTlsKeyCreate(&threads.key, &QlThreadExitted) != 0) {
            QlLockDestruct(&threads.lock, nullptr);
            return ThreadStatus(QL_ERR_GENERAL);
        }
        threads.keyCreated = 1;
    }
    return 0;
}

// A name already in use gives its existing slot and keeps the exit function of the first caller,
// so several users can share a variable. A null name skips the search and claims a slot of its
// own. Search and claim happen under one hold of the lock, so two threads asking for the same name
// cannot end up with two slots.
QlStatus QlThreadCreateVar(QlThreadVarExit exit, const char* name, QlLogMgr* logMgr, std::uint32_t* index)
{
    if (index == nullptr || QlGlobals() == nullptr) {
        return ThreadStatus(QL_ERR_NULL);
    }
    QlThreadState_& threads = Threads();
    QlLockGet(&threads.lock, logMgr);
    if (name != nullptr) {
        for (std::uint32_t slot = 0; slot < kQlThreadVars; ++slot) {
            // Stored names are cut to 31 characters plus a terminator, so names that differ only
            // after that share a slot.
            if (threads.vars[slot].inUse != 0 && std::strncmp(threads.vars[slot].name, name, 31) == 0) {
                *index = slot;
                QlLockRelease(&threads.lock, logMgr);
                return 0;
            }
        }
    }
    // Free slots are handed out from the top, index 31 first, then 30. The decrement inside the
    // condition lets an unsigned counter reach slot 0 and still end the loop.
    for (std::uint32_t slot = kQlThreadVars; slot-- > 0;) {
        if (threads.vars[slot].inUse == 0) {
            QlThreadVarSlot& var = threads.vars[slot];
            var.inUse = 1;
            var.exit = exit;
            std::memset(var.name, 0, sizeof var.name);
            if (name != nullptr) {
                std::strncpy(var.name, name, sizeof var.name - 1);
            }
            *index = slot;
            QlLockRelease(&threads.lock, logMgr);
            return 0;
        }
    }
    QlLockRelease(&threads.lock, logMgr);
    QL_LOG_ERROR(QlLogModule(logMgr, QL_LOGSRC_THREAD), "QlThreadCreateVar: No variables");
    return ThreadStatus(QL_ERR_NO_THREAD_VAR);
}

QlStatus QlThreadDeleteVar(std::uint32_t index, QlLogMgr* logMgr)
{
    if (index >= kQlThreadVars) {
        return ThreadStatus(QL_ERR_RANGE);
    }
    QlThreadState_& threads = Threads();
    QlLockGet(&threads.lock, logMgr);
    // Only the mark is cleared. Values that threads stored under this index stay in their objects
    // when the slot is claimed again.
    threads.vars[index].inUse = 0;
    QlLockRelease(&threads.lock, logMgr);
    return 0;
}

// Takes no lock, since a thread reaches only its own object here.
QlStatus QlThreadSetVar(std::uint32_t index, void* value, QlLogMgr* logMgr)
{
    if (index >= kQlThreadVars) {
        return ThreadStatus(QL_ERR_RANGE);
    }
    QlThread* thread = CurrentCoreThread();
    if (thread == nullptr) {
        QL_LOG_ERROR(QlLogModule(logMgr, QL_LOGSRC_THREAD), "QlThreadSetVar: Invalid thread");
        return ThreadStatus(QL_ERR_NOT_CORE_THREAD);
    }
    thread->vars[index] = value;
    return 0;
}

QlStatus QlThreadGetVar(std::uint32_t index, QlLogMgr* logMgr, void** value)
{
    if (index >= kQlThreadVars) {
        return ThreadStatus(QL_ERR_RANGE);
    }
    if (value == nullptr) {
        return ThreadStatus(QL_ERR_NULL);
    }
    QlThread* thread = CurrentCoreThread();
    if (thread == nullptr) {
        QL_LOG_ERROR(QlLogModule(logMgr, QL_LOGSRC_THREAD), "QlThreadGetVar: Invalid thread");
        return ThreadStatus(QL_ERR_NOT_CORE_THREAD);
    }
    *value = thread->vars[index];
    return 0;
}

pthread_t QlThreadCurrentId()
{
    return pthread_self();
}

int QlThreadIdEqual(pthread_t a, pthread_t b)
{
    return pthread_equal(a, b) != 0 ? 1 : 0;
}

QlThread* QlThreadCurrentEx()
{
    return CurrentCoreThread();
}

const char* QlThreadGetName(const QlThread* thread)
{
    return thread != nullptr ? thread->name : nullptr;
}

// Moves the object to DESTRUCTING under both locks, runs the exit functions without them and ends
// in DESTROYED. The memory stays with the caller, and an application thread can be ended only by
// itself.
QlStatus QlThreadDestruct(QlThread* thread, QlLogMgr* logMgr)
{
    if (thread == nullptr) {
        return ThreadStatus(QL_ERR_NULL);
    }
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_THREAD);
    QlThreadState_& threads = Threads();
    QlLockGet(&threads.lock, logMgr);
    // Tested before the object's own lock is taken, because that lock is already destructed once
    // the state is DESTROYED.
    if (thread->state == QL_THREAD_DESTROYED) {
        QlLockRelease(&threads.lock, logMgr);
        QL_LOG_WARN(source, "QlThreadDestruct(thread=%p): Destroyed already", static_cast<void*>(thread));
        return 0;
    }
    // The module's lock comes first, then the object's. Code that needs both must keep this order
    // or risk a deadlock.
    QlLockGet(&thread->lock, logMgr);
    if (thread->state == QL_THREAD_DESTRUCTING) {
        QlLockRelease(&thread->lock, logMgr);
        QlLockRelease(&threads.lock, logMgr);
        QL_LOG_ERROR(source, "QlThreadDestruct(thread=%p): Destructing already", static_cast<void*>(thread));
        return ThreadStatus(QL_ERR_THREAD_DESTRUCTING);
    }
    const bool self = pthread_equal(thread->id, pthread_self()) != 0;
    if (thread->application != 0 && !self) {
        QlLockRelease(&thread->lock, logMgr);
        QlLockRelease(&threads.lock, logMgr);
        QL_LOG_ERROR(source, "QlThreadDestruct(thread=%p): Application thread", static_cast<void*>(thread));
        return ThreadStatus(QL_ERR_APP_THREAD);
    }
    thread->state = QL_THREAD_DESTRUCTING;
    // With a copy of the slots the exit functions run with no lock held, so they may create or
    // delete variables themselves without meeting a lock their own thread holds.
    QlThreadVarSlot vars[kQlThreadVars];
    std::memcpy(vars, threads.vars, sizeof vars);
    QlLockRelease(&thread->lock, logMgr);
    QlLockRelease(&threads.lock, logMgr);

    if (thread->application != 0) {
        for (std::uint32_t index = 0; index < kQlThreadVars; ++index) {
            if (vars[index].inUse != 0 && vars[index].exit != nullptr) {
                vars[index].exit(thread, thread->vars[index], index);
            }
        }
        // Cleared after the exit functions, so a slot that holds this object still leads them to
        // it. The comparison leaves a slot with another object alone.
        if (QlGlobals()->threads.keyCreated != 0 && QlAdTlsGet(QlGlobals()->threads.key) == thread) {
            QlAdTlsSet(QlGlobals()->threads.key, nullptr);
        }
    }
    QlLockDestruct(&thread->lock, logMgr);
    thread->state = QL_THREAD_DESTROYED;
    return 0;
}

void QlThreadExitted(void* object)
{
    auto* thread = static_cast<QlThread*>(object);
    // Objects not marked automatic are left untouched. For the others the destruct must precede
    // the free, because it still uses the object.
    if (thread != nullptr && thread->automatic != 0) {
        QlThreadDestruct(thread);
        QlMemoryFree(thread, nullptr);
    }
}

}  // namespace Quellin
