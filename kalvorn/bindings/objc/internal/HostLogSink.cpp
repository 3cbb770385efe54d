/*
 * Routes the library's log lines to one process-wide host handler, or to NSLog when none is set.
 * HostLogSink turns the raw level and C strings into host values, and DeliverHostLogLine picks the
 * receiver. The mutex guards the handler pointer but is not held while the handler runs, so a
 * handler may itself read or replace the handler.
 */
#include "bindings/objc/internal/HostLogSink.h"

#include <memory>
#include <mutex>
#include <string>

#include "base/Log.h"
#include "platform/foundation/NSAutoreleasePoolScope.h"
#include "platform/foundation/NSLog.h"

namespace vantorkit::objc {

namespace {
std::once_flag g_InstallOnce;
std::mutex g_HandlerMutex;
// Shared, so that a line in flight keeps the handler it took.
std::shared_ptr<const VTLogHandler>& g_pHandler = *new std::shared_ptr<const VTLogHandler>();

VTLogLevel ToLogLevel(std::int64_t level)
{
    switch (level) {
    case VTLogLevelWarning:
    case VTLogLevelInfo:
    case VTLogLevelDebug:
        return static_cast<VTLogLevel>(level);
    default:
        return VTLogLevelError;
    }
}

std::shared_ptr<const VTLogHandler> CurrentHandler()
{
    std::lock_guard<std::mutex> lock(g_HandlerMutex);
    return g_pHandler;
}
}  // namespace

void InstallHostLogSink()
{
    std::call_once(g_InstallOnce, [] { SetLogSink(&HostLogSink); });
}

void HostLogSink(std::int32_t level, const char* tag, const char* text)
{
    // Lines come from any thread, so each brings its own pool, which lasts until the line is
    // delivered.
    platform::foundation::NSAutoreleasePoolScope pool;
    // A null tag stays distinct from an empty one: without a handler, text "x" prints as "x" for
    // null but as ": x" for empty.
    std::optional<std::string> tagText;
    if (tag != nullptr) {
        tagText = tag;
    }
    DeliverHostLogLine(ToLogLevel(level), std::move(tagText), text != nullptr ? text : "");
}

void DeliverHostLogLine(VTLogLevel level, std::optional<std::string> tag, std::string message)
{
    const std::shared_ptr<const VTLogHandler> handler = CurrentHandler();
    if (handler && *handler) {
        (*handler)(level, std::move(tag), std::move(message));
        return;
    }
    platform::foundation::NSLog(tag ? *tag + ": " + message : message);
}

void SetHostLogHandler(VTLogHandler handler)
{
    // An empty handler is stored as null, which sends later lines back to NSLog.
    auto replacement = handler ? std::make_shared<const VTLogHandler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(g_HandlerMutex);
    g_pHandler = std::move(replacement);
}

VTLogHandler GetHostLogHandler()
{
    const std::shared_ptr<const VTLogHandler> handler = CurrentHandler();
    return handler ? *handler : VTLogHandler();
}

void SetHostLogLevel(VTLogLevel level)
{
    std::lock_guard<std::mutex> lock(g_HandlerMutex);
    SetLogLevel(static_cast<std::int32_t>(ToLogLevel(static_cast<std::int64_t>(level))));
}

VTLogLevel GetHostLogLevel() { return ToLogLevel(GetLogLevel()); }

}  // namespace vantorkit::objc
