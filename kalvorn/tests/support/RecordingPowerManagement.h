// A power management for tests: counts out identifiers from 1 and records, under
// a lock, every requirement and background task taken and given back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/PowerManagement.h"

namespace vantorkit::test {

// Taking and giving back go to separate lists: an entry stays in Requirements() or Tasks() after
// its identifier has been handed back. Every method that touches the lists holds m_Mutex.
class CRecordingPowerManagement : public CPowerManagement {
public:
    PowerRequirementId AddNetworkPowerRequirement(std::int32_t, const std::string& reason) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requirements.push_back(reason);
        // Requirements and tasks draw on the same counter. A requirement, a task and another
        // requirement get 1, 2 and 3, so an identifier is not a position in either list.
        return ++m_ulLastId;
    }
    // The identifier is recorded as given, without a lookup, so an unknown or repeated one shows
    // up in the list for a test to notice.
    void RemoveNetworkPowerRequirement(PowerRequirementId requirement) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_RemovedRequirements.push_back(requirement);
    }
    CPowerRequirementUsageData GetPowerRequirementUsageData() override { return {}; }
    void ResetPowerRequirementUsageData() override {}
    BackgroundTaskId StartBackgroundTask(const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Tasks.push_back(name);
        return ++m_ulLastId;
    }
    void EndBackgroundTask(BackgroundTaskId task) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_EndedTasks.push_back(task);
    }
    CBackgroundTaskUsageData GetAndResetBackgroundTaskUsageData() override { return {}; }

    std::vector<std::string> Requirements() const { return Copy(m_Requirements); }
    std::vector<PowerRequirementId> RemovedRequirements() const { return Copy(m_RemovedRequirements); }
    std::vector<std::string> Tasks() const { return Copy(m_Tasks); }
    std::vector<BackgroundTaskId> EndedTasks() const { return Copy(m_EndedTasks); }

private:
    // Takes the member by reference so that the copying happens under the lock; the returned value
    // is complete before the lock is released.
    template <class T>
    T Copy(const T& values) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return values;
    }

    mutable std::mutex m_Mutex;
    std::uint64_t m_ulLastId = 0;
    std::vector<std::string> m_Requirements;
    std::vector<PowerRequirementId> m_RemovedRequirements;
    std::vector<std::string> m_Tasks;
    std::vector<BackgroundTaskId> m_EndedTasks;
};

}  // namespace vantorkit::test
