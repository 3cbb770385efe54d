// The portable core's status codes. 0 is success; a failure is the negative value
// 0x80000000 | library << 20 | module << 10 | (error & 0x3FF), so the low ten bits hold the error
// as a ten-bit two's-complement number (-1 is 0x3FF, -512 is 0x200).
#pragma once

#include <cstdint>

namespace Quellin {

using QlStatus = std::int32_t;

enum QlLibrary : std::int32_t {
    QL_LIB_CORE = 2,
    QL_LIB_BASE = 3,
};

// Modules of the core library (2); the timer queue belongs to the base library (3).
enum QlModule : std::int32_t {
    QL_MOD_TM = 2,
    QL_MOD_SEMAPHORE = 6,
    QL_MOD_MUTEX = 7,
    QL_MOD_THREAD = 8,
    QL_MOD_LOCK = 9,
    QL_MOD_MEMORY = 10,
    QL_MOD_OSMEM = 11,
    QL_MOD_SELECT = 13,
    QL_MOD_SOCKET = 14,
    QL_MOD_LOG_LISTENER = 16,
    QL_MOD_LOG = 20,
    QL_MOD_TIMER_QUEUE = 3,
};

enum QlError : std::int32_t {
    QL_ERR_GENERAL = -1,
    QL_ERR_RESOURCES = -2,
    QL_ERR_NOT_ALLOWED = -3,
    QL_ERR_NULL = -4,
    QL_ERR_RANGE = -5,
    QL_ERR_DESTROYED = -6,
    QL_ERR_NOT_FOUND = -8,
    QL_ERR_NOT_YET = -9,
    QL_ERR_DRIVER = -512,
    QL_ERR_REGISTERED = -513,
    QL_ERR_THREAD_DESTRUCTING = -516,
    QL_ERR_NO_THREAD_VAR = -517,
    QL_ERR_NOT_CORE_THREAD = -518,
    QL_ERR_APP_THREAD = -519,
};

constexpr QlStatus QlMakeStatus(std::int32_t library, std::int32_t module, std::int32_t error)
{
    if (error == 0) {
        return 0;
    }
    return static_cast<QlStatus>(0x80000000u | static_cast<std::uint32_t>(library) << 20 |
                                 static_cast<std::uint32_t>(module) << 10 |
                                 (static_cast<std::uint32_t>(error) & 0x3FFu));
}

constexpr QlStatus QlCoreStatus(std::int32_t module, std::int32_t error)
{
    return QlMakeStatus(QL_LIB_CORE, module, error);
}

}  // namespace Quellin
