// What the FEC encoder and decoder engines do alike: their log, mutexes and sizes, the handing
// back of one packet, and the life of a coder object from its handle to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlLogFile.h"
#include "qlMedia/core/QlMemory.h"
#include "qlMedia/core/QlSync.h"
#include "qlMedia/fec/QlRtpFec.h"
#include "qlMedia/fec/QlRtpFecPacket.h"

namespace Quellin::fec {

struct EngineLog {
    QlLogMgr* manager;
    bool own;  // the engine's own manager, with a log-file listener
    QlLogListener file;
    QlLogSource source;
};

// The head of both engine records.
struct EngineBase {
    std::uint16_t maxObjects;
    std::uint16_t rtpTableSize;
    std::uint16_t fecTableSize;
    std::uint16_t uniqueIdCounter;
    EngineLog log;
    QlMutex engineMutex;
    QlMutex releaseMutex;
    // What one release call hands back.
    std::uint8_t* releaseFec[kQlFecMaxFecPerBlock];
    QlRtpFecPacketAppHandle releaseFecHandles[kQlFecMaxFecPerBlock];
    std::uint8_t* releaseRtp[kQlFecMaxMediaPerBlock];
    QlRtpFecPacketAppHandle releaseRtpHandles[kQlFecMaxMediaPerBlock];
};

// Zeroed memory, or null when it runs out.
void* AllocateZeroed(std::size_t size);

// Whether a configuration names a number of objects and both table sizes.
bool ValidEngineConfig(const QlRtpFecEngineConfig* config);

// Takes the sizes of config, opens the log (the configured log manager, or one of the engine's
// own whose file is named by fileFormat and the address of config) and builds the engine and
// release mutexes; false, with nothing built, when memory runs out.
bool OpenEngine(EngineBase* engine, const QlRtpFecEngineConfig* config, const char* fileFormat,
                const char* sourceName, const char* description);
// Destroys what OpenEngine built.
void CloseEngine(EngineBase* engine);

// The first half of an engine's allocation: refuses a second engine (-10) and a configuration
// without sizes (-3), then allocates the zeroed record and opens it (-2 when memory runs out).
template <class Engine>
int NewEngine(const Engine* current, const QlRtpFecEngineConfig* config, const char* fileFormat,
              const char* sourceName, const char* description, Engine** out)
{
    if (current != nullptr) {
        return QL_RTPFEC_ALLOCATED;
    }
    if (!ValidEngineConfig(config)) {
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    auto* engine = static_cast<Engine*>(AllocateZeroed(sizeof(Engine)));
    if (engine == nullptr) {
        return QL_RTPFEC_NO_MEMORY;
    }
    if (!OpenEngine(engine, config, fileFormat, sourceName, description)) {
        QlMemoryFree(engine, nullptr);
        return QL_RTPFEC_NO_MEMORY;
    }
    *out = engine;
    return 0;
}

// The second half: makes engine the current one and, under its mutex, builds each of its objects
// with buildObject(object, rtpTableSize, fecTableSize) and the coding tables with initCoding. A
// failure frees the engine (freeEngine) and leaves none: -2.
template <class Engine, class BuildObject>
int BuildEngineObjects(Engine*& current, Engine* engine, BuildObject buildObject, void (*initCoding)(),
                       void (*freeEngine)(Engine*))
{
    current = engine;
    if (QlMutexLock(&engine->engineMutex, nullptr) != 0) {
        current = nullptr;
        freeEngine(engine);
        return QL_RTPFEC_FAILED;
    }
    using Object = std::remove_pointer_t<decltype(engine->objects)>;
    engine->objects = static_cast<Object*>(AllocateZeroed(sizeof(Object) * engine->maxObjects));
    bool ok = engine->objects != nullptr;
    for (std::uint16_t index = 0; ok && index < engine->maxObjects; ++index) {
        ok = buildObject(&engine->objects[index], engine->rtpTableSize, engine->fecTableSize);
    }
    engine->uniqueIdCounter = 0;
    initCoding();
    QlMutexUnlock(&engine->engineMutex, nullptr);
    if (!ok) {
        current = nullptr;
        freeEngine(engine);
        return QL_RTPFEC_NO_MEMORY;
    }
    return 0;
}

// Destroys each object of the engine (destroyObject), closes it and frees its memory.
template <class Engine, class Object>
void DeleteEngine(Engine* engine, void (*destroyObject)(Object*))
{
    if (engine->objects != nullptr) {
        for (std::uint16_t index = 0; index < engine->maxObjects; ++index) {
            destroyObject(&engine->objects[index]);
        }
        QlMemoryFree(engine->objects, nullptr);
    }
    CloseEngine(engine);
    QlMemoryFree(engine, nullptr);
}

// Ends the engine *current names: -8 without one.
template <class Engine>
int DeallocEngine(Engine*& current, void (*freeEngine)(Engine*))
{
    if (current == nullptr) {
        return QL_RTPFEC_NOT_THERE;
    }
    Engine* engine = current;
    current = nullptr;
    freeEngine(engine);
    return 0;
}

inline void ReleaseOne(QlRtpFecReleaseCB callback, void* context, std::uint8_t* buffer,
                       QlRtpFecPacketAppHandle handle)
{
    if (callback != nullptr) {
        callback(context, 1, &buffer, &handle);
    }
}

// The head of every coder object of both engines.
struct CoderObject {
    std::uint32_t inUse;
    std::uint16_t uniqueId;
    std::uint32_t reserved;
    std::uint32_t mode;  // onTheFlyXor or autoReleaseFullBlock
    QlRtpFecReleaseCB releaseFecPackets;
    QlRtpFecReleaseCB releaseRtpPackets;
    QlRtpFecExternalCoder externalCoder;
    void* applicationContext;
    QlMutex mutex;
    std::uint32_t mutexesBuilt;  // the object's mutexes exist
};

// Under the engine mutex, gives the next unique id to the first object not in use and copies
// the configuration into it; its handle, or -1 when the configuration lacks a release callback,
// has reserved 1 or mode refusedMode, or when no object is free (logging noObjectText).
template <class Object>
std::int64_t ConstructCoder(EngineBase* engine, Object* objects, const QlRtpFecCoderConfig* config,
                            std::uint32_t refusedMode, void* applicationContext, const char* noObjectText)
{
    QlMutexLock(&engine->engineMutex, nullptr);
    const std::uint16_t uniqueId = ++engine->uniqueIdCounter;
    if (config == nullptr || config->releaseFecPackets == nullptr || config->releaseRtpPackets == nullptr ||
        config->reserved == 1 || config->mode == refusedMode) {
        QlMutexUnlock(&engine->engineMutex, nullptr);
        return QL_RTPFEC_FAILED;
    }
    for (std::uint16_t index = 0; index < engine->maxObjects; ++index) {
        CoderObject& object = objects[index].coder;
        if (object.inUse != 0) {
            continue;
        }
        QlMutexLock(&object.mutex, nullptr);
        object.inUse = 1;
        object.uniqueId = uniqueId;
        object.reserved = config->reserved;
        object.mode = config->mode;
        object.releaseFecPackets = config->releaseFecPackets;
        object.releaseRtpPackets = config->releaseRtpPackets;
        object.externalCoder = config->externalCoder;
        object.applicationContext = applicationContext;
        QlMutexUnlock(&object.mutex, nullptr);
        QlMutexUnlock(&engine->engineMutex, nullptr);
        return QlRtpFecMakeHandle(uniqueId, index);
    }
    QL_LOG_ERROR(&engine->log.source, "%s", noObjectText);
    QlMutexUnlock(&engine->engineMutex, nullptr);
    return QL_RTPFEC_FAILED;
}

// The object a handle names, with its mutex held; null (no mutex held) and *result set when the
// handle is refused. With an operation name (the decoder gives one), each refusal is logged.
template <class Object>
Object* LockCoder(EngineBase* engine, Object* objects, std::uint32_t handle, const char* operation, int* result)
{
    if (engine == nullptr) {
        *result = QL_RTPFEC_NOT_THERE;
        return nullptr;
    }
    auto refuse = [&](const char* format) -> Object* {
        if (operation != nullptr) {
            QL_LOG_ERROR(&engine->log.source, format, operation, static_cast<int>(handle));
        }
        *result = QL_RTPFEC_BAD_HANDLE;
        return nullptr;
    };
    const std::uint32_t index = handle & 0xFFFFu;
    if (index >= engine->maxObjects) {
        return refuse("%s decoder Handle %d not valid");
    }
    Object* object = &objects[index];
    CoderObject& coder = object->coder;
    if (coder.mutexesBuilt == 0) {
        return refuse("%s decoder Handle %d not allocated");
    }
    QlMutexLock(&coder.mutex, nullptr);
    if (coder.inUse == 0) {
        QlMutexUnlock(&coder.mutex, nullptr);
        return refuse("%s decoder Handle %d not initialized");
    }
    if (coder.uniqueId != (handle >> 16)) {
        QlMutexUnlock(&coder.mutex, nullptr);
        return refuse("%s: unique id of FEC decoder with handle %d is not correct");
    }
    return object;
}

// How a destruction reports a refused handle (each text takes the handle).
struct DestructRefusals {
    const char* notValid;     // the index is out of range: -3
    const char* notInUse;     // -8
    const char* wrongId;      // the unique id differs: wrongIdResult
    int wrongIdResult;
};

// Ends the object a handle names: under the engine and object mutexes, releaseAll(object) hands
// back what it holds and the object is marked not in use.
template <class Object, class ReleaseAll>
int DestructCoder(EngineBase* engine, Object* objects, std::uint32_t handle, const DestructRefusals& refusals,
                  ReleaseAll releaseAll)
{
    if (engine == nullptr) {
        return QL_RTPFEC_NOT_THERE;
    }
    QlLogSource* log = &engine->log.source;
    const std::uint32_t index = handle & 0xFFFFu;
    if (index >= engine->maxObjects) {
        QL_LOG_ERROR(log, refusals.notValid, static_cast<int>(handle));
        return QL_RTPFEC_BAD_ARGUMENT;
    }
    QlMutexLock(&engine->engineMutex, nullptr);
    Object* object = &objects[index];
    int result = 0;
    if (object->coder.inUse == 0) {
        QL_LOG_ERROR(log, refusals.notInUse, static_cast<int>(handle));
        result = QL_RTPFEC_NOT_THERE;
    } else if (object->coder.uniqueId != (handle >> 16)) {
        QL_LOG_ERROR(log, refusals.wrongId, static_cast<int>(handle));
        result = refusals.wrongIdResult;
    } else {
        QlMutexLock(&object->coder.mutex, nullptr);
        releaseAll(object);
        object->coder.inUse = 0;
        QlMutexUnlock(&object->coder.mutex, nullptr);
    }
    QlMutexUnlock(&engine->engineMutex, nullptr);
    return result;
}

}  // namespace Quellin::fec
