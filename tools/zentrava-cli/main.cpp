// zentrava-cli: tries the video codec library from the command line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Command.h"
#include "qlVideo.h"

namespace zentrava_cli {

namespace {

std::vector<Command>& Registry()
{
    static std::vector<Command> commands;
    return commands;
}

void PrintUsage(std::FILE* stream)
{
    std::fprintf(stream, "usage: zentrava-cli COMMAND [ARGUMENTS]\n");
    for (const Command& command : Commands()) {
        const std::string call = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        std::fprintf(stream, "  %-36s %s\n", call.c_str(), command.summary);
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

int UsageError(const char* command)
{
    for (const Command& entry : Commands()) {
        if (std::strcmp(entry.name, command) == 0) {
            std::fprintf(stderr, "usage: zentrava-cli %s %s\n", entry.name, entry.arguments);
        }
    }
    return 2;
}

bool AsksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

int Help(const char* command)
{
    for (const Command& entry : Commands()) {
        if (std::strcmp(entry.name, command) == 0) {
            std::printf("usage: zentrava-cli %s %s\n  %s\n", entry.name, entry.arguments, entry.summary);
        }
    }
    return 0;
}

std::string LibraryVersion()
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    getQlCodecVersion(&major, &minor, &build);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

}  // namespace zentrava_cli

int main(int argc, char** argv)
{
    using namespace zentrava_cli;
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    for (const Command& command : Commands()) {
        if (std::strcmp(command.name, argv[1]) == 0) {
            // "COMMAND --help" (or -h) anywhere among its arguments gives its usage, nothing else.
            return AsksForHelp(argc - 1, argv + 1) ? Help(command.name) : command.run(argc - 1, argv + 1);
        }
    }
    std::fprintf(stderr, "zentrava-cli: unknown command \"%s\"\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
