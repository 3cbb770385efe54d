// The application's background tasks. Linux suspends nothing, so a task is only
// counted; the host (or a test) can refuse new tasks and can take the background
// time away, which runs the expiration handlers of the running tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::system {

using BackgroundTaskIdentifier = std::uint64_t;
// What BeginBackgroundTask answers when it refuses.
constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

// Any thread. The expiration handler runs when the background time is taken away, on
// that caller's thread; it is expected to end its task.
BackgroundTaskIdentifier BeginBackgroundTask(const std::string& name, std::function<void()> expirationHandler);
void EndBackgroundTask(BackgroundTaskIdentifier task);

// Host side.
void SetBackgroundTasksRefused(bool refused);
// Runs the expiration handler of every running task, outside the registry's lock.
void ExpireBackgroundTasks();
std::size_t RunningBackgroundTaskCount();

}  // namespace platform::system
