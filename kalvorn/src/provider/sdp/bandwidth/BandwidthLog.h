// The start of the bandwidth classes' object log lines: "Class[0x<address>]::Method() ".
#pragma once

#include <cstdint>
#include <ostream>

namespace vantorkit {

struct CBandwidthLogPrefix {
    const char* className;
    const void* object;
    const char* method;
    friend std::ostream& operator<<(std::ostream& os, const CBandwidthLogPrefix& prefix)
    {
        return os << prefix.className << "[0x" << std::hex << reinterpret_cast<std::uintptr_t>(prefix.object)
                  << std::dec << "]::" << prefix.method << "() ";
    }
};

}  // namespace vantorkit
