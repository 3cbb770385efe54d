// The client's bandwidth manager: owner of the send and receive managers that
// every call of the client shares, each made on first use.
//
// The send manager hears the media framework's send streams (on the media
// threads) through the balancing and adds capacity limits, maximum send rates,
// frame timing from the streams' token buckets (each behind a wrapper sharing
// one lock) and a 500 ms timer on the core thread that drives the token bucket
// manager and, once a second, the balancing. The timer runs while someone
// holds the proxy StartTimer returns; the timer keeps the send manager alive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/ExpiringFlag.h"
#include "platform/pellumar/BandwidthReceiveManager.h"
#include "platform/pellumar/BandwidthSendManager.h"
#include "provider/sdp/bandwidth/BandwidthBalancing.h"

namespace vantorkit {

class CSyncLock;
class CTimer;
class ICoreFacilities;
class CBandwidthSendManagerVTK;

class CBandwidthSendManagerTimerProxy {
public:
    static constexpr char kTimerName[] = "Bandwidth Manager Idle Timer";

    CBandwidthSendManagerTimerProxy();
    ~CBandwidthSendManagerTimerProxy();
    CBandwidthSendManagerTimerProxy(const CBandwidthSendManagerTimerProxy&) = delete;
    CBandwidthSendManagerTimerProxy& operator=(const CBandwidthSendManagerTimerProxy&) = delete;

    // Makes the timer the first time; (re)configures it as repeating with the
    // send manager's tick and starts it when it does not run.
    void StartTimer(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                    const std::shared_ptr<CBandwidthSendManagerVTK>& sendManager, std::uint64_t intervalMs);
    void StopTimer();
    CTimer* GetTimer() const { return m_pTimer.get(); }

private:
    std::unique_ptr<CTimer> m_pTimer;
};

class CBandwidthSendManagerVTK : public media::CBandwidthSendManager, public media::IBandwidthSendManagementFunctions {
public:
    static constexpr std::uint64_t kTimerIntervalMs = 500;
    static constexpr std::int64_t kBalancingCadenceMs = 1000;

    static std::shared_ptr<CBandwidthSendManagerVTK> Create(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    explicit CBandwidthSendManagerVTK(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CBandwidthSendManagerVTK() override;

    media::CMediaCapacityLimitMediator* GetCapacityLimitMediator(std::int32_t streamType) override;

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

    // Lifts every stream's CongestionReportLimit; a call starts unlimited.
    void ClearDynamicLimits();
    // The proxy that keeps the timer running while it is held.
    std::shared_ptr<CBandwidthSendManagerTimerProxy> StartTimer();
    void StopTimer();
    void OnBandwidthTimer();

    CBandwidthBalancing& GetBalancing() { return m_Balancing; }

private:
    void ReplaceTokenBucketWrapper(std::int32_t streamType);

    CBandwidthBalancing m_Balancing;
    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    std::weak_ptr<CBandwidthSendManagerTimerProxy> m_pTimerProxy;
    CExpiringFlag m_BalancingCadence{kBalancingCadenceMs};
    std::shared_ptr<CSyncLock> m_pLockTokenBuckets;
};

class CBandwidthReceiveManagerVTK : public media::CBandwidthReceiveManager,
                                    public media::IBandwidthReceiveManagementFunctions {
public:
    static std::shared_ptr<CBandwidthReceiveManagerVTK> Create(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    CBandwidthReceiveManagerVTK() = default;

    void FuncBytesReceivedReport(std::int32_t streamType, std::uint32_t bytes) override;
    bool FuncIsEnabled(std::int32_t streamType) override;
    void FuncIgnoredReport(std::int32_t streamType, std::int32_t value) override;
    std::int32_t FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType, std::int32_t receiveRateKbps,
                                                               std::int32_t rateDeltaKbps) override;
    void FuncNewReceiveBandwidthLimitsReport(std::int32_t streamType, std::int32_t a, std::int32_t b, std::int32_t c,
                                             std::int32_t d) override;
};

class CBandwidthManager {
public:
    explicit CBandwidthManager(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    virtual ~CBandwidthManager();
    CBandwidthManager(const CBandwidthManager&) = delete;
    CBandwidthManager& operator=(const CBandwidthManager&) = delete;

    std::shared_ptr<CBandwidthSendManagerVTK> GetBandwidthSendManager();
    std::shared_ptr<CBandwidthReceiveManagerVTK> GetBandwidthReceiveManager();

    // The client's managers for a call; shaping off unless regulation is enabled.
    // The out parameters stay empty (logged) without a bandwidth manager.
    static void SetupBandwidthSendReceiveManagers(ICoreFacilities& coreFacilities,
                                                  std::shared_ptr<CBandwidthSendManagerVTK>& sendManager,
                                                  bool bEnableBandwidthRegulation,
                                                  std::shared_ptr<CBandwidthReceiveManagerVTK>& receiveManager);

private:
    std::mutex m_Lock;
    std::shared_ptr<CBandwidthSendManagerVTK> m_pSendManager;
    std::shared_ptr<CBandwidthReceiveManagerVTK> m_pReceiveManager;
    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
};

}  // namespace vantorkit
