// Tests that need an outside program: under CI (the variable CI set) a missing
// program fails the test with its name; elsewhere the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vantorkit::test {

// Whether the path names an executable file.
bool IsProgramAvailable(const std::string& path);

inline bool IsRunningUnderCI() { return std::getenv("CI") != nullptr; }

}  // namespace vantorkit::test

// In a test body: KIT_REQUIRE_PROGRAM("/usr/bin/openssl");
#define KIT_REQUIRE_PROGRAM(path)                                                    \
    do {                                                                             \
        if (!::vantorkit::test::IsProgramAvailable(path)) {                          \
            if (::vantorkit::test::IsRunningUnderCI()) {                             \
                FAIL() << (path) << " is required but not installed";                \
            }                                                                        \
            GTEST_SKIP() << (path) << " is not installed";                           \
        }                                                                            \
    } while (false)
