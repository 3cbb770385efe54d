// What the rounds' tests share: a reporter that prints nothing, and the rounds' own options.
#pragma once

#include <string>
#include <vector>

#include "PairedRounds.h"

namespace bench::test {

class CQuietReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
};

// Gives the process's rounds these options, as a command line would; false with `error`
// when the rounds refuse one, or when one is left for Google Benchmark.
inline bool GiveOptions(CRounds& rounds, std::vector<std::string> options, std::string& error)
{
    options.insert(options.begin(), "bench");
    std::vector<char*> argv;
    for (std::string& option : options) {
        argv.push_back(option.data());
    }
    int argc = static_cast<int>(argv.size());
    if (!rounds.ParseOptions(argc, argv.data(), error)) {
        return false;
    }
    if (argc != 1) {
        error = "an option was not the rounds'";
        return false;
    }
    return true;
}

}  // namespace bench::test
