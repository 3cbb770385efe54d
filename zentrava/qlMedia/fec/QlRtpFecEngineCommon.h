// What the FEC encoder and decoder engines do alike: their log, and the taking of a free coder
// object for a new handle.
#pragma once

#include <cstdint>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlLogFile.h"
#include "qlMedia/core/QlSync.h"
#include "qlMedia/fec/QlRtpFec.h"

namespace Quellin::fec {

struct EngineLog {
    QlLogMgr* manager;
    bool own;  // the engine's own manager, with a log-file listener
    QlLogListener file;
    QlLogSource source;
};

// Joins the configured log manager, or builds one of the engine's own whose file is named by
// fileFormat and the address of the configuration record; false when memory runs out.
bool OpenEngineLog(EngineLog* log, const QlRtpFecEngineConfig* config, const char* fileFormat, const char* sourceName,
                   const char* description);
void CloseEngineLog(EngineLog* log);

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
};

// Takes the first object not in use for the configuration (under its mutex) and returns its
// handle, or -1 when none is free. The caller holds the engine mutex.
template <class Object>
std::int64_t TakeCoderObject(Object* objects, std::uint16_t count, std::uint16_t uniqueId,
                             const QlRtpFecCoderConfig& config, void* applicationContext)
{
    for (std::uint16_t index = 0; index < count; ++index) {
        CoderObject& object = objects[index].coder;
        if (object.inUse != 0) {
            continue;
        }
        QlMutexLock(&object.mutex, nullptr);
        object.inUse = 1;
        object.uniqueId = uniqueId;
        object.reserved = config.reserved;
        object.mode = config.mode;
        object.releaseFecPackets = config.releaseFecPackets;
        object.releaseRtpPackets = config.releaseRtpPackets;
        object.externalCoder = config.externalCoder;
        object.applicationContext = applicationContext;
        QlMutexUnlock(&object.mutex, nullptr);
        return QlRtpFecMakeHandle(uniqueId, index);
    }
    return QL_RTPFEC_FAILED;
}

}  // namespace Quellin::fec
