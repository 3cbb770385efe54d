#include "base/power/VTPowerManagement.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "base/Log.h"
#include "base/power/VTBackgroundTaskHandler.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "VTPowerManagement";
}  // namespace

std::shared_ptr<CPowerManagement> CreatePowerManagement() { return std::make_shared<VTPowerManagement>(); }

VTPowerManagement::VTPowerManagement() = default;

VTPowerManagement::~VTPowerManagement()
{
    for (auto& [task, handler] : m_Tasks) {
        VT_LOG_ERROR << CLogMethod{kClassName, "~VTPowerManagement"};
        handler->end();
    }
    m_Tasks.clear();
}

PowerRequirementId VTPowerManagement::AddNetworkPowerRequirement(std::int32_t, const std::string&)
{
    return kInvalidPowerRequirementId;
}

void VTPowerManagement::RemoveNetworkPowerRequirement(PowerRequirementId) {}

CPowerRequirementUsageData VTPowerManagement::GetPowerRequirementUsageData() { return CPowerRequirementUsageData{}; }

void VTPowerManagement::ResetPowerRequirementUsageData() {}

BackgroundTaskId VTPowerManagement::StartBackgroundTask(const std::string& name)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << CLogMethod{kClassName, "StartBackgroundTask"};
    std::shared_ptr<VTBackgroundTaskHandler> handler = VTBackgroundTaskHandler::init();
    std::weak_ptr<CPowerManagement> weakSelf = weak_from_this();
    handler->startTaskWithName(name, [weakSelf](BackgroundTaskId expired) {
        if (const std::shared_ptr<CPowerManagement> self = weakSelf.lock()) {
            static_cast<VTPowerManagement*>(self.get())->OnTaskExpired(expired);
        }
    });
    const BackgroundTaskId task = handler->taskId();
    // A refused task holds nothing: recording it would count a task that never ran.
    if (task != kInvalidBackgroundTaskId) {
        const auto at = LowerBound(task);
        if (at != m_Tasks.end() && at->first == task) {
            at->second = std::move(handler);
        } else {
            m_Tasks.emplace(at, task, std::move(handler));
        }
        ++m_unStarted;
    }
    LogExistingTasks();
    return task;
}

VTPowerManagement::TaskList::iterator VTPowerManagement::LowerBound(BackgroundTaskId task)
{
    return std::lower_bound(m_Tasks.begin(), m_Tasks.end(), task,
                            [](const TaskEntry& entry, BackgroundTaskId id) { return entry.first < id; });
}

VTPowerManagement::TaskList::iterator VTPowerManagement::FindTask(BackgroundTaskId task)
{
    const auto at = LowerBound(task);
    return at != m_Tasks.end() && at->first == task ? at : m_Tasks.end();
}

void VTPowerManagement::OnTaskExpired(BackgroundTaskId task)
{
    std::shared_ptr<VTBackgroundTaskHandler> expired;
    CAutoSyncLock lock(m_Lock);
    const auto found = FindTask(task);
    if (found != m_Tasks.end()) {
        expired = std::move(found->second);
        m_Tasks.erase(found);
        ++m_unEnded;
    }
}

void VTPowerManagement::EndBackgroundTask(BackgroundTaskId task)
{
    std::shared_ptr<VTBackgroundTaskHandler> ended;
    {
        CAutoSyncLock lock(m_Lock);
        VT_LOG_DEBUG << CLogMethod{kClassName, "EndBackgroundTask"} << " taskID = " << task;
        const auto found = FindTask(task);
        if (found != m_Tasks.end()) {
            ended = std::move(found->second);
            ended->end();
            m_Tasks.erase(found);
            ++m_unEnded;
        } else {
            VT_LOG_DEBUG << CLogMethod{kClassName, "EndBackgroundTask"} << " Unable to find background task with ID = " << task;
        }
        LogExistingTasks();
    }
}

bool VTPowerManagement::IsBackgroundTaskRunning(BackgroundTaskId task)
{
    CAutoSyncLock lock(m_Lock);
    return FindTask(task) != m_Tasks.end();
}

CBackgroundTaskUsageData VTPowerManagement::GetAndResetBackgroundTaskUsageData()
{
    CAutoSyncLock lock(m_Lock);
    CBackgroundTaskUsageData usage;
    usage.m_unActive = static_cast<std::uint32_t>(m_Tasks.size());
    usage.m_unStarted = m_unStarted;
    usage.m_unEnded = m_unEnded;
    m_unStarted = 0;
    m_unEnded = 0;
    VT_LOG_DEBUG << CLogMethod{kClassName, "GetAndResetBackgroundTaskUsageData"}
                 << " Calling LogExistingTasks to show current background tasks";
    LogExistingTasks();
    return usage;
}

void VTPowerManagement::LogExistingTasks()
{
    if (!IsLogLevelEnabled(eLOG_DEBUG)) {
        return;
    }
    CAutoSyncLock lock(m_Lock);
    if (m_Tasks.empty()) {
        VT_LOG_DEBUG << CLogMethod{kClassName, "LogExistingTasks"} << " There are no background tasks.";
        return;
    }
    std::ostringstream text;
    text << CLogMethod{kClassName, "LogExistingTasks"} << " Existing background task details : " << "\n";
    for (const auto& [task, handler] : m_Tasks) {
        text << "\t\t\t\tID: " << task << "\t Time: " << VTBackgroundTaskHandler::FormatHeldTime(handler->heldSeconds())
             << "\t Name: [" << handler->taskName() << "]" << "\n";
    }
    VT_LOG_DEBUG << text.str();
}

}  // namespace vantorkit
