// One sender's share of the send bandwidth, as the media framework's send
// manager hands it out. A sender asks before it writes, may be told to wait,
// and reports what it wrote. This stream allows everything at once; paced
// streams derive from it. Held by shared pointers; any thread.
#pragma once

#include <cstdint>

namespace vantorkit::media {

class CBandwidthSendStream {
public:
    // Frame reservations of WebSocket messages pass this value.
    static constexpr std::int32_t kWebsocketFrameReservation = 400;

    CBandwidthSendStream() = default;
    virtual ~CBandwidthSendStream() = default;
    CBandwidthSendStream(const CBandwidthSendStream&) = delete;
    CBandwidthSendStream& operator=(const CBandwidthSendStream&) = delete;

    // Made once by a sender that paces a byte stream through this one.
    virtual void Configure(std::int32_t priority, bool pacingEnabled);
    // Whether bytes may be sent now. When they may not, delayMs is set to the
    // milliseconds after which to ask again, at least 1.
    virtual bool CanSendBytes(std::uint64_t bytes, std::int32_t flags, std::int64_t& delayMs);
    virtual void ReportBytesSent(std::uint64_t bytes, std::int32_t flags);
    // Bytes that were allowed but never went out.
    virtual void ReportBytesNotSent(std::uint64_t bytes, std::int32_t flags);
    // Announces a frame of the given size; true when the bandwidth is reserved.
    virtual bool ReserveFrameBandwidth(std::uint32_t frameNumber, std::uint64_t size, std::int32_t reservation);
    // kb/s; 0 when there is no limit.
    virtual std::int32_t GetMaxStaticRateKbps() const;
    virtual std::int32_t GetMaxDynamicRateKbps() const;
};

}  // namespace vantorkit::media
