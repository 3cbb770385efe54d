// The platform power management: named background tasks, recorded while they run
// and counted for the operating measurements. Network power requirements are not
// needed on this platform. Must be owned by a shared pointer.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/PowerManagement.h"
#include "base/SyncLock.h"

namespace vantorkit {

class VTBackgroundTaskHandler;

class VTPowerManagement : public CPowerManagement {
public:
    VTPowerManagement();
    // Ends the tasks still running.
    ~VTPowerManagement() override;

    PowerRequirementId AddNetworkPowerRequirement(std::int32_t kind, const std::string& reason) override;
    void RemoveNetworkPowerRequirement(PowerRequirementId requirement) override;
    CPowerRequirementUsageData GetPowerRequirementUsageData() override;
    void ResetPowerRequirementUsageData() override;

    // The platform's invalid identifier when it refuses; a refused task is not recorded.
    BackgroundTaskId StartBackgroundTask(const std::string& name) override;
    void EndBackgroundTask(BackgroundTaskId task) override;
    bool IsBackgroundTaskRunning(BackgroundTaskId task) override;
    // Active tasks, and the tasks started and ended since the last call.
    CBackgroundTaskUsageData GetAndResetBackgroundTaskUsageData() override;

    void LogExistingTasks();

private:
    void OnTaskExpired(BackgroundTaskId task);

    CSyncLock m_Lock;
    using TaskEntry = std::pair<BackgroundTaskId, std::shared_ptr<VTBackgroundTaskHandler>>;
    using TaskList = std::vector<TaskEntry>;
    // The first entry not before the task.
    TaskList::iterator LowerBound(BackgroundTaskId task);
    // The running task's entry, or the end.
    TaskList::iterator FindTask(BackgroundTaskId task);

    // In the order of the identifiers; the storage is reused task after task.
    TaskList m_Tasks;
    std::uint32_t m_unStarted = 0;
    std::uint32_t m_unEnded = 0;
};

}  // namespace vantorkit
