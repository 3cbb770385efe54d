// Log levels and the log handler a host may set on VTClient.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum VTLogLevel : std::uint64_t {
    VTLogLevelError = 0,
    VTLogLevelWarning = 1,
    VTLogLevelInfo = 2,
    VTLogLevelDebug = 3,
};

// (level, tag or nothing, message); called on whichever thread wrote the line.
using VTLogHandler = std::function<void(VTLogLevel, std::optional<std::string> tag, std::string message)>;
