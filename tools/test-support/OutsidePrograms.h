// Tests that need an outside program (ffmpeg, x264, gst-launch-1.0, dnsmasq, python3, ...):
// when the program is missing, the test fails with the program's name if the environment
// variable CI is set, so that CI never passes without checking; elsewhere it is skipped with
// the same message. The shell and Python forms are outside_programs.sh and outside_programs.py.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kit_test {

inline bool InContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// The program's path when it can be run: a path with a slash as it is, a bare name looked up in
// PATH; "" when it cannot.
inline std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) {
            end = directories.size();
        }
        const std::string directory = end > start ? directories.substr(start, end - start) : ".";
        const std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

}  // namespace kit_test

// Fails (CI set) or skips the current test when the program cannot be run. Use it in a test
// body or in SetUp, before anything that runs the program; not in SetUpTestSuite, whose failure
// CTest would report as a skip.
#define KIT_REQUIRE_PROGRAM(program)                                                             \
    do {                                                                                         \
        const std::string kit_program_name_ = (program);                                        \
        if (::kit_test::FindProgram(kit_program_name_).empty()) {                               \
            if (::kit_test::InContinuousIntegration()) {                                        \
                FAIL() << kit_program_name_ << " is not installed (needed by this test; CI is set)"; \
            } else {                                                                             \
                GTEST_SKIP() << kit_program_name_ << " is not installed";                       \
            }                                                                                    \
        }                                                                                        \
    } while (false)
