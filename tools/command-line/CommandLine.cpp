#include "CommandLine.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit_cli {

namespace {

std::vector<Command>& Registry()
{
    static std::vector<Command> commands;
    return commands;
}

const char* g_tool = "";

bool IsHelp(const char* argument)
{
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

const Command* Find(const char* name)
{
    for (const Command& command : Registry()) {
        if (std::strcmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

std::string Call(const Command& command)
{
    return std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
}

std::string UsageLine(const Command& command)
{
    const std::string head = std::string("usage: ") + g_tool + " " + command.name;
    if (!*command.arguments) {
        return head + "\n";
    }
    // The arguments wrapped in a column after the command's name.
    std::string lines = Wrap(command.arguments, head.size() + 1, head.size() + 1);
    return lines.replace(0, head.size(), head);
}

void PrintToolHelp(std::FILE* stream, const char* title)
{
    std::fprintf(stream, "%s", Wrap(title, 0, 0).c_str());
    std::fprintf(stream, "usage: %s COMMAND [ARGUMENTS]   (%s COMMAND --help for one command)\n", g_tool, g_tool);
    constexpr std::size_t kColumn = 38;
    for (const Command& command : Commands()) {
        const std::string call = "  " + Call(command);
        if (call.size() < kColumn) {
            std::string lines = Wrap(command.summary, kColumn, kColumn);
            std::fprintf(stream, "%s", lines.replace(0, call.size(), call).c_str());
        } else {
            std::fprintf(stream, "%s%s", Wrap(Call(command), 2, 4).c_str(),
                         Wrap(command.summary, kColumn, kColumn).c_str());
        }
    }
}

int PrintCommandHelp(const Command& command)
{
    std::printf("%s%s", UsageLine(command).c_str(), Wrap(command.summary, 2, 2).c_str());
    return 0;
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

std::string Wrap(const std::string& text, std::size_t first, std::size_t rest, std::size_t width)
{
    std::string out;
    std::string line(first, ' ');
    bool empty = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        at = end;
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.assign(rest, ' ');
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    return out + line + "\n";
}

namespace {

// Whatever a command printed must have reached standard output: a write that failed, now or at
// an earlier flush, makes the exit status 1 (a failure's own status stays) with the reason.
int CheckOutput(const char* command, int status)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) {
        return status;
    }
    const int error = errno;
    std::fprintf(stderr, "%s%s%s: cannot write the output%s%s\n", g_tool, command ? " " : "", command ? command : "",
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return status != 0 ? status : 1;
}

int RunCommandLine(const char* tool, const char* title, int argc, char** argv, const char** named)
{
    g_tool = tool;
    // The command is the first argument that does not ask for help; "help" stands for --help.
    int commandAt = 0;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i]) || (i == 1 && std::strcmp(argv[i], "help") == 0)) {
            help = true;
        } else if (commandAt == 0) {
            commandAt = i;
        }
    }
    if (commandAt == 0) {
        if (help) {
            PrintToolHelp(stdout, title);
            return 0;
        }
        std::fprintf(stderr, "%s: no command given\n", tool);
        PrintToolHelp(stderr, title);
        return kUsageStatus;
    }
    const Command* command = Find(argv[commandAt]);
    if (command == nullptr) {
        std::fprintf(stderr, "%s: unknown command \"%s\"\n", tool, argv[commandAt]);
        PrintToolHelp(stderr, title);
        return kUsageStatus;
    }
    *named = command->name;
    if (help) {
        return PrintCommandHelp(*command);
    }
    return command->run(argc - commandAt, argv + commandAt);
}

}  // namespace

int RunTool(const char* tool, const char* title, int argc, char** argv)
{
    // A closed pipe fails the write (EPIPE) as a full device does: the call library ignores SIGPIPE
    // once started, and every command keeps the same rule.
    ::signal(SIGPIPE, SIG_IGN);
    const char* command = nullptr;
    const int status = RunCommandLine(tool, title, argc, argv, &command);
    return CheckOutput(command, status);
}

int UsageError(const char* command, const std::string& reason)
{
    std::fprintf(stderr, "%s %s: %s\n", g_tool, command, reason.c_str());
    if (const Command* entry = Find(command)) {
        std::fprintf(stderr, "%s", UsageLine(*entry).c_str());
    }
    return kUsageStatus;
}

int Failure(const char* command, const std::string& reason)
{
    std::fprintf(stderr, "%s %s: %s\n", g_tool, command, reason.c_str());
    return 1;
}

void Report(const char* command, const char* format, ...)
{
    std::fprintf(stderr, "%s %s: ", g_tool, command);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

bool Arguments::Value(const std::string& option, std::string& value)
{
    if (m_next >= m_argc || std::strncmp(m_argv[m_next], "--", 2) == 0) {
        return Refuse(option + " needs a value");
    }
    value = m_argv[m_next++];
    return true;
}

bool Arguments::Whole(const std::string& option, long low, long high, long& number)
{
    std::string value;
    if (!Value(option, value)) {
        return false;
    }
    if (!ParseWhole(value, low, high, number)) {
        return Refuse(option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                      ", not \"" + value + "\"");
    }
    return true;
}

bool Arguments::Keep(const std::string& argument, std::vector<std::string>& kept, std::size_t most)
{
    if (argument.rfind("--", 0) == 0 || kept.size() == most) {
        return Unexpected(argument);
    }
    kept.push_back(argument);
    return true;
}

bool Arguments::Refuse(const std::string& reason)
{
    if (m_reason.empty()) {
        m_reason = reason;
    }
    return false;
}

bool Arguments::Unexpected(const std::string& argument)
{
    return Refuse("unexpected argument \"" + argument + "\"");
}

bool ParseWhole(const std::string& text, long low, long high, long& number)
{
    char* end = nullptr;
    errno = 0;
    number = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && number >= low && number <= high;
}

}  // namespace kit_cli
