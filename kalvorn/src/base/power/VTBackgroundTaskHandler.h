// Holds at most one platform background task. Always held by a shared pointer:
// the task's expiration handler refers to it weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system/BackgroundTasks.h"

namespace vantorkit {

class VTBackgroundTaskHandler : public std::enable_shared_from_this<VTBackgroundTaskHandler> {
public:
    using TaskId = platform::system::BackgroundTaskIdentifier;
    // Called with the task's identifier after the platform took the background time away.
    using ExpirationBlock = std::function<void(TaskId)>;

    static std::shared_ptr<VTBackgroundTaskHandler> init();
    ~VTBackgroundTaskHandler();
    VTBackgroundTaskHandler(const VTBackgroundTaskHandler&) = delete;
    VTBackgroundTaskHandler& operator=(const VTBackgroundTaskHandler&) = delete;

    // Refused with a log line while a task is held.
    void startTaskWithName(const std::string& name, ExpirationBlock andExpirationBlock);
    void startTaskWithName(const std::string& name);
    void end();
    bool pending();

    TaskId taskId();
    std::string taskName();
    // Seconds since the task began.
    std::int64_t heldSeconds();

    // "m:ss" of a duration in seconds.
    static std::string FormatHeldTime(std::int64_t seconds);

private:
    VTBackgroundTaskHandler() = default;
    void expirationHandler();
    std::string TaskLine(const char* part);

    std::recursive_mutex m_Monitor;
    TaskId m_TaskId = platform::system::kInvalidBackgroundTask;
    std::string m_sTaskName;
    std::chrono::steady_clock::time_point m_StartDate;
    ExpirationBlock m_ExpirationBlock;
};

}  // namespace vantorkit
