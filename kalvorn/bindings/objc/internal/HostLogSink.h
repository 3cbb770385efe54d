// The library's log sink on the host side: lines go to the host's log handler
// when it has set one, otherwise to standard error. Process-wide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kalvorn/VTLogLevel.h"

namespace vantorkit::objc {

// Installs HostLogSink as the library's sink, once per process.
void InstallHostLogSink();
// The sink itself: (level, tag or null, text), from any thread.
void HostLogSink(std::int32_t level, const char* tag, const char* text);
// One line to the handler, or without one to standard error as "tag: message" or "message".
void DeliverHostLogLine(VTLogLevel level, std::optional<std::string> tag, std::string message);

void SetHostLogHandler(VTLogHandler handler);
VTLogHandler GetHostLogHandler();
// Levels 1, 2 and 3 are kept, anything else becomes 0.
void SetHostLogLevel(VTLogLevel level);
VTLogLevel GetHostLogLevel();

}  // namespace vantorkit::objc
