#include "platform/system/BackgroundTasks.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::system {

namespace {
using Entry = std::pair<BackgroundTaskIdentifier, std::function<void()>>;

struct Registry {
    std::mutex mutex;
    // In the order of the identifiers, which only grow: the storage is reused task after task.
    std::vector<Entry> running;
    BackgroundTaskIdentifier nextId = 1;
    bool refused = false;
};

Registry& TheRegistry()
{
    static Registry& registry = *new Registry();
    return registry;
}
}  // namespace

BackgroundTaskIdentifier BeginBackgroundTask(const std::string&, std::function<void()> expirationHandler)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.refused) {
        return kInvalidBackgroundTask;
    }
    const BackgroundTaskIdentifier task = registry.nextId++;
    registry.running.emplace_back(task, std::move(expirationHandler));
    return task;
}

void EndBackgroundTask(BackgroundTaskIdentifier task)
{
    std::function<void()> handler;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto found = std::lower_bound(registry.running.begin(), registry.running.end(), task,
                                            [](const Entry& entry, BackgroundTaskIdentifier id) { return entry.first < id; });
        if (found == registry.running.end() || found->first != task) {
            return;
        }
        handler = std::move(found->second);
        registry.running.erase(found);
    }
    // Destroyed outside the lock: it may hold the owner of another task.
}

void SetBackgroundTasksRefused(bool refused)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.refused = refused;
}

void ExpireBackgroundTasks()
{
    std::vector<std::function<void()>> handlers;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const auto& [task, handler] : registry.running) {
            handlers.push_back(handler);
        }
    }
    for (const std::function<void()>& handler : handlers) {
        if (handler) {
            handler();
        }
    }
}

std::size_t RunningBackgroundTaskCount()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.running.size();
}

}  // namespace platform::system
