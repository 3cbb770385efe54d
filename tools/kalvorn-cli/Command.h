// The commands of kalvorn-cli. A command lives in a source file of its own and registers
// itself there with a file-scope CommandRegistration:
//
//   int RunClient(int argc, char** argv);  // argv[0] is the command's name
//   const CommandRegistration registration{"client", "[--user ID]", "...", &RunClient};
//
// "kalvorn-cli COMMAND --help" prints the command's usage without running it.
#pragma once

#include <vector>

namespace kalvorn_cli {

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

// Exit code for wrong arguments, after the reason and the command's usage on stderr.
int UsageError(const char* command, const char* reason);

}  // namespace kalvorn_cli
