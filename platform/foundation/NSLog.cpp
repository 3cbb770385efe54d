#include "platform/foundation/NSLog.h"

#include <cstdio>
#include <string>

namespace platform::foundation {

void NSLog(std::string_view text)
{
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace platform::foundation
