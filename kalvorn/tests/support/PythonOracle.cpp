/*
 * Writes the script to a temporary file, runs it through a shell and collects its standard output
 * from a pipe and its errors from a second file. Both files are removed before the result is
 * chosen by the exit status.
 */
#include "support/PythonOracle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace vantorkit::test {

bool IsPythonAvailable()
{
    return ::access(kPythonPath, X_OK) == 0;
}

PythonRun RunPython(const std::string& script)
{
    PythonRun run;
    if (!IsPythonAvailable()) {
        run.failure = std::string(kPythonPath) + " is not installed";
        return run;
    }
    std::string path = testing::TempDir() + "oracle_XXXXXX";
    // mkstemp replaces the XXXXXX in place, so from here path names the real file.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        run.failure = "no temporary file for the script";
        return run;
    }
    ::close(fd);
    std::ofstream(path) << script;
    const std::string errorsPath = path + ".err";
    FILE* pipe = ::popen((std::string(kPythonPath) + " " + path + " 2>" + errorsPath).c_str(), "r");
    std::string output;
    if (pipe != nullptr) {
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, count);
        }
    }
    // Called after the output is read to its end, so the script cannot block on a full pipe. This
    // is a wait status: on Linux, exit code 1 appears as 256.
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    std::ifstream errorsFile(errorsPath);
    const std::string errors{std::istreambuf_iterator<char>(errorsFile), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    std::remove(errorsPath.c_str());
    if (status != 0) {
        run.failure = std::string(kPythonPath) + " failed on the script (status " + std::to_string(status) +
                      "): " + errors;
        return run;
    }
    run.output = output;
    return run;
}

}  // namespace vantorkit::test
