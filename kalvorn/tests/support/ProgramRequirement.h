// Tests that need an outside program or Python module: outside CI they skip with a
// true message when it is missing; with CI set they fail, naming it. Programs are
// checked with KIT_REQUIRE_PROGRAM from OutsidePrograms.h.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "OutsidePrograms.h"

namespace vantorkit::test {

// Whether Debian's /usr/bin/python3 imports the module.
bool HasPythonModule(const std::string& module);

}  // namespace vantorkit::test

// Returns from the calling test (or SetUp) when the condition does not hold.
#define KIT_REQUIRE(condition, what)                                             \
    do {                                                                         \
        if (!(condition)) {                                                      \
            if (::kit_test::InContinuousIntegration()) {                         \
                FAIL() << (what) << " is missing (needed by this test)";         \
            } else {                                                             \
                GTEST_SKIP() << (what) << " is not installed";                   \
            }                                                                    \
        }                                                                        \
    } while (false)

#define KIT_REQUIRE_PYTHON_MODULE(module) \
    KIT_REQUIRE(::vantorkit::test::HasPythonModule(module), std::string("python3-") + (module))
