// The send side of a call's bandwidth: one send stream, one capacity-limit
// mediator and one token bucket per stream type, and the token bucket
// manager. Whoever manages the bandwidth derives from CBandwidthSendManager,
// installs the per-type objects with its management functions, and hears the
// streams' reports through them.
//
// The per-type objects are installed on the core thread before the media
// threads use them; lookups and the streams are safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/pellumar/BandwidthSendStream.h"
#include "platform/pellumar/BandwidthTypes.h"
#include "platform/pellumar/MediaCapacityLimitMediator.h"
#include "platform/pellumar/TokenBucket.h"
#include "platform/pellumar/TokenBucketManager.h"

namespace vantorkit::media {

// A send stream of one stream type: its sender asks its token bucket before
// sending and reports through the management functions. The byte-stream
// operations of CBandwidthSendStream map onto the same bucket and reports.
class CTokenBucketSendStream : public CBandwidthSendStream {
public:
    CTokenBucketSendStream(std::int32_t streamType, std::weak_ptr<IBandwidthSendManagementFunctions> functions);

    std::int32_t GetStreamType() const { return m_nStreamType; }
    // The bucket the stream asks; the send manager installs it.
    void InstallTokenBucket(std::int32_t streamType, const std::shared_ptr<ITokenBucket>& bucket);
    std::shared_ptr<ITokenBucket> GetTokenBucket() const;
    void SetMaxRates(std::int32_t staticKbps, std::int32_t dynamicKbps);
    // The lower of the static and dynamic maximum rates that limit the stream, kbit/s; 0 for none.
    std::int32_t GetUpperLimitKbps() const;

    // What the stream's sender does.
    PacketSendTiming IsBandwidthAvailable(std::int32_t packetSize, std::uint32_t frameNumber);
    void SentBytes(std::uint32_t bytes, std::uint32_t frameNumber);
    void NetworkBackPressure(std::int32_t messageLength, std::uint32_t frameNumber);
    FrameSendTiming RequestFrameSendTiming(std::uint32_t frameNumber, std::uint32_t bytes, std::uint32_t rateValue);
    FrameSendTiming RequestFrameShaping(std::uint32_t frameNumber, std::int32_t frameSize,
                                        std::uint32_t framesPerSecond);
    std::uint32_t CongestionControlSuggestedBandwidth(std::int32_t sendRateLimitKbps, std::int32_t rateDeltaKbps);
    std::int32_t BandwidthLimitChanged(std::int32_t staticOrigin, std::int32_t staticLimitKbps,
                                       std::int32_t dynamicOrigin, std::int32_t dynamicLimitKbps);

    // CBandwidthSendStream: the byte stream counts as the frame last reserved.
    bool CanSendBytes(std::uint64_t bytes, std::int32_t flags, std::int64_t& delayMs) override;
    void ReportBytesSent(std::uint64_t bytes, std::int32_t flags) override;
    void ReportBytesNotSent(std::uint64_t bytes, std::int32_t flags) override;
    bool ReserveFrameBandwidth(std::uint32_t frameNumber, std::uint64_t size, std::int32_t reservation) override;
    std::int32_t GetMaxStaticRateKbps() const override { return m_nStaticMaxKbps.load(); }
    std::int32_t GetMaxDynamicRateKbps() const override { return m_nDynamicMaxKbps.load(); }

private:
    std::shared_ptr<IBandwidthSendManagementFunctions> Functions() const { return m_pFunctions.lock(); }

    const std::int32_t m_nStreamType;
    const std::weak_ptr<IBandwidthSendManagementFunctions> m_pFunctions;
    mutable std::mutex m_Lock;
    std::shared_ptr<ITokenBucket> m_pTokenBucket;
    std::atomic<std::int32_t> m_nStaticMaxKbps{0};
    std::atomic<std::int32_t> m_nDynamicMaxKbps{0};
    std::atomic<std::uint32_t> m_unFrameNumber{0};
};

class CBandwidthSendManager : public std::enable_shared_from_this<CBandwidthSendManager> {
public:
    CBandwidthSendManager();
    virtual ~CBandwidthSendManager();
    CBandwidthSendManager(const CBandwidthSendManager&) = delete;
    CBandwidthSendManager& operator=(const CBandwidthSendManager&) = delete;

    // The stream type's send stream (reporting to the functions, which it does
    // not keep alive), its mediator and, unless the bucket type is
    // eTOKEN_BUCKET_TYPE_NONE, its token bucket.
    void InstallObjectsByType(const std::shared_ptr<IBandwidthSendManagementFunctions>& functions,
                              std::int32_t streamType, std::int32_t bucketType);
    virtual void InstallTokenBucket(std::int32_t streamType, std::int32_t bucketType);
    virtual CTokenBucketSendStream* GetBandwidthSendStream(std::int32_t streamType);
    std::shared_ptr<CTokenBucketSendStream> GetBandwidthSendStreamPtr(std::int32_t streamType) const;
    virtual CMediaCapacityLimitMediator* GetRateLimitMediator(std::int32_t streamType);
    std::shared_ptr<CMediaCapacityLimitMediator> GetRateLimitMediatorPtr(std::int32_t streamType) const;
    // The mediator the regulator and congestion reports limit; none here.
    virtual CMediaCapacityLimitMediator* GetCapacityLimitMediator(std::int32_t streamType);
    // The application's limit for every stream of the call (AppConfigLimit).
    virtual void SetCallStaticMaxRateKbps(std::int32_t rateKbps);
    virtual TokenBucketConfig GetTokenBucketConfigForMediaType(std::int32_t streamType) const;
    // The stream's and its bucket's maximum rates; the answer is the bucket's rate in force.
    std::int32_t SetStaticMaxSendRateKbps(std::int32_t streamType, std::int32_t limitKbps, std::int32_t origin);
    std::int32_t SetDynamicMaxSendRateKbps(std::int32_t streamType, std::int32_t limitKbps, std::int32_t origin);
    std::shared_ptr<ITokenBucket> GetTokenBucket(std::int32_t streamType) const;
    void EnableShapingAndRegulating(bool enable) { m_bShapingAndRegulating.store(enable); }
    bool IsShapingAndRegulatingEnabled() const { return m_bShapingAndRegulating.load(); }
    std::shared_ptr<CTokenBucketManager> GetTokenBucketManager() const;

protected:
    // Drops the per-type objects and the token bucket manager.
    void ReleaseStreamObjects();

private:
    std::int32_t SetMaxSendRate(std::int32_t streamType, std::int32_t limitKbps, bool dynamic);

    mutable std::mutex m_Lock;
    std::array<std::shared_ptr<CTokenBucketSendStream>, kBandwidthStreamCount> m_Streams;
    std::array<std::shared_ptr<CMediaCapacityLimitMediator>, kBandwidthStreamCount> m_Mediators;
    std::shared_ptr<CTokenBucketManager> m_pTokenBucketManager;
    std::atomic<bool> m_bShapingAndRegulating{true};
};

}  // namespace vantorkit::media
