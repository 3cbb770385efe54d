/*
 * Hands out memory blocks from regions, each served by a driver from a table, and counts what is
 * in use. QlMemoryInit builds the locks, starts the drivers and constructs the default region;
 * QlMemoryEnd takes them down, so work on regions belongs between the two. QlMemoryAlloc passes a
 * request to the region's driver and stores the region's address in front of the block, which lets
 * QlMemoryFree find the region from the pointer alone. The region list, the callback and the
 * driver statuses are shared through the process globals, and a driverIndex of -1 marks a region
 * that is not usable.
 */
#include "qlMedia/core/QlMemory.h"

#include <cstring>
#include <limits>

#include "qlMedia/core/QlAdapter.h"
#include "qlMedia/core/QlCore.h"
#include "qlMedia/core/QlLog.h"

namespace Quellin {

namespace {

// Each of the two layers puts one header in front of its block. For 100 bytes QlMemoryAlloc asks
// the driver for 108, and the driver asks QlAdMalloc for 116: size word at offset 0, region
// address at 8, the caller's bytes from 16.
constexpr std::size_t kHeader = 8;

QlStatus MemoryStatus(std::int32_t error)
{
    return QlCoreStatus(QL_MOD_MEMORY, error);
}

QlStatus OsStart()
{
    return 0;
}

void OsEnd() {}

// A region's driverIndex is the row number here, so the order of the rows matters; row 0 serves
// the default region.
const QlMemoryDriver kDrivers[] = {
    {&OsStart, &OsEnd, &QlOsMemConstruct, &QlOsMemDestruct, &QlOsMemAlloc, &QlOsMemFree, &QlOsMemGetInfo},
};
constexpr std::int32_t kDriverCount = static_cast<std::int32_t>(sizeof kDrivers / sizeof kDrivers[0]);

QlMemoryState& State()
{
    return QlGlobals()->memory;
}

// The out-of-memory callback of the default region: the process-wide callback, when one is set.
QlStatus QlMemoryDefaultMemCB(std::size_t size)
{
    QlMemoryState& state = State();
    // The lock stays held while the callback runs, so threads that run out of memory together go
    // through it one after another.
    QlLockGet(&state.callbackLock, nullptr);
    const QlMemoryOutOfMemoryCB callback = state.outOfMemory;
    const QlStatus status = callback != nullptr ? callback(size) : MemoryStatus(QL_ERR_RESOURCES);
    QlLockRelease(&state.callbackLock, nullptr);
    return status;
}

// The driver of a live region, or the status that refuses it.
QlStatus UsableDriver(const QlMemory* region)
{
    // The sign is tested first because the index is used as a subscript right after.
    if (region->driverIndex < 0) {
        return MemoryStatus(QL_ERR_DESTROYED);
    }
    if (region->driverIndex >= kDriverCount || State().driverStatus[region->driverIndex] != 0) {
        return MemoryStatus(QL_ERR_DRIVER);
    }
    return 0;
}

}  // namespace

QlStatus QlOsMemConstruct(QlMemory* region)
{
    region->os.overhead = kHeader;
    region->os.info = QlOsMemInfo{};
    return QlLockConstruct(&region->os.lock, nullptr) == 0 ? 0 : QlCoreStatus(QL_MOD_OSMEM, QL_ERR_GENERAL);
}

QlStatus QlOsMemDestruct(QlMemory* region)
{
    return QlLockDestruct(&region->os.lock, nullptr) == 0 ? 0 : QlCoreStatus(QL_MOD_OSMEM, QL_ERR_GENERAL);
}

QlStatus QlOsMemAlloc(QlMemory* region, std::size_t size, void** block)
{
    // Without this test a size of the maximum minus 3 would wrap to a request of 4 bytes.
    if (size > std::numeric_limits<std::size_t>::max() - kHeader) {
        return QlCoreStatus(QL_MOD_OSMEM, QL_ERR_RANGE);
    }
    auto* raw = static_cast<unsigned char*>(QlAdMalloc(size + kHeader));
    if (raw == nullptr) {
        return QlCoreStatus(QL_MOD_OSMEM, QL_ERR_RESOURCES);
    }
    // QlOsMemFree gets no size, so the block carries the amount to take off the counters again.
    const std::uint64_t sizeWord = size;
    std::memcpy(raw, &sizeWord, sizeof sizeWord);
    QlLockGet(&region->os.lock, nullptr);
    ++region->os.info.blocks;
    region->os.info.bytes += size;
    region->os.info.bytesWithOverhead += size + kHeader;
    QlLockRelease(&region->os.lock, nullptr);
    *block = raw + kHeader;
    return 0;
}

QlStatus QlOsMemFree(QlMemory* region, void* block)
{
    unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
    std::uint64_t size = 0;
    // Read before the release, since the header lies inside the memory being given back.
    std::memcpy(&size, raw, sizeof size);
    QlAdFree(raw);
    QlLockGet(&region->os.lock, nullptr);
    --region->os.info.blocks;
    region->os.info.bytes -= size;
    region->os.info.bytesWithOverhead -= size + kHeader;
    QlLockRelease(&region->os.lock, nullptr);
    return 0;
}

QlStatus QlOsMemGetInfo(QlMemory* region, QlOsMemInfo* info)
{
    if (region == nullptr || info == nullptr) {
        return QlCoreStatus(QL_MOD_OSMEM, QL_ERR_NULL);
    }
    QlLockGet(&region->os.lock, nullptr);
    *info = region->os.info;
    QlLockRelease(&region->os.lock, nullptr);
    return 0;
}

// The region is filled in before the driver's construct sees it, and listed only once that has
// succeeded. The struct is wiped on the way, so a region still in use must not be passed in again.
QlStatus QlMemoryConstruct(std::int32_t driverIndex, const char* name, void* start, std::size_t size,
                           std::uint32_t attribute, QlMemoryOutOfMemoryCB outOfMemory, std::uint32_t attribute2,
                           QlLogMgr* logMgr, QlMemory* region)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MEMORY);
    QL_LOG_ENTER(source, "QlMemoryConstruct(region=0x%p)", static_cast<void*>(region));
    if (region == nullptr) {
        QL_LOG_ERROR(source, "QlMemoryConstruct: NULL param(s)");
        return MemoryStatus(QL_ERR_NULL);
    }
    QlMemoryState& state = State();
    // Checked against the drivers started so far, not the size of the table, so a driver whose
    // turn has not come is refused as out of range.
    if (driverIndex < 0 || driverIndex >= static_cast<std::int32_t>(state.startedDrivers)) {
        QL_LOG_ERROR(source, "QlMemoryConstruct: Range");
        return MemoryStatus(QL_ERR_RANGE);
    }
    if (state.driverStatus[driverIndex] != 0) {
        QL_LOG_ERROR(source, "QlMemoryConstruct: Status(%d)", state.driverStatus[driverIndex]);
        return MemoryStatus(QL_ERR_DRIVER);
    }
    std::memset(region, 0, sizeof *region);
    region->driverIndex = driverIndex;
    if (name != nullptr) {
        std::strncpy(region->name, name, sizeof region->name - 1);
    }
    region->driver = &kDrivers[driverIndex];
    region->start = start;
    region->size = size;
    region->attribute = attribute;
    region->outOfMemory = outOfMemory;
    region->attribute2 = attribute2;
    const QlStatus status = region->driver->construct(region);
    if (status != 0) {
        QL_LOG_ERROR(source, "QlMemoryConstruct: driver construct");
        // The index was set before the driver ran; without this reset the failed region would pass
        // for a live one.
        region->driverIndex = -1;
        return status;
    }
    QlLockGet(&state.regionListLock, nullptr);
    QlObjListInsertBefore(&state.regions, nullptr, region);
    QlLockRelease(&state.regionListLock, nullptr);
    QL_LOG_LEAVE(source, "QlMemoryConstruct(region=%p)", static_cast<void*>(region));
    return 0;
}

