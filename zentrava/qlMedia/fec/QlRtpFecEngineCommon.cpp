/*
 * Sets up and tears down the parts both FEC engines share: zeroed memory, the size check, the log
 * and two mutexes. NewEngine checks the configuration, allocates a zeroed record and passes it to
 * OpenEngine; DeleteEngine calls CloseEngine after the coder objects are gone and before it frees
 * the record.
 */
#include "qlMedia/fec/QlRtpFecEngineCommon.h"

#include <cstdio>
#include <cstring>

#include "qlMedia/core/QlMemory.h"

namespace Quellin::fec {

namespace {

bool OpenEngineLog(EngineLog* log, const QlRtpFecEngineConfig* config, const char* fileFormat, const char* sourceName,
                   const char* description)
{
    if (config->logManager != nullptr) {
        // The own flag is not written here; it stays false because the record came zeroed, so
        // CloseEngineLog leaves the caller's manager alone.
        log->manager = config->logManager;
    } else {
        void* memory = nullptr;
        if (QlMemoryAlloc(nullptr, sizeof(QlLogMgr), nullptr, &memory) != 0) {
            return false;
        }
        log->manager = static_cast<QlLogMgr*>(memory);
        log->own = true;
        QlLogConstruct(log->manager);
        QlLogSetGlobalMask(log->manager, config->logMask);
        char name[64];
        // A name longer than 63 characters is cut, not overrun.
        std::snprintf(name, sizeof name, fileFormat, static_cast<const void*>(config));
        // The file opens with the first line; with the mask the FEC objects pass, never.
        QlLogListenerConstructLogfileWithExtention(&log->file, log->manager, name, 1, 0, 1, nullptr);
    }
    QlLogSourceConstruct(log->manager, &log->source, sourceName, description);
    QlLogSourceSetMask(&log->source, config->logMask);
    return true;
}

void CloseEngineLog(EngineLog* log)
{
    // Source and listener go before the manager they were built on, and its memory is freed last.
    if (log->source != nullptr) {
        QlLogSourceDestruct(&log->source);
    }
    if (log->own) {
        QlLogListenerDestructLogfile(&log->file);
        QlLogDestruct(log->manager);
        QlMemoryFree(log->manager, nullptr);
        log->own = false;
    }
    log->manager = nullptr;
}

}  // namespace

void* AllocateZeroed(std::size_t size)
{
    void* memory = nullptr;
    if (QlMemoryAlloc(nullptr, size, nullptr, &memory) != 0) {
        return nullptr;
    }
    // DeleteEngine visits every object even after a partial build: if the second of four fails,
    // the last two reach destroyObject as zeros.
    std::memset(memory, 0, size);
    return memory;
}

bool ValidEngineConfig(const QlRtpFecEngineConfig* config)
{
    return config != nullptr && config->maxObjects != 0 && config->rtpTableSize != 0 && config->fecTableSize != 0;
}

bool OpenEngine(EngineBase* engine, const QlRtpFecEngineConfig* config, const char* fileFormat,
                const char* sourceName, const char* description)
{
    engine->maxObjects = config->maxObjects;
    engine->rtpTableSize = config->rtpTableSize;
    engine->fecTableSize = config->fecTableSize;
    // The log comes first as the only step checked for failure, so false leaves no mutex behind.
    if (!OpenEngineLog(&engine->log, config, fileFormat, sourceName, description)) {
        return false;
    }
    QlMutexConstruct(&engine->engineMutex, nullptr);
    QlMutexConstruct(&engine->releaseMutex, nullptr);
    return true;
}

void CloseEngine(EngineBase* engine)
{
    QlMutexDestruct(&engine->releaseMutex, nullptr);
    QlMutexDestruct(&engine->engineMutex, nullptr);
    CloseEngineLog(&engine->log);
}

}  // namespace Quellin::fec
