// --log-level LEVEL, for the commands that run the library: which of its log lines reach standard
// error, as "kalvorn: text". None by default: the terminal shows the command's own lines only.
#pragma once

#include <string>

#include "Command.h"

namespace kalvorn_cli {

struct CLogOption {
    // The option as the commands' usage shows it.
    static constexpr const char* kUsage = "[--log-level none|error|warning|info|debug]";
    // The sentence of the commands' help that explains it.
    static constexpr const char* kHelp =
        "--log-level: the library's log lines up to that level on standard error (default none)";
    static constexpr int kNone = -1;

    // The level of the lines shown: kNone, or 0 (error) to 3 (debug), the library's numbering.
    int level = kNone;

    static bool Takes(const std::string& option) { return option == "--log-level"; }
    // The level after the option; false (with the reason) when none or another word follows.
    bool Read(Arguments& arguments, const std::string& option);
    // Whether a line of the library's level is shown.
    bool Shows(int lineLevel) const { return lineLevel <= level; }
    // The level the library logs at: the one shown, and at least its errors, which a command may read.
    int LibraryLevel() const { return level < 0 ? 0 : level; }
    // Prints a line the library gave, when its level is shown; from any thread.
    void Print(int lineLevel, const std::string& text) const;
};

}  // namespace kalvorn_cli