QlStatus QlMemoryDestruct(QlMemory* region, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MEMORY);
    QL_LOG_ENTER(source, "QlMemoryDestruct(region=%p)", static_cast<void*>(region));
    if (region == nullptr) {
        QL_LOG_ERROR(source, "QlMemoryDestruct: NULL param(s)");
        return MemoryStatus(QL_ERR_NULL);
    }
    const QlStatus usable = UsableDriver(region);
    if (usable != 0) {
        if (usable == MemoryStatus(QL_ERR_DESTROYED)) {
            QL_LOG_ERROR(source, "QlMemoryDestruct: Destructed");
        } else {
            QL_LOG_ERROR(source, "QlMemoryDestruct: Status(%d)", usable);
        }
        return usable;
    }
    QlMemoryState& state = State();
    QlLockGet(&state.regionListLock, nullptr);
    // The region is unlisted and marked as destructed before the driver takes it down. If the
    // driver fails, the saved index and the list entry are put back, so the region stays usable
    // and the destruct can be repeated.
    const std::int32_t driverIndex = region->driverIndex;
    QlObjListRemoveItem(&state.regions, region);
    region->driverIndex = -1;
    const QlStatus status = region->driver->destruct(region);
    if (status != 0) {
        region->driverIndex = driverIndex;
        QlObjListInsertBefore(&state.regions, nullptr, region);
        QL_LOG_ERROR(source, "QlMemoryDestruct: driver destruct");
    }
    QlLockRelease(&state.regionListLock, nullptr);
    QL_LOG_LEAVE(source, "QlMemoryDestruct(region=%p)", static_cast<void*>(region));
    return status;
}

