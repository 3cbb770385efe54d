// The portable core's memory: regions over a table of drivers whose only driver is the system
// heap, and the default region "Default" that every user of the core allocates from. A block
// handed out by a region carries two 8-byte headers in front of the caller's bytes: the OS
// driver's size word, then the owning region.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlMedia/core/QlObjList.h"
#include "qlMedia/core/QlStatus.h"
#include "qlMedia/core/QlSync.h"

namespace Quellin {

struct QlLogMgr;
struct QlMemory;

// Called with the size of a refused allocation; 0 asks for another try.
using QlMemoryOutOfMemoryCB = QlStatus (*)(std::size_t size);

// The OS driver's counters.
struct QlOsMemInfo {
    std::uint64_t blocks;             // blocks in use
    std::uint64_t bytes;              // bytes requested
    std::uint64_t bytesWithOverhead;  // bytes taken from the heap
};

// The OS driver's private data, kept in its region.
struct QlOsMemData {
    QlLock lock;
    std::uint64_t overhead;  // per block: the size word
    QlOsMemInfo info;
};

struct QlMemoryDriver {
    QlStatus (*start)();
    void (*end)();
    QlStatus (*construct)(QlMemory* region);
    QlStatus (*destruct)(QlMemory* region);
    QlStatus (*alloc)(QlMemory* region, std::size_t size, void** block);
    QlStatus (*free)(QlMemory* region, void* block);
    QlStatus (*getInfo)(QlMemory* region, QlOsMemInfo* info);
};

struct QlMemory {
    std::int32_t driverIndex;  // -1 once destroyed
    char name[32];
    const QlMemoryDriver* driver;
    void* start;
    std::size_t size;
    std::uint32_t attribute;
    QlMemoryOutOfMemoryCB outOfMemory;
    std::uint32_t attribute2;
    QlObjListElement link;  // in the list of live regions
    QlOsMemData os;
};

// The default allocator: an object over the default region.
struct QlAllocator {
    void* context;
    std::uint64_t maxSize;
    void* (*alloc)(void* context, std::size_t size);
    void (*dealloc)(void* context, std::size_t size, void* pointer);
};

QlStatus QlMemoryConstruct(std::int32_t driverIndex, const char* name, void* start, std::size_t size,
                           std::uint32_t attribute, QlMemoryOutOfMemoryCB outOfMemory, std::uint32_t attribute2,
                           QlLogMgr* logMgr, QlMemory* region);
QlStatus QlMemoryDestruct(QlMemory* region, QlLogMgr* logMgr);
// From region, or from the default region when region is null; *pointer stays null on failure.
QlStatus QlMemoryAlloc(QlMemory* region, std::size_t size, QlLogMgr* logMgr, void** pointer);
QlStatus QlMemoryFree(void* pointer, QlLogMgr* logMgr);
// The default region, or null before the core is started.
QlMemory* QlMemoryDefault();

void* alloc_(void* context, std::size_t size);
void dealloc_(void* context, std::size_t size, void* pointer);

QlStatus QlOsMemConstruct(QlMemory* region);
QlStatus QlOsMemDestruct(QlMemory* region);
QlStatus QlOsMemAlloc(QlMemory* region, std::size_t size, void** block);
QlStatus QlOsMemFree(QlMemory* region, void* block);
QlStatus QlOsMemGetInfo(QlMemory* region, QlOsMemInfo* info);

// Start and end of the memory module (the core's start-up calls them).
QlStatus QlMemoryInit();
QlStatus QlMemoryEnd();

}  // namespace Quellin
