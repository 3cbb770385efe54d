// Runs a Python script with Debian's /usr/bin/python3 and returns what it
// printed, so tests can compare against an independent implementation.
#pragma once

#include <optional>
#include <string>

#include "OutsidePrograms.h"

namespace vantorkit::test {

constexpr char kPythonPath[] = "/usr/bin/python3";

// The output of a script, or why there is none.
struct PythonRun {
    std::optional<std::string> output;  // set when the script ran and exited with 0
    std::string failure;                // otherwise: python3 missing, or the script's status and errors

    explicit operator bool() const { return output.has_value(); }
    const std::string& operator*() const { return *output; }
};

bool IsPythonAvailable();
PythonRun RunPython(const std::string& script);

}  // namespace vantorkit::test

// After RunPython: skips the test (fails it when CI is set) without python3, and fails it with
// the script's errors when the script failed.
#define KIT_CHECK_PYTHON_RAN(run)                                \
    do {                                                         \
        KIT_REQUIRE_PROGRAM(::vantorkit::test::kPythonPath);     \
        ASSERT_TRUE(run) << (run).failure;                       \
    } while (false)
