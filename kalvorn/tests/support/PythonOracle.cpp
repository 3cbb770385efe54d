#include "support/PythonOracle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace vantorkit::test {

bool IsPythonAvailable()
{
    return ::access(kPythonPath, X_OK) == 0;
}

std::optional<std::string> RunPython(const std::string& script)
{
    if (!IsPythonAvailable()) {
        return std::nullopt;
    }
    std::string path = testing::TempDir() + "oracle_XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return std::nullopt;
    }
    ::close(fd);
    std::ofstream(path) << script;
    FILE* pipe = ::popen((std::string(kPythonPath) + " " + path).c_str(), "r");
    std::string output;
    if (pipe != nullptr) {
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, count);
        }
    }
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    std::remove(path.c_str());
    if (status != 0) {
        return std::nullopt;
    }
    return output;
}

}  // namespace vantorkit::test
