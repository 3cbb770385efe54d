/*
 * Passes log lines of the media framework to VTClient::log and translates levels in both
 * directions. onLogMessage is the entry point for a line and uses only the conversion to
 * VTLogLevel.
 */
#include "bindings/objc/VTMediaEngineLogProvider.h"

#include "kalvorn/VTClient.h"

std::shared_ptr<VTMediaEngineLogProvider> VTMediaEngineLogProvider::init()
{
    return std::shared_ptr<VTMediaEngineLogProvider>(new VTMediaEngineLogProvider());
}

std::int64_t VTMediaEngineLogProvider::convertFromVTLogLevel(VTLogLevel level)
{
    switch (level) {
    case VTLogLevelError:
        return 1;
    case VTLogLevelWarning:
        return 2;
    case VTLogLevelInfo:
    case VTLogLevelDebug:
        // Info and debug share level 3, so the way back cannot separate them: VTLogLevelInfo
        // becomes 3, and 3 becomes VTLogLevelDebug.
        return 3;
    default:
        return 1;
    }
}

VTLogLevel VTMediaEngineLogProvider::convertFromVTMediaLogLevel(std::int64_t level)
{
    switch (level) {
    case 0:
        return VTLogLevelDebug;
    case 1:
        return VTLogLevelError;
    case 2:
        return VTLogLevelWarning;
    case 3:
    case 4:
    case 5:
        return VTLogLevelDebug;
    default:
        return VTLogLevelError;
    }
}

void VTMediaEngineLogProvider::onLogMessage(const std::string& message, std::int64_t level,
                                            const std::optional<std::string>& tag)
{
    // VTClient::log takes the tag before the message, the reverse of the order in which they
    // arrive here.
    VTClient::log(convertFromVTMediaLogLevel(level), tag, message);
}
