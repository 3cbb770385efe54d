// The system log of a host without a log handler: standard error.
#pragma once

#include <string_view>

namespace platform::foundation {

// Writes the text and a line feed to standard error in one write, so that lines of
// several threads do not interleave.
void NSLog(std::string_view text);

}  // namespace platform::foundation
