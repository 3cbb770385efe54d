// A block of text (a measurements report, a log entry) as its lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vantorkit::test {

inline std::vector<std::string> Lines(const std::string& block)
{
    std::vector<std::string> lines;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace vantorkit::test