QlStatus QlMemoryAlloc(QlMemory* region, std::size_t size, QlLogMgr* logMgr, void** pointer)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MEMORY);
    QL_LOG_ENTER(source, "QlMemoryAlloc(size=%d)", static_cast<int>(size));
    if (pointer == nullptr) {
        QL_LOG_ERROR(source, "QlMemoryAlloc: NULL param(s)");
        return MemoryStatus(QL_ERR_NULL);
    }
    *pointer = nullptr;
    // Null stands for the default region; the call is refused when there is none.
    if (region == nullptr) {
        region = QlMemoryDefault();
        if (region == nullptr) {
            return MemoryStatus(QL_ERR_DRIVER);
        }
    }
    const QlStatus usable = UsableDriver(region);
    if (usable != 0) {
        if (usable == MemoryStatus(QL_ERR_DESTROYED)) {
            QL_LOG_ERROR(source, "QlMemoryAlloc: Destructed");
        } else {
            QL_LOG_ERROR(source, "QlMemoryAlloc: Status(%d)", usable);
        }
        return usable;
    }
    // Room for both headers, so that neither this size nor the driver's can wrap.
    if (size > std::numeric_limits<std::size_t>::max() - 2 * kHeader) {
        return MemoryStatus(QL_ERR_RANGE);
    }
    void* block = nullptr;
    QlStatus status = region->driver->alloc(region, size + kHeader, &block);
    // Only the driver's out-of-memory status is retried. Each 0 from the callback brings another
    // attempt, with no limit on the rounds, so a callback that can release nothing more has to
    // return nonzero.
    while (status == QlCoreStatus(QL_MOD_OSMEM, QL_ERR_RESOURCES) && region->outOfMemory != nullptr &&
           region->outOfMemory(size + kHeader) == 0) {
        status = region->driver->alloc(region, size + kHeader, &block);
    }
    if (status != 0) {
        QL_LOG_ERROR(source, "QlMemoryAlloc: driver alloc");
        return status;
    }
    // Only the address is stored, so the region must not move while blocks from it are in use.
    std::memcpy(block, &region, sizeof region);
    *pointer = static_cast<unsigned char*>(block) + kHeader;
    QL_LOG_INFO(source, "QlMemoryAlloc(block allocated=%p)", *pointer);
    QL_LOG_LEAVE(source, "QlMemoryAlloc(size=%d)", static_cast<int>(size));
    return 0;
}

