#include "base/power/VTBackgroundTaskHandler.h"

#include <iomanip>
#include <sstream>

#include "base/Log.h"

namespace vantorkit {

std::shared_ptr<VTBackgroundTaskHandler> VTBackgroundTaskHandler::init()
{
    // One allocation for the handler and its count.
    struct Made : VTBackgroundTaskHandler {};
    return std::make_shared<Made>();
}

VTBackgroundTaskHandler::~VTBackgroundTaskHandler() { end(); }

std::string VTBackgroundTaskHandler::FormatHeldTime(std::int64_t seconds)
{
    std::ostringstream text;
    text << seconds / 60 << ":" << std::setw(2) << std::setfill('0') << seconds % 60;
    return text.str();
}

std::string VTBackgroundTaskHandler::TaskLine(const char* part)
{
    std::ostringstream line;
    line << "VTBackgroundTaskHandler" << part << " background task with ID : " << m_TaskId << " , name : ["
         << m_sTaskName << "]";
    return line.str();
}

void VTBackgroundTaskHandler::startTaskWithName(const std::string& name) { startTaskWithName(name, nullptr); }

void VTBackgroundTaskHandler::startTaskWithName(const std::string& name, ExpirationBlock andExpirationBlock)
{
    std::lock_guard<std::recursive_mutex> lock(m_Monitor);
    if (m_TaskId != platform::system::kInvalidBackgroundTask) {
        VT_LOG_DEBUG << TaskLine("::startTaskWithName() , ") << " is in progress, cannot start a new background task";
        return;
    }
    m_sTaskName = name;
    m_ExpirationBlock = std::move(andExpirationBlock);
    std::weak_ptr<VTBackgroundTaskHandler> weakSelf = weak_from_this();
    m_TaskId = platform::system::BeginBackgroundTask(name, [weakSelf] {
        if (const std::shared_ptr<VTBackgroundTaskHandler> self = weakSelf.lock()) {
            self->expirationHandler();
        }
    });
    m_StartDate = std::chrono::steady_clock::now();
    VT_LOG_DEBUG << TaskLine("::startTaskWithName() , ");
}

void VTBackgroundTaskHandler::expirationHandler()
{
    TaskId task = platform::system::kInvalidBackgroundTask;
    ExpirationBlock block;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Monitor);
        VT_LOG_DEBUG << TaskLine("::expirationHandler iOS invoked end() on ");
        task = m_TaskId;
        block = m_ExpirationBlock;
        end();
    }
    // Outside the monitor: the block takes its owner's lock.
    if (block) {
        block(task);
    }
}

void VTBackgroundTaskHandler::end()
{
    std::lock_guard<std::recursive_mutex> lock(m_Monitor);
    if (m_TaskId == platform::system::kInvalidBackgroundTask) {
        return;
    }
    platform::system::EndBackgroundTask(m_TaskId);
    VT_LOG_DEBUG << TaskLine("::end() Successfully ended ") << ", held for : " << FormatHeldTime(heldSeconds());
    m_TaskId = platform::system::kInvalidBackgroundTask;
    m_ExpirationBlock = nullptr;
}

bool VTBackgroundTaskHandler::pending()
{
    std::lock_guard<std::recursive_mutex> lock(m_Monitor);
    return m_TaskId != platform::system::kInvalidBackgroundTask;
}

VTBackgroundTaskHandler::TaskId VTBackgroundTaskHandler::taskId()
{
    std::lock_guard<std::recursive_mutex> lock(m_Monitor);
    return m_TaskId;
}

std::int64_t VTBackgroundTaskHandler::heldSeconds()
{
    std::lock_guard<std::recursive_mutex> lock(m_Monitor);
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_StartDate).count();
}

std::string VTBackgroundTaskHandler::taskName()
{
    std::lock_guard<std::recursive_mutex> lock(m_Monitor);
    return m_sTaskName;
}

}  // namespace vantorkit
