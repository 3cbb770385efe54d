// The bridge from the media framework's log into the library's log: each line is
// handed to VTClient::log with the level converted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTLogLevel.h"
#include "platform/foundation/NSObject.h"
#include "platform/pellumar/VTMediaServices.h"

class VT_HIDDEN VTMediaEngineLogProvider : public platform::foundation::NSObject, public VTMediaLogProvider {
public:
    static std::shared_ptr<VTMediaEngineLogProvider> init();

    // The media framework's level: 0 gives 1, 1 gives 2, 2 and 3 give 3, anything else 1.
    static std::int64_t convertFromVTLogLevel(VTLogLevel level);
    // The host's level: 0 gives 3, 1 gives 0, 2 gives 1, 3 to 5 give 3, anything else 0.
    static VTLogLevel convertFromVTMediaLogLevel(std::int64_t level);

    void onLogMessage(const std::string& message, std::int64_t level, const std::optional<std::string>& tag) override;

private:
    VTMediaEngineLogProvider() = default;
};
