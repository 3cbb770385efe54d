#include "platform/system/BackgroundTasks.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::system {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<BackgroundTaskIdentifier, std::function<void()>> running;
    BackgroundTaskIdentifier nextId = 1;
    bool refused = false;
};

Registry& TheRegistry()
{
    static Registry registry;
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
    registry.running.emplace(task, std::move(expirationHandler));
    return task;
}

void EndBackgroundTask(BackgroundTaskIdentifier task)
{
    std::function<void()> handler;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto found = registry.running.find(task);
        if (found == registry.running.end()) {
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
