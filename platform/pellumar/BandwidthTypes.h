// What the media framework's bandwidth classes share: the stream types, the
// timing answers of the token buckets, and the interfaces through which the
// send and receive streams report to whoever manages the call's bandwidth.
// The streams call those interfaces on the media threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantorkit::media {

enum etBandwidthStreamType : std::int32_t {
    eBST_NONE = 2,
    eBST_AUDIO = 4,
    eBST_VIDEO_MAIN = 40,
    eBST_VIDEO_PRESENTATION = 72,
    eBST_DATA_PRESENTATION = 144,
};
// "eBST_AUDIO" ...; "eBST_UNDEFINED" for any other value.
const char* GetBandwidthStreamTypeStr(std::int32_t type);

// Per-stream tables have these entries: audio, main video, video presentation,
// data presentation, and one for every other value.
constexpr std::size_t kBandwidthStreamCount = 5;
constexpr std::size_t BandwidthStreamIndex(std::int32_t type)
{
    switch (type) {
    case eBST_AUDIO:
        return 0;
    case eBST_VIDEO_MAIN:
        return 1;
    case eBST_VIDEO_PRESENTATION:
        return 2;
    case eBST_DATA_PRESENTATION:
        return 3;
    default:
        return 4;
    }
}
// The order in which every stream type is visited.
constexpr std::array<std::int32_t, kBandwidthStreamCount> kBandwidthStreamTypes = {
    eBST_AUDIO, eBST_DATA_PRESENTATION, eBST_VIDEO_PRESENTATION, eBST_VIDEO_MAIN, eBST_NONE};

enum etErrorCode : std::int32_t {
    eERROR_NONE = 0,
    eERROR_INVALID_ARGUMENT = 104,
    eERROR_NOT_AVAILABLE = 105,
};

// When a frame may go: now, or after a wait. The default is "send now".
struct FrameSendTiming {
    bool bOKSendNow = true;
    bool WaitTimeCapMax = false;  // the wait was cut to the longest wait a bucket gives
    std::int64_t PktWaitMS = 0;
    std::int64_t WhenToSendTS = 0;
    std::int64_t FrameSndTotalMS = 0;  // time the frame takes at the bucket's rate
    std::int64_t NxtFrmDelayMS = 0;
    std::int64_t NxtFrmWhenSendTS = 0;
};

// When a packet may go. The default is "send now".
struct PacketSendTiming {
    bool bOKSendNow = true;
    bool WaitTimeCapMax = false;
    std::int64_t PktWaitMS = 0;
    std::int64_t WhenToSendTS = 0;
};

// Receive limits a receive stream was told of, in kbit/s.
struct ReceiveRateInfo {
    std::int32_t m_nCurrentKbps = 0;
    std::int32_t m_nTargetKbps = 0;
    std::int32_t m_nMinimumKbps = 0;
    std::int32_t m_nMaximumKbps = 0;
};

class IBandwidthSendManagementFunctions {
public:
    virtual ~IBandwidthSendManagementFunctions() = default;

    virtual void FuncBytesSentReport(std::int32_t streamType, std::uint32_t bytes, std::uint32_t frameNumber) = 0;
    virtual void FuncNetworkBackPressureReport(std::int32_t streamType, std::int32_t messageLength,
                                               std::uint32_t frameNumber) = 0;
    virtual void FuncIgnoredReport(std::int32_t streamType, std::int32_t value) = 0;
    // rateValue: the sender's rate in units of 125000 bytes (one Mbit), 0 when it has none.
    virtual FrameSendTiming FuncRequestFrameSendTiming(std::int32_t streamType, std::uint32_t frameNumber,
                                                       std::uint32_t bytes, std::uint32_t rateValue) = 0;
    virtual FrameSendTiming FuncRequestFrameShaping(std::int32_t streamType, std::uint32_t frameNumber,
                                                    std::int32_t frameSize, std::uint32_t framesPerSecond) = 0;
    // The dynamic send rate now in force.
    virtual std::uint32_t FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType,
                                                                        std::int32_t sendRateLimitKbps,
                                                                        std::int32_t rateDeltaKbps) = 0;
    virtual std::int32_t FuncBandwidthLimitChangedReport(std::int32_t streamType, std::int32_t staticOrigin,
                                                         std::int32_t staticLimitKbps, std::int32_t dynamicOrigin,
                                                         std::int32_t dynamicLimitKbps) = 0;
};

class IBandwidthReceiveManagementFunctions {
public:
    virtual ~IBandwidthReceiveManagementFunctions() = default;

    virtual void FuncBytesReceivedReport(std::int32_t streamType, std::uint32_t bytes) = 0;
    virtual bool FuncIsEnabled(std::int32_t streamType) = 0;
    virtual void FuncIgnoredReport(std::int32_t streamType, std::int32_t value) = 0;
    // The dynamic receive limit now in force.
    virtual std::int32_t FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType,
                                                                       std::int32_t receiveRateKbps,
                                                                       std::int32_t rateDeltaKbps) = 0;
    // current, minimum, target, maximum.
    virtual void FuncNewReceiveBandwidthLimitsReport(std::int32_t streamType, std::int32_t a, std::int32_t b,
                                                     std::int32_t c, std::int32_t d) = 0;
};

// Milliseconds of the monotonic clock the buckets meter with. Tests may give
// their own source (null restores the monotonic clock); any thread.
std::int64_t MediaClockMilliseconds();
using MediaClockSource = std::int64_t (*)();
void SetMediaClockSource(MediaClockSource source);

}  // namespace vantorkit::media
