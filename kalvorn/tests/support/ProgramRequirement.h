// Tests that need an outside program: outside CI they skip with a true message
// when it is missing; with CI set they fail, naming it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantorkit::test {

inline bool InCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

inline bool IsExecutable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// Whether Debian's /usr/bin/python3 imports the module.
bool HasPythonModule(const std::string& module);

}  // namespace vantorkit::test

// Returns from the calling test (or SetUp) when the condition does not hold.
#define KIT_REQUIRE(condition, what)                                             \
    do {                                                                         \
        if (!(condition)) {                                                      \
            if (::vantorkit::test::InCI()) {                                     \
                FAIL() << (what) << " is missing (needed by this test)";         \
            } else {                                                             \
                GTEST_SKIP() << (what) << " is not installed";                   \
            }                                                                    \
        }                                                                        \
    } while (false)

#define KIT_REQUIRE_PROGRAM(path) KIT_REQUIRE(::vantorkit::test::IsExecutable(path), path)
#define KIT_REQUIRE_PYTHON_MODULE(module) \
    KIT_REQUIRE(::vantorkit::test::HasPythonModule(module), std::string("python3-") + (module))
