// What the WebSocket package asks of its streams: the platform's byte streams,
// and for an output stream two more answers, which NSOutputStream(WavecrestExtention)
// gives every platform output stream: the stream that carries the TLS settings
// (the stream itself) and the bandwidth notification (none). A stream that wraps
// another (the throttled send stream) answers both through VTWCOutputStreamExtension.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/streams/Stream.h"

namespace vantorkit {

using VTWCStreamProtocol = platform::streams::NSStream;
using VTWCInputStreamProtocol = platform::streams::NSInputStream;
using VTWCOutputStreamProtocol = platform::streams::NSOutputStream;

// Told before each write how many bytes of which frame go out.
class VTWCSendBandwidthNotification {
public:
    virtual ~VTWCSendBandwidthNotification() = default;
    virtual void reserveBandwidthForSize(std::uint64_t size, std::uint64_t frameNr) = 0;
};

class VTWCOutputStreamExtension {
public:
    virtual ~VTWCOutputStreamExtension() = default;
    virtual std::shared_ptr<VTWCOutputStreamProtocol> underlyingOutput() = 0;
    virtual std::shared_ptr<VTWCSendBandwidthNotification> bandwidthManagerNotification() = 0;
};

// NSOutputStream(WavecrestExtention).
std::shared_ptr<VTWCOutputStreamProtocol> underlyingOutput(const std::shared_ptr<VTWCOutputStreamProtocol>& stream);
std::shared_ptr<VTWCSendBandwidthNotification> bandwidthManagerNotification(
    const std::shared_ptr<VTWCOutputStreamProtocol>& stream);

}  // namespace vantorkit
