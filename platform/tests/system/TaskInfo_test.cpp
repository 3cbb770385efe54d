#include "platform/system/TaskInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace platform::system {
namespace {

std::string WriteTemp(const std::string& name, const std::string& text)
{
    const std::string path = std::string(KIT_BINARY_DIR) + "/" + name + "." + std::to_string(getpid());
    std::ofstream(path) << text;
    return path;
}

TEST(TaskInfo, ThreadCountIsTheStatusLine)
{
    std::uint32_t threads = 0;
    ASSERT_TRUE(GetTaskThreadCount(threads));
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint32_t expected = 0;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            expected = static_cast<std::uint32_t>(std::stoul(line.substr(8)));
        }
    }
    EXPECT_EQ(threads, expected);

    const std::string odd = WriteTemp("status", "Name:\tx\nThreads:\tmany\n");
    EXPECT_FALSE(ReadTaskThreadCount(odd, threads));
    const std::string none = WriteTemp("status", "Name:\tx\n");
    EXPECT_FALSE(ReadTaskThreadCount(none, threads));
    EXPECT_FALSE(ReadTaskThreadCount("/nonexistent/status", threads));
    std::remove(odd.c_str());
}

TEST(TaskInfo, MemoryIsPagesTimesThePageSize)
{
    TaskMemoryInfo info;
    const std::string statm = WriteTemp("statm", "300 25 10 1 0 40 0\n");
    ASSERT_TRUE(ReadTaskMemoryInfo(statm, 4096, info));
    EXPECT_EQ(info.virtualBytes, 300u * 4096);
    EXPECT_EQ(info.residentBytes, 25u * 4096);
    std::remove(statm.c_str());
    EXPECT_FALSE(ReadTaskMemoryInfo("/nonexistent/statm", 4096, info));

    ASSERT_TRUE(GetTaskMemoryInfo(info));
    EXPECT_GT(info.residentBytes, 0u);
    EXPECT_GE(info.virtualBytes, info.residentBytes);
}

}  // namespace
}  // namespace platform::system
