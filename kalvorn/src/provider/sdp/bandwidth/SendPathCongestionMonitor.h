// Whether the send path is congested: congestion-control suggestions, network
// back-pressure and a content stream under-sending while backlogged are
// events, each weighing less with age over five minutes; a stream whose
// weighted events pass 0.03 is congested. Also keeps the bytes requested and
// sent per stream, whose difference is the backlog.
#pragma once

#include <array>
#include <cstdint>

#include "base/SyncLock.h"
#include "platform/pellumar/BandwidthTypes.h"
#include "platform/pellumar/TokenBucket.h"
#include "provider/sdp/bandwidth/MeasurementsOverTime.h"

namespace vantorkit {

class SendPathCongestionMonitor {
public:
    static constexpr std::int64_t kEventWindowMs = 300000;
    static constexpr std::int64_t kEventAgeOffsetMs = 10000;
    static constexpr float kEventWeight = 100.0f;
    static constexpr float kCongestionThreshold = 0.03f;
    static constexpr std::int64_t kBackloggedWindowMs = 3500;
    static constexpr std::uint32_t kBacklogBytes = 25001;
    static constexpr std::int32_t kUnderSendingKbps = 71;

    SendPathCongestionMonitor();

    void RecordSentBytes(std::int32_t streamType, std::uint32_t bytes, std::uint32_t frameNumber);
    void RecordRequestedBytes(std::int32_t streamType, std::uint32_t frameNumber, std::uint32_t bytes);
    std::uint32_t GetPendingBytes(std::int32_t streamType);
    void FuncNetworkBackPressureReport(std::int32_t streamType, std::int32_t messageLength, std::uint32_t frameNumber);
    void FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType, std::int32_t rateKbps,
                                                       std::int32_t deltaKbps);
    bool IsCongested();
    bool IsUnderSendingWhenBacklogged(std::int32_t streamType);
    void UpdateBucketStatistics(std::int32_t streamType, const media::TokenBucketStatistics& snapshot,
                                std::int64_t now);
    void OnTimer();

private:
    struct CBucketStatistics {
        media::TokenBucketStatistics m_Snapshot;
        std::int64_t m_llTime = 0;
        std::int64_t m_llElapsed = 0;
        std::uint32_t m_unByteDifference = 0;
    };

    // Adds an event of the stream type and answers the assessment after it.
    float RecordEvent(std::int32_t streamType, bool& gotResult);

    std::array<MeasurementsOverTimeHyperbolicDecay<float>, media::kBandwidthStreamCount> m_Events;
    CSyncLock m_EventLock;
    std::array<std::uint32_t, media::kBandwidthStreamCount> m_SentBytes{};
    std::array<std::uint32_t, media::kBandwidthStreamCount> m_RequestedBytes{};
    CSyncLock m_CounterLock;
    // Core thread only.
    std::array<MeasurementsOverTimeIntegerTypes<std::int32_t>, media::kBandwidthStreamCount> m_BackloggedRates;
    std::array<CBucketStatistics, media::kBandwidthStreamCount> m_BucketStatistics;
};

}  // namespace vantorkit
