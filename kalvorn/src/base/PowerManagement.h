// Base of the platform power management: network power requirements and background
// tasks, with a lock object that ends its task when the last holder lets go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantorkit {

using PowerRequirementId = std::uint64_t;
using BackgroundTaskId = std::uint64_t;

// Callers store it while they hold no requirement and remove only other identifiers.
constexpr PowerRequirementId kInvalidPowerRequirementId = 0;
// What the platform answers when it refuses a background task.
constexpr BackgroundTaskId kInvalidBackgroundTaskId = 0;

struct CPowerRequirementUsageData {
    std::uint64_t m_ulFirst = 0;
    std::uint64_t m_ulSecond = 0;
    std::uint64_t m_ulThird = 0;
};

struct CBackgroundTaskUsageData {
    std::uint32_t m_unActive = 0;
    std::uint32_t m_unStarted = 0;
    std::uint32_t m_unEnded = 0;
};

class CBackgroundTaskAutoLock;

class CPowerManagement : public std::enable_shared_from_this<CPowerManagement> {
public:
    CPowerManagement();
    virtual ~CPowerManagement();
    CPowerManagement(const CPowerManagement&) = delete;
    CPowerManagement& operator=(const CPowerManagement&) = delete;

    // Callers pass kind 0 and their own method name as the reason.
    virtual PowerRequirementId AddNetworkPowerRequirement(std::int32_t kind, const std::string& reason) = 0;
    virtual void RemoveNetworkPowerRequirement(PowerRequirementId requirement) = 0;
    virtual CPowerRequirementUsageData GetPowerRequirementUsageData() = 0;
    virtual void ResetPowerRequirementUsageData() = 0;
    virtual BackgroundTaskId StartBackgroundTask(const std::string& name) = 0;
    virtual void EndBackgroundTask(BackgroundTaskId task) = 0;
    // False once the task ended or expired; a platform that cannot tell answers true.
    virtual bool IsBackgroundTaskRunning(BackgroundTaskId task);
    virtual CBackgroundTaskUsageData GetAndResetBackgroundTaskUsageData() = 0;

    // Gives back the requirement and ends the task when held, leaving both identifiers invalid.
    void Release(PowerRequirementId& requirement, BackgroundTaskId& task);

    // A started background task held by the returned lock; empty when the platform refuses.
    // Any thread. The object must be owned by a shared pointer.
    std::shared_ptr<CBackgroundTaskAutoLock> CreateBackgroundTaskLock(const std::string& name);
};

// A new platform power management.
std::shared_ptr<CPowerManagement> CreatePowerManagement();

// Ends its task, then lets go of the power management, when destroyed.
class CBackgroundTaskAutoLock {
public:
    CBackgroundTaskAutoLock(BackgroundTaskId task, std::shared_ptr<CPowerManagement> powerManagement);
    ~CBackgroundTaskAutoLock();
    CBackgroundTaskAutoLock(const CBackgroundTaskAutoLock&) = delete;
    CBackgroundTaskAutoLock& operator=(const CBackgroundTaskAutoLock&) = delete;

    BackgroundTaskId GetTaskId() const { return m_ulTaskId; }

private:
    BackgroundTaskId m_ulTaskId;
    std::shared_ptr<CPowerManagement> m_spPowerManagement;
};

}  // namespace vantorkit
