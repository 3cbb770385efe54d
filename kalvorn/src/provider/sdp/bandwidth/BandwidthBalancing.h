// Sees every report of the send streams: measures what each sends, meters the
// content stream (video or data presentation) through a token bucket of its
// own and, when the path is congested while the content stream has room under
// its limit and a backlog of more than 1.5 s, lends up to 300 kbit/s of the
// main video stream's rate to it for that long, then gives it back over twice
// that time. Writes a report line per tick and a long-term one every 15 s.
//
// The management functions come from the media threads, OnTimer from the core
// thread. Lock order: limits lock, then the monitor's locks or the content
// bucket's lock; the rate lock is never held while another lock is taken.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/ExpiringFlag.h"
#include "base/SyncLock.h"
#include "platform/pellumar/BandwidthTypes.h"
#include "provider/sdp/bandwidth/MeasurementsOverTime.h"
#include "provider/sdp/bandwidth/SendPathCongestionMonitor.h"
#include "provider/sdp/bandwidth/TokenBucketWrapperVTK.h"

namespace vantorkit {

class CBandwidthSendManagerVTK;

class CBandwidthBalancing : public media::IBandwidthSendManagementFunctions {
public:
    static constexpr std::int32_t kNoLimit = 2147483647;
    static constexpr std::int64_t kSentWindowMs = 1000;
    static constexpr std::int64_t kContentRateWindowMs = 3000;
    static constexpr std::int32_t kContentBucketRateKbps = 2000;
    static constexpr std::int32_t kMaxReallocationKbps = 300;
    static constexpr std::int32_t kMinMainVideoRateKbps = 100;
    static constexpr std::int32_t kMinHeadroomKbps = 101;
    static constexpr std::int64_t kMinBucketDurationMs = 1501;
    static constexpr std::int64_t kLongTermReportMs = 15000;

    CBandwidthBalancing();
    ~CBandwidthBalancing() override;
    CBandwidthBalancing(const CBandwidthBalancing&) = delete;
    CBandwidthBalancing& operator=(const CBandwidthBalancing&) = delete;

    void SetBandwidthSendManager(CBandwidthSendManagerVTK* sendManager) { m_pSendManager.store(sendManager); }
    void EnableShapingAndRegulating(bool enable);

    void FuncBytesSentReport(std::int32_t streamType, std::uint32_t bytes, std::uint32_t frameNumber) override;
    void FuncNetworkBackPressureReport(std::int32_t streamType, std::int32_t messageLength,
                                       std::uint32_t frameNumber) override;
    void FuncIgnoredReport(std::int32_t streamType, std::int32_t value) override;
    media::FrameSendTiming FuncRequestFrameSendTiming(std::int32_t streamType, std::uint32_t frameNumber,
                                                      std::uint32_t bytes, std::uint32_t rateValue) override;
    media::FrameSendTiming FuncRequestFrameShaping(std::int32_t streamType, std::uint32_t frameNumber,
                                                   std::int32_t frameSize, std::uint32_t framesPerSecond) override;
    std::uint32_t FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType,
                                                                std::int32_t sendRateLimitKbps,
                                                                std::int32_t rateDeltaKbps) override;
    std::int32_t FuncBandwidthLimitChangedReport(std::int32_t streamType, std::int32_t staticOrigin,
                                                 std::int32_t staticLimitKbps, std::int32_t dynamicOrigin,
                                                 std::int32_t dynamicLimitKbps) override;

    // The tick, about once a second.
    void OnTimer();
    std::int32_t GetRecentSendRateUsageKbps(std::int32_t streamType, bool longTerm);
    SendPathCongestionMonitor& GetCongestionMonitor() { return m_Monitor; }

    // The reallocation as it stands.
    bool IsReallocationActive();
    std::int32_t GetReduction();
    std::int32_t GetMainVideoRate();
    std::int32_t GetActivePresentationType() const { return m_nActivePresentationType.load(); }
    // The usage bar of a report line, from its values in kbit/s.
    static std::string UsageBar(std::int64_t mainLimit, std::int64_t reduction, std::int64_t contentLimit,
                                std::int64_t contentRate, std::int64_t mainRate);

private:
    static bool IsContent(std::int32_t streamType);
    // The video presentation rate, or the data presentation rate when that is 0.
    std::int32_t GetContentRate(bool longTerm);
    // Under the limits lock.
    void OnContentSendRequest(std::int32_t streamType, std::uint32_t frameNumber, std::uint32_t bytes);
    void ConsiderReallocation(std::int32_t streamType);
    void StartReallocation(std::int64_t headroom, std::int64_t duration);
    void UpdateReallocation(std::int64_t now);
    bool IsReallocationUpdateDue(std::int64_t now) const;
    void AdjustReallocation(std::int64_t now);
    const char* BalanceLinePrefix() const;

    void ApplyMainVideoLimit();
    void LogTimerReport();
    void LogLongTermReport();
    void ResetLongTermMeasurements();

    std::atomic<CBandwidthSendManagerVTK*> m_pSendManager{nullptr};
    std::atomic<std::int32_t> m_nActivePresentationType{media::eBST_DATA_PRESENTATION};
    std::atomic<bool> m_bEnableShapingAndRegulating{true};
    std::array<std::int32_t, media::kBandwidthStreamCount> m_StaticLimit{};
    std::array<std::int32_t, media::kBandwidthStreamCount> m_StaticOrigin{};
    std::array<std::int32_t, media::kBandwidthStreamCount> m_DynamicLimit{};
    std::array<std::int32_t, media::kBandwidthStreamCount> m_DynamicOrigin{};
    std::array<MeasurementsOverTimeIntegerTypes<std::int32_t>, media::kBandwidthStreamCount> m_SentBytes;
    CSyncLock m_RateLock;
    CSyncLock m_LimitsLock;
    MeasurementsOverTimeIntegerTypes<std::int32_t> m_ContentRates;
    SendPathCongestionMonitor m_Monitor;
    std::shared_ptr<CSyncLock> m_pContentBucketLock;
    CTokenBucketWrapperVTK m_ContentBucket;
    std::int64_t m_llLastBucketDuration = 0;
    std::uint32_t m_unReservedBytes = 0;
    CExpiringFlag m_LongTermCadence{kLongTermReportMs};
    // The reallocation, under the limits lock.
    bool m_bReallocationActive = false;
    bool m_bBalancingEnabled = true;
    std::int32_t m_nMainVideoRate = kNoLimit;
    std::int32_t m_nReduction = 0;
    OneShotLinearDecay<std::int32_t> m_Decay;
    std::int64_t m_llLastUpdateTime = 0;
    std::int32_t m_nLastAppliedMainVideoLimit = kNoLimit;
};

}  // namespace vantorkit
