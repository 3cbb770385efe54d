// zentrava-cli version: the library's version.
#include <cstdio>

#include "Command.h"

namespace zentrava_cli {

namespace {

int RunVersion(int argc, char**)
{
    // argc counts the command word too, so 1 means nothing followed it.
    if (argc != 1) {
        return UsageError("version", "takes no arguments");
    }
    std::printf("%s\n", LibraryVersion().c_str());
    return 0;
}

// RunVersion is handed over here by address, not called by name.
const CommandRegistration registration{"version", "", "print the library's version", &RunVersion};

}  // namespace

}  // namespace zentrava_cli
