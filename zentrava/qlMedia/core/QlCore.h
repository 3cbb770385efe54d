// The portable core's start-up and its global data. QlCBaseInit starts every module once per
// process and only counts later calls; there is no stop: the core stays until the process ends.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlMemory.h"
#include "qlMedia/core/QlObjList.h"
#include "qlMedia/core/QlStatus.h"
#include "qlMedia/core/QlSync.h"
#include "qlMedia/core/QlThread.h"

namespace Quellin {

constexpr std::size_t kQlGlobalDataSlots = 5;
constexpr std::size_t kQlMemoryDrivers = 1;
constexpr std::uint32_t kQlDefaultFdLimit = 1024;

struct QlMemoryState {
    QlStatus driverStatus[kQlMemoryDrivers];
    std::uint32_t startedDrivers;
    QlMemory defaultRegion;
    QlObjList regions;  // live regions
    QlLock regionListLock;
    QlMemoryOutOfMemoryCB outOfMemory;
    QlLock callbackLock;
};

struct QlThreadState_ {
    QlLock lock;
    QlThreadVarSlot vars[kQlThreadVars];
    pthread_key_t key;
    std::uint32_t keyCreated;
};

struct QlLogState {
    QlLock lock;  // serialises every message of every manager
    std::uint32_t lockBuilt;
    // The message text, with room for the line header in front of it.
    char buffer[kQlLogHeaderRoom + kQlLogTextSize];
};

// The core's global record, in the global-data slot 0.
struct QlGlobalRecord {
    std::uint32_t coreStartCount;
    std::uint32_t coreModuleIndex;
    std::uint32_t lockType;  // of every lock: 1, error-checking
    QlLogState log;
    std::uint32_t baseStartCount;
    std::uint32_t baseModuleIndex;
    QlMemoryState memory;
    QlThreadState_ threads;
    char hostName[256];
    std::uint32_t fdLimit;         // of the select engine
    std::int32_t socketTosProbe;   // 1: a UDP socket takes a type-of-service of 0
    std::uint32_t timerSleepChannelVar;
    QlAllocator defaultAllocator;
};

// One module of a start table: its start, and its end for undoing a failed start-up.
struct QlModuleEntry {
    const char* name;
    QlStatus (*start)();
    void (*end)();
};

// Runs the starts of a table in order; when one fails, runs the ends of those already started
// in reverse order and returns its status. *index follows the module being started.
QlStatus QlRunModuleStarts(const QlModuleEntry* table, std::size_t count, std::uint32_t* index);

QlStatus QlCBaseInit();
QlStatus QlCCoreInit();

// The global-data table: slots of {index, reference count, destroy function, data}.
QlStatus QlStartGlobalDataServices(int* started);
QlStatus QlCreateGlobalData(std::uint32_t slot, void* (*init)(void* argument), void* argument,
                            void (*destroy)(void* data));
void* QlGetGlobalDataPtr(std::uint32_t slot);
std::uint32_t QlGlobalDataRefCount(std::uint32_t slot);

// The global record, or null before the first QlCBaseInit.
QlGlobalRecord* QlGlobals();

}  // namespace Quellin
