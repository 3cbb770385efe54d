// Runs the command-line tools the decoder tests compare against (ffmpeg, x264, h264-trace).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace h264test {

// The command's standard output.
inline std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

inline std::string Quote(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// The programs of `names` that are not on the PATH, separated by spaces.
inline std::string MissingPrograms(std::initializer_list<const char*> names)
{
    std::string missing;
    for (const char* name : names) {
        if (std::system(("command -v '" + std::string(name) + "' >/dev/null 2>&1").c_str()) != 0) {
            missing += missing.empty() ? name : std::string(" ") + name;
        }
    }
    return missing;
}

}  // namespace h264test

// Skips the test when an outside program it needs is missing; under CI (CI set) the
// test fails instead, naming the program.
#define REQUIRE_PROGRAMS(...)                                                           \
    do {                                                                                \
        const std::string missing_ = h264test::MissingPrograms({__VA_ARGS__});         \
        if (!missing_.empty()) {                                                        \
            if (std::getenv("CI") != nullptr) {                                         \
                FAIL() << "missing program: " << missing_;                              \
            }                                                                           \
            GTEST_SKIP() << "not installed: " << missing_;                              \
        }                                                                               \
    } while (0)

namespace h264test {

// ffmpeg's MD5 of every picture of an H.264 stream (framemd5, I420), one a line.
inline std::string FfmpegFrameMd5(const std::filesystem::path& stream)
{
    return RunCommand("ffmpeg -v error -i " + Quote(stream) +
                      " -f framemd5 -pix_fmt yuv420p - | awk -F', *' '!/^#/ { print $6 }'");
}

}  // namespace h264test
