#include "base/PowerManagement.h"

#include "base/Log.h"

namespace vantorkit {

CPowerManagement::CPowerManagement() { VT_LOG_DEBUG << "CPowerManagement::CPowerManagement()"; }

CPowerManagement::~CPowerManagement() { VT_LOG_DEBUG << "CPowerManagement::~CPowerManagement()"; }

void CPowerManagement::Release(PowerRequirementId& requirement, BackgroundTaskId& task)
{
    if (requirement != kInvalidPowerRequirementId) {
        RemoveNetworkPowerRequirement(requirement);
        requirement = kInvalidPowerRequirementId;
    }
    if (task != kInvalidBackgroundTaskId) {
        EndBackgroundTask(task);
        task = kInvalidBackgroundTaskId;
    }
}

bool CPowerManagement::IsBackgroundTaskRunning(BackgroundTaskId task) { return task != kInvalidBackgroundTaskId; }

std::shared_ptr<CBackgroundTaskAutoLock> CPowerManagement::CreateBackgroundTaskLock(const std::string& name)
{
    const BackgroundTaskId task = StartBackgroundTask(name);
    if (task == kInvalidBackgroundTaskId) {
        return nullptr;
    }
    return std::make_shared<CBackgroundTaskAutoLock>(task, shared_from_this());
}

CBackgroundTaskAutoLock::CBackgroundTaskAutoLock(BackgroundTaskId task,
                                                 std::shared_ptr<CPowerManagement> powerManagement)
    : m_ulTaskId(task), m_spPowerManagement(std::move(powerManagement))
{
}

CBackgroundTaskAutoLock::~CBackgroundTaskAutoLock()
{
    if (m_ulTaskId != kInvalidBackgroundTaskId && m_spPowerManagement) {
        m_spPowerManagement->EndBackgroundTask(m_ulTaskId);
    }
}

}  // namespace vantorkit
