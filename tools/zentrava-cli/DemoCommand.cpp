// zentrava-cli demo: shows what the library reports about itself.
#include <cstdio>

#include "Command.h"
#include "qlVideo.h"

namespace zentrava_cli {

namespace {

int RunDemo(int argc, char**)
{
    if (argc != 1) {
        return UsageError("demo");
    }
    std::printf("zentrava %s\n", LibraryVersion().c_str());
    std::printf("CPU architecture: %d\n", getCPUArchitecture());
    return 0;
}

const CommandRegistration registration{"demo", "", "show what the library reports", &RunDemo};

}  // namespace

}  // namespace zentrava_cli
