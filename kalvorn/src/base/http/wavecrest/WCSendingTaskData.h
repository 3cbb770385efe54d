// One queued write of the WebSocket package: the bytes of one complete frame and
// the completion told when they are written (or with the error that ended them).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/streams/Stream.h"

namespace vantorkit {

struct VTWCSendingTaskData {
    using Completion = std::function<void(const platform::streams::ErrorRef& error)>;

    std::vector<std::uint8_t> data;
    Completion completeNotification;  // may be empty
};

}  // namespace vantorkit
