// The commands of zentrava-cli. A command lives in a source file of its own and registers
// itself there with a file-scope CommandRegistration:
//
//   int RunEncode(int argc, char** argv);  // argv[0] is the command's name
//   const CommandRegistration registration{"encode", "IN.yuv WIDTH HEIGHT OUT.rtp", "...", &RunEncode};
#pragma once

#include <string>
#include <vector>

namespace zentrava_cli {

struct Command {
    const char* name;
    const char* arguments;  // usage after the name, "" when none
    const char* summary;
    int (*run)(int argc, char** argv);
};

// Every registered command, sorted by name.
std::vector<Command> Commands();

struct CommandRegistration {
    CommandRegistration(const char* name, const char* arguments, const char* summary, int (*run)(int, char**));
};

// Exit code for wrong arguments; prints the command's usage.
int UsageError(const char* command);

// Whether the arguments ask for help (--help or -h); Help prints the command's usage on standard
// output and returns 0.
bool AsksForHelp(int argc, char** argv);
int Help(const char* command);

// "major.minor.build" as the library reports it.
std::string LibraryVersion();

}  // namespace zentrava_cli
