// Runs a Python script with Debian's /usr/bin/python3 and returns what it
// printed, so tests can compare against an independent implementation.
#pragma once

#include <optional>
#include <string>

namespace vantorkit::test {

constexpr char kPythonPath[] = "/usr/bin/python3";

bool IsPythonAvailable();
// Standard output of the script, or nothing when python3 is missing or the script failed.
std::optional<std::string> RunPython(const std::string& script);

}  // namespace vantorkit::test
