// The frame both command-line tools share: commands that register themselves, help, the usage
// errors and a reader for a command's arguments.
//
// A command lives in a source file of its own and registers itself there with a file-scope
// CommandRegistration:
//
//   int RunClient(int argc, char** argv);  // argv[0] is the command's name
//   const kit_cli::CommandRegistration registration{"client", "[--user ID]", "...", &RunClient};
//
// The tool's main() hands its arguments to RunTool. "-h" or "--help" anywhere on the line prints the
// command's help (or the tool's, before a command) on standard output and exits 0, without running it.
// Wrong arguments give "TOOL COMMAND: reason" and the command's usage on standard error, exit status 2.
// Output that did not reach standard output (a full device, a closed pipe) gives "TOOL COMMAND: cannot
// write the output: reason" once the command is done, and exit status 1 unless the command failed already:
// RunTool ignores SIGPIPE, so a closed pipe ends no command by the signal.
#pragma once

#include <string>
#include <vector>

namespace kit_cli {

struct Command {
    const char* name;
    const char* arguments;  // usage after the name, "" when none
    const char* summary;
    int (*run)(int argc, char** argv);
};

struct CommandRegistration {
    CommandRegistration(const char* name, const char* arguments, const char* summary, int (*run)(int, char**));
};

// Every registered command, sorted by name.
std::vector<Command> Commands();

// The exit status of wrong arguments.
inline constexpr int kUsageStatus = 2;
// The width help and usage lines are wrapped to.
inline constexpr std::size_t kLineWidth = 100;

// Runs the command the arguments name; `tool` is the program's name in messages, `title` the line
// that heads its help. The exit status, checked against the fate of standard output.
int RunTool(const char* tool, const char* title, int argc, char** argv);

// "TOOL COMMAND: reason" and the command's usage on standard error; kUsageStatus.
int UsageError(const char* command, const std::string& reason);
// "TOOL COMMAND: reason" on standard error; 1.
int Failure(const char* command, const std::string& reason);
// "TOOL COMMAND: " and the printf-formatted text on standard error, a line.
void Report(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The words of the text in lines of at most `width` columns, the first indented by `first` spaces,
// the others by `rest`; a word longer than a line stands alone.
std::string Wrap(const std::string& text, std::size_t first, std::size_t rest, std::size_t width = kLineWidth);

// A command's arguments, read from the first after its name. The first wrong one leaves a reason.
class Arguments {
public:
    Arguments(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

    bool More() const { return m_next < m_argc; }
    // The next argument.
    std::string Take() { return m_argv[m_next++]; }
    // The value after an option just taken; false (reason: "OPTION needs a value") when none
    // follows or the next argument is an option itself.
    bool Value(const std::string& option, std::string& value);
    // A whole number from low to high after the option; false (reason: "OPTION takes a whole number
    // from LOW to HIGH") otherwise.
    bool Whole(const std::string& option, long low, long high, long& number);
    // Keeps an argument that is no option among at most `most` kept ones; false (reason:
    // "unexpected argument "ARG"") for an option or one too many.
    bool Keep(const std::string& argument, std::vector<std::string>& kept, std::size_t most);
    // Sets the reason, when none is set yet; false.
    bool Refuse(const std::string& reason);
    // Refuses the argument just taken: "unexpected argument "ARG"".
    bool Unexpected(const std::string& argument);
    const std::string& Reason() const { return m_reason; }

private:
    int m_argc;
    char** m_argv;
    int m_next = 1;
    std::string m_reason;
};

// A whole number from low to high, the whole text.
bool ParseWhole(const std::string& text, long low, long high, long& number);

}  // namespace kit_cli
