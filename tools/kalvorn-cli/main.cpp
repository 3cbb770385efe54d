// kalvorn-cli: tries the communications library from the command line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Command.h"

namespace kalvorn_cli {

namespace {

std::vector<Command>& Registry()
{
    static std::vector<Command> commands;
    return commands;
}

std::string Call(const Command& command)
{
    return std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
}

void PrintUsage(std::FILE* stream)
{
    std::fprintf(stream, "usage: kalvorn-cli COMMAND [ARGUMENTS]   (kalvorn-cli COMMAND --help for one command)\n");
    for (const Command& command : Commands()) {
        std::fprintf(stream, "  %-36s %s\n", Call(command).c_str(), command.summary);
    }
}

}  // namespace

CommandRegistration::CommandRegistration(const char* name, const char* arguments, const char* summary,
                                         int (*run)(int, char**))
{
    Registry().push_back(Command{name, arguments, summary, run});
}

std::vector<Command> Commands()
{
    std::vector<Command> commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

int UsageError(const char* command, const char* reason)
{
    std::fprintf(stderr, "kalvorn-cli %s: %s\n", command, reason);
    for (const Command& entry : Commands()) {
        if (std::strcmp(entry.name, command) == 0) {
            std::fprintf(stderr, "usage: kalvorn-cli %s\n", Call(entry).c_str());
        }
    }
    return 2;
}

}  // namespace kalvorn_cli

int main(int argc, char** argv)
{
    using namespace kalvorn_cli;
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    for (const Command& command : Commands()) {
        if (std::strcmp(command.name, argv[1]) != 0) {
            continue;
        }
        if (argc == 3 && std::strcmp(argv[2], "--help") == 0) {
            std::printf("usage: kalvorn-cli %s\n  %s\n", Call(command).c_str(), command.summary);
            return 0;
        }
        return command.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "kalvorn-cli: unknown command \"%s\"\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
