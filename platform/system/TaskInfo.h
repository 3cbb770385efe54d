// Resource figures of the running process, from /proc/self.
#pragma once

#include <cstdint>
#include <string>

namespace platform::system {

struct TaskMemoryInfo {
    std::uint64_t virtualBytes = 0;
    std::uint64_t residentBytes = 0;
};

// Virtual and resident size (/proc/self/statm pages times the page size); false when unreadable.
bool GetTaskMemoryInfo(TaskMemoryInfo& info);
// The "Threads:" line of /proc/self/status; false when unreadable.
bool GetTaskThreadCount(std::uint32_t& threads);

// The same readings from other files, for tests.
bool ReadTaskMemoryInfo(const std::string& statmPath, std::uint64_t pageSize, TaskMemoryInfo& info);
bool ReadTaskThreadCount(const std::string& statusPath, std::uint32_t& threads);

}  // namespace platform::system
