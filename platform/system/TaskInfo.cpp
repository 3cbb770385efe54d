#include "platform/system/TaskInfo.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform::system {

bool ReadTaskMemoryInfo(const std::string& statmPath, std::uint64_t pageSize, TaskMemoryInfo& info)
{
    std::ifstream statm(statmPath);
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) {
        return false;
    }
    info.virtualBytes = sizePages * pageSize;
    info.residentBytes = residentPages * pageSize;
    return true;
}

bool ReadTaskThreadCount(const std::string& statusPath, std::uint32_t& threads)
{
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) != 0) {
            continue;
        }
        std::istringstream value(line.substr(8));
        std::uint32_t count = 0;
        if (!(value >> count)) {
            return false;
        }
        threads = count;
        return true;
    }
    return false;
}

bool GetTaskMemoryInfo(TaskMemoryInfo& info)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return false;
    }
    return ReadTaskMemoryInfo("/proc/self/statm", static_cast<std::uint64_t>(pageSize), info);
}

bool GetTaskThreadCount(std::uint32_t& threads) { return ReadTaskThreadCount("/proc/self/status", threads); }

}  // namespace platform::system
