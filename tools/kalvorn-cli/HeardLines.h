// The lines a command's host has heard, searched for the events a command waits for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kalvorn_cli {

// The index of the first event that begins a heard line, counting lines from `from` on, and
// in `at` that line; -1 when none does.
inline int FindHeardLine(const std::vector<std::string>& heard, const std::vector<std::string>& events,
                         std::size_t from, std::size_t* at)
{
    for (std::size_t line = from; line < heard.size(); ++line) {
        for (std::size_t index = 0; index < events.size(); ++index) {
            if (heard[line].compare(0, events[index].size(), events[index]) == 0) {
                if (at != nullptr) {
                    *at = line;
                }
                return static_cast<int>(index);
            }
        }
    }
    return -1;
}

}  // namespace kalvorn_cli
