#include "qlMedia/core/QlCore.h"

#include <cstring>

#include "qlMedia/core/QlAdapter.h"
#include "qlMedia/core/QlTime.h"

namespace Quellin {

namespace {

struct GlobalDataSlot {
    std::int32_t index;
    std::uint32_t refCount;
    void (*destroy)(void*);
    void* data;
};

GlobalDataSlot g_slots[kQlGlobalDataSlots];
bool g_slotsStarted = false;
QlGlobalRecord g_record;

void* QlCCoreInitializeGlobals(void*)
{
    std::memset(&g_record, 0, sizeof g_record);
    g_record.lockType = QL_AD_LOCK_ERRORCHECK;
    g_record.memory.defaultRegion.driverIndex = -1;
    g_record.defaultAllocator = QlAllocator{nullptr, 0xFFFFFFFFu, &alloc_, &dealloc_};
    return &g_record;
}

QlStatus NoWork()
{
    return 0;
}

void NoEnd() {}

QlStatus LogStart()
{
    QlGlobalRecord& globals = *QlGlobals();
    const QlStatus status = QlLockConstruct(&globals.log.lock, nullptr);
    globals.log.lockBuilt = status == 0 ? 1 : 0;
    return status;
}

void LogEnd()
{
    QlGlobalRecord& globals = *QlGlobals();
    if (globals.log.lockBuilt != 0) {
        globals.log.lockBuilt = 0;
        QlLockDestruct(&globals.log.lock, nullptr);
    }
}

void MemoryEnd()
{
    QlMemoryEnd();
}

void ThreadEnd()
{
    QlLockDestruct(&QlGlobals()->threads.lock, nullptr);
}

QlStatus SelectStart()
{
    QlGlobalRecord& globals = *QlGlobals();
    std::uint32_t index = 0;
    QlStatus status = QlThreadCreateVar(nullptr, "QlSelectEngine", nullptr, &index);
    if (status == 0) {
        status = QlThreadCreateVar(nullptr, "SelectSync", nullptr, &index);
    }
    if (globals.fdLimit == 0) {
        globals.fdLimit = kQlDefaultFdLimit;
    }
    return status;
}

QlStatus SocketStart()
{
    if (QlAdInstallSigpipeHandler() != 0) {
        return QlCoreStatus(QL_MOD_SOCKET, QL_ERR_GENERAL);
    }
    QlGlobals()->socketTosProbe = QlAdSocketProbeTos();
    return 0;
}

QlStatus HostStart()
{
    QlGlobalRecord& globals = *QlGlobals();
    return QlAdGetHostName(globals.hostName, sizeof globals.hostName) == 0 ? 0 : QlCoreStatus(QL_MOD_SOCKET, -1);
}

QlStatus TimerStart()
{
    return QlThreadCreateVar(nullptr, "TimerSleepCannel", nullptr, &QlGlobals()->timerSleepChannelVar);
}

const QlModuleEntry kCoreModules[] = {
    {"timestamp", &QlTimestampInit, &NoEnd},
    {"semaphore", &NoWork, &NoEnd},
    {"mutex", &NoWork, &NoEnd},
    {"lock", &NoWork, &NoEnd},
    {"64-bit text", &NoWork, &NoEnd},
    {"calendar time", &NoWork, &NoEnd},
    {"clock", &NoWork, &NoEnd},
    {"memory", &QlMemoryInit, &MemoryEnd},
    {"thread", &QlThreadInit, &ThreadEnd},
    {"log listener", &NoWork, &NoEnd},
    {"log", &LogStart, &LogEnd},
    {"select", &SelectStart, &NoEnd},
    {"socket", &SocketStart, &NoEnd},
    {"transport", &NoWork, &NoEnd},
    {"host", &HostStart, &NoEnd},
    {"standard I/O", &NoWork, &NoEnd},
};

const QlModuleEntry kBaseModules[] = {
    {"queue", &NoWork, &NoEnd},
    {"timer", &TimerStart, &NoEnd},
    {"timer engine", &NoWork, &NoEnd},
};

}  // namespace

QlStatus QlRunModuleStarts(const QlModuleEntry* table, std::size_t count, std::uint32_t* index)
{
    for (std::size_t module = 0; module < count; ++module) {
        *index = static_cast<std::uint32_t>(module);
        const QlStatus status = table[module].start();
        if (status != 0) {
            for (std::size_t started = module; started-- > 0;) {
                table[started].end();
            }
            return status;
        }
    }
    return 0;
}

QlStatus QlStartGlobalDataServices(int* started)
{
    if (started != nullptr) {
        *started = 0;
    }
    if (!g_slotsStarted) {
        std::memset(g_slots, 0, sizeof g_slots);
        g_slotsStarted = true;
        if (started != nullptr) {
            *started = 1;
        }
    }
    return 0;
}

QlStatus QlCreateGlobalData(std::uint32_t slot, void* (*init)(void*), void* argument, void (*destroy)(void*))
{
    if (slot >= kQlGlobalDataSlots || init == nullptr) {
        return -1;
    }
    GlobalDataSlot& entry = g_slots[slot];
    if (entry.data != nullptr) {
        ++entry.refCount;
        return 0;
    }
    void* data = init(argument);
    if (data == nullptr) {
        return -1;
    }
    entry = GlobalDataSlot{static_cast<std::int32_t>(slot), 1, destroy, data};
    return 0;
}

void* QlGetGlobalDataPtr(std::uint32_t slot)
{
    return slot < kQlGlobalDataSlots ? g_slots[slot].data : nullptr;
}

std::uint32_t QlGlobalDataRefCount(std::uint32_t slot)
{
    return slot < kQlGlobalDataSlots ? g_slots[slot].refCount : 0;
}

QlGlobalRecord* QlGlobals()
{
    return static_cast<QlGlobalRecord*>(QlGetGlobalDataPtr(0));
}

QlStatus QlCCoreInit()
{
    QlGlobalRecord& globals = *QlGlobals();
    if (globals.coreStartCount != 0) {
        ++globals.coreStartCount;
        return 0;
    }
    const QlStatus status = QlRunModuleStarts(kCoreModules, sizeof kCoreModules / sizeof kCoreModules[0],
                                              &globals.coreModuleIndex);
    if (status == 0) {
        globals.coreStartCount = 1;
    }
    return status;
}

QlStatus QlCBaseInit()
{
    QlStartGlobalDataServices(nullptr);
    if (QlCreateGlobalData(0, &QlCCoreInitializeGlobals, nullptr, nullptr) != 0) {
        return -1;
    }
    QlGlobalRecord& globals = *QlGlobals();
    if (globals.baseStartCount != 0) {
        ++globals.baseStartCount;
        return 0;
    }
    QlStatus status = QlCCoreInit();
    if (status != 0) {
        return status;
    }
    status = QlRunModuleStarts(kBaseModules, sizeof kBaseModules / sizeof kBaseModules[0], &globals.baseModuleIndex);
    if (status == 0) {
        globals.baseStartCount = 1;
    }
    return status;
}

}  // namespace Quellin