QlStatus QlMemoryFree(void* pointer, QlLogMgr* logMgr)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_MEMORY);
    QL_LOG_ENTER(source, "QlMemoryFree(address=%p)", pointer);
    if (pointer == nullptr) {
        QL_LOG_ERROR(source, "QlMemoryFree: NULL param(s)");
        return MemoryStatus(QL_ERR_NULL);
    }
    // The pointer must come from QlMemoryAlloc, as the bytes in front of it are taken for the
    // region's address.
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    QlMemory* region = nullptr;
    std::memcpy(&region, block, sizeof region);
    // A block of a destructed region is not passed to the driver; the caller gets the status
    // instead. The region struct is read here, so it has to be there still.
    QlStatus status = UsableDriver(region);
    if (status != 0) {
        if (status == MemoryStatus(QL_ERR_DESTROYED)) {
            QL_LOG_ERROR(source, "QlMemoryFree: Destructed");
        } else {
            QL_LOG_ERROR(source, "QlMemoryFree: Status(%d)", status);
        }
    } else {
        status = region->driver->free(region, block);
    }
    QL_LOG_LEAVE(source, "QlMemoryFree(address=%p; status=%d)", pointer, status);
    return status;
}

QlMemory* QlMemoryDefault()
{
    QlGlobalRecord* globals = QlGlobals();
    return globals != nullptr && globals->memory.defaultRegion.driverIndex >= 0 ? &globals->memory.defaultRegion
                                                                                : nullptr;
}

// Takes from the default region and turns any failure into null, dropping the status.
void* alloc_(void*, std::size_t size)
{
    void* pointer = nullptr;
    return QlMemoryAlloc(nullptr, size, nullptr, &pointer) == 0 ? pointer : nullptr;
}

// The size is not needed, as the block's headers hold it and the region. Null is filtered out here
// because QlMemoryFree treats it as an error.
void dealloc_(void*, std::size_t, void* pointer)
{
    if (pointer != nullptr) {
        QlMemoryFree(pointer, nullptr);
    }
}

QlStatus QlMemoryInit()
{
    QlMemoryState& state = State();
    QlStatus status = QlLockConstruct(&state.callbackLock, nullptr);
    if (status != 0) {
        return status;
    }
    status = QlLockConstruct(&state.regionListLock, nullptr);
    if (status != 0) {
        QlLockDestruct(&state.callbackLock, nullptr);
        return status;
    }
    QlObjListConstruct(&state.defaultRegion, &state.defaultRegion.link, &state.regions);
    state.outOfMemory = nullptr;
    state.driverStatus[0] = kDrivers[0].start();
    // Needed before the default region is constructed: with 0 started drivers, QlMemoryConstruct
    // would refuse index 0.
    state.startedDrivers = 1;
    state.defaultRegion.driverIndex = -1;
    status = state.driverStatus[0];
    if (status == 0) {
        status = QlMemoryConstruct(0, "Default", nullptr, 0, 0, &QlMemoryDefaultMemCB, 0, nullptr,
                                   &state.defaultRegion);
    }
    // A failed start here does not fail the whole call; the status is kept, and QlMemoryConstruct
    // refuses regions on that driver. With one row in the table the loop does not run.
    for (std::int32_t driver = 1; status == 0 && driver < kDriverCount; ++driver) {
        state.driverStatus[driver] = kDrivers[driver].start();
        ++state.startedDrivers;
    }
    if (status != 0) {
        kDrivers[0].end();
        state.startedDrivers = 0;
        QlLockDestruct(&state.regionListLock, nullptr);
        QlLockDestruct(&state.callbackLock, nullptr);
    }
    return status;
}

QlStatus QlMemoryEnd()
{
    QlMemoryState& state = State();
    for (std::int32_t driver = kDriverCount - 1; driver > 0; --driver) {
        kDrivers[driver].end();
    }
    // Comes before the end of driver 0, because destructing the region still goes through that
    // driver.
    QlMemoryDestruct(&state.defaultRegion, nullptr);
    kDrivers[0].end();
    state.startedDrivers = 0;
    // The default region has left the list by now, unless its driver failed and it was put back. A
    // nonzero count therefore means some region was not destructed; the locks go regardless, and
    // the caller gets the error.
    const bool regionsAlive = QlObjListSize(&state.regions) != 0;
    QlLockDestruct(&state.regionListLock, nullptr);
    QlLockDestruct(&state.callbackLock, nullptr);
    return regionsAlive ? MemoryStatus(QL_ERR_GENERAL) : 0;
}

}  // namespace Quellin
