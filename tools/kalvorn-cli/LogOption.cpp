/*
 * Turns the word after --log-level into a number and prints the library's lines that are within
 * it.
 */
#include "LogOption.h"

#include <cstdio>
#include <iterator>

namespace kalvorn_cli {

namespace {
// The index is the level, so the order must stay the library's: "warning" gives 1.
constexpr const char* kLevels[] = {"error", "warning", "info", "debug"};
}  // namespace

// A refused word leaves the level as it was.
bool CLogOption::Read(Arguments& arguments, const std::string& option)
{
    std::string value;
    if (!arguments.Value(option, value)) {
        return false;
    }
    if (value == "none") {
        level = kNone;
        return true;
    }
    for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i) {
        if (value == kLevels[i]) {
            level = i;
            return true;
        }
    }
    return arguments.Refuse(option + " takes none, error, warning, info or debug, not \"" + value + "\"");
}

void CLogOption::Print(int lineLevel, const std::string& text) const
{
    // At level 1, lines of level 0 and 1 are printed, 2 and 3 dropped.
    if (Shows(lineLevel)) {
        // One call a line, so that lines of several threads do not interleave.
        std::fprintf(stderr, "kalvorn: %s\n", text.c_str());
    }
}

}  // namespace kalvorn_cli
