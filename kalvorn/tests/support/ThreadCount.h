// Threads of this process, from /proc/self/task.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vantorkit::test {

// Number of threads whose kernel name is `name`.
inline std::size_t ThreadsNamed(const std::string& name)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name) {
            ++count;
        }
    }
    return count;
}

// Waits (briefly, in real time) until no thread of that name is left: a thread that
// ends on its own may still be running after the object it served is gone.
inline bool WaitUntilNoThreadNamed(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ThreadsNamed(name) > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vantorkit::test
