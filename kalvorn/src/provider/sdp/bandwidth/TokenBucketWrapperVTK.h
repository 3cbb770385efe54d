// Stands in front of a media framework token bucket: forwards every operation
// to it, holding for the metering operations a lock shared with the other
// wrappers of the owner and with the token bucket manager's periodic work,
// and answers sensibly when it has no real bucket.
#pragma once

#include <memory>
#include <mutex>

#include "platform/pellumar/TokenBucket.h"

namespace vantorkit {

class CSyncLock;

class CTokenBucketWrapperVTK : public media::ITokenBucketWrapper {
public:
    static constexpr std::int64_t kLongWaitMs = 1000;

    explicit CTokenBucketWrapperVTK(std::shared_ptr<CSyncLock> lock);
    ~CTokenBucketWrapperVTK() override;
    CTokenBucketWrapperVTK(const CTokenBucketWrapperVTK&) = delete;
    CTokenBucketWrapperVTK& operator=(const CTokenBucketWrapperVTK&) = delete;

    std::int32_t GetTokenBucketType() override;
    std::int32_t Configure(const media::TokenBucketConfig& config, std::int32_t mode) override;
    std::int32_t SetExpectedRateKbps(std::int32_t rateKbps) override;
    std::int32_t SetStaticMaxRateKbps(std::int32_t rateKbps) override;
    std::int32_t SetDynamicMaxRateKbps(std::int32_t rateKbps) override;
    media::FrameSendTiming RequestFrameShaping(std::uint32_t unFrameNumber, std::int32_t nFrameSize,
                                               std::uint32_t unFramesPerSecond) override;
    media::PacketSendTiming IsBandwidthAvailable(std::int32_t lPacketSize, std::uint32_t unFrameNumber) override;
    std::int32_t RemoveTokens(std::int32_t lTokenBytesToRemove, std::uint32_t frameNumber,
                              bool bOnlyRemoveSurplus) override;
    std::int64_t GetDurationMSecs() override;
    std::int32_t OfferTokens(std::int32_t lTokenBytesOffered, std::int64_t nDeltaTimeMSecs,
                             std::int64_t nNowTimestamp) override;
    std::int64_t GetAuxiliaryValue1() override;
    std::int64_t GetAuxiliaryValue2() override;
    std::int64_t GetTokenDeficit() override;
    std::int64_t GetTokenSurplus() override;
    std::int64_t GetTokensWanted() override;
    std::int64_t GetTokenBalance() override;
    void InsertTokenBucket(const std::shared_ptr<media::ITokenBucket>& bucket) override;
    std::shared_ptr<media::ITokenBucket> ExtractTokenBucket() override;

    // The real bucket's configuration, or all tokens and zeros without a media framework bucket.
    media::TokenBucketConfig GetTokenBucketConfig();
    // The real bucket's counters, zeros without a media framework bucket.
    media::TokenBucketStatistics GetStatisticsSnapshot();

private:
    std::shared_ptr<media::ITokenBucket> Real() const;
    // A getter of the real bucket, without the shared lock; 0 without one.
    std::int64_t Get(std::int64_t (media::ITokenBucket::*getter)()) const;

    // Guards the pointer only; the shared lock serialises the metering.
    mutable std::mutex m_RealLock;
    std::shared_ptr<media::ITokenBucket> m_pRealBucket;
    std::shared_ptr<CSyncLock> m_pLock;
};

}  // namespace vantorkit
