/*
 * Paces a call's outgoing media streams and carries their reports to whoever manages the
 * bandwidth. Packet questions go straight to the stream's token bucket, while frame timing, sent
 * bytes, back pressure and limit changes go through the management functions. Either link can be
 * absent; sends are then allowed and reports dropped. The manager's m_Lock guards the per-type
 * tables and the bucket manager pointer. It is not recursive, so it must be released before
 * calling another manager method that takes it. InstallObjectsByType has to run for a type before
 * its stream and mediator can be looked up.
 */
#include "platform/pellumar/BandwidthSendManager.h"

#include <algorithm>
#include <limits>

namespace vantorkit::media {
namespace {

// A plain cast could turn a large count negative; here 3000000000 becomes 2147483647.
std::int32_t ClampToInt32(std::uint64_t value)
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Zero, negative rates and kNoLimit itself all count as "no limit".
bool Limits(std::int32_t rate) { return rate > 0 && rate < CMediaCapacityLimitMediator::kNoLimit; }

}  // namespace

CTokenBucketSendStream::CTokenBucketSendStream(std::int32_t streamType,
                                               std::weak_ptr<IBandwidthSendManagementFunctions> functions)
    : m_nStreamType(streamType), m_pFunctions(std::move(functions))
{
}

void CTokenBucketSendStream::InstallTokenBucket(std::int32_t, const std::shared_ptr<ITokenBucket>& bucket)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // The bucket may be null, and IsBandwidthAvailable then lets every packet go.
    m_pTokenBucket = bucket;
}

std::shared_ptr<ITokenBucket> CTokenBucketSendStream::GetTokenBucket() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pTokenBucket;
}

void CTokenBucketSendStream::SetMaxRates(std::int32_t staticKbps, std::int32_t dynamicKbps)
{
    m_nStaticMaxKbps.store(staticKbps);
    m_nDynamicMaxKbps.store(dynamicKbps);
}

std::int32_t CTokenBucketSendStream::GetUpperLimitKbps() const
{
    const std::int32_t staticKbps = m_nStaticMaxKbps.load();
    const std::int32_t dynamicKbps = m_nDynamicMaxKbps.load();
    // Static 2000 and dynamic 1500 give 1500. With static 0 the dynamic 1500 stands alone, since a
    // plain minimum would wrongly pick the 0 that means unlimited.
    if (Limits(staticKbps) && Limits(dynamicKbps)) {
        return std::min(staticKbps, dynamicKbps);
    }
    return Limits(staticKbps) ? staticKbps : Limits(dynamicKbps) ? dynamicKbps : 0;
}

PacketSendTiming CTokenBucketSendStream::IsBandwidthAvailable(std::int32_t packetSize, std::uint32_t frameNumber)
{
    // The local copy keeps the bucket alive during the call even if another is installed
    // meanwhile, and the bucket is asked without m_Lock held.
    const std::shared_ptr<ITokenBucket> bucket = GetTokenBucket();
    return bucket ? bucket->IsBandwidthAvailable(packetSize, frameNumber) : PacketSendTiming();
}

void CTokenBucketSendStream::SentBytes(std::uint32_t bytes, std::uint32_t frameNumber)
{
    // The stream holds its functions weakly, so they may be gone by now. Locking them keeps them
    // alive until the report returns; otherwise the report is dropped.
    if (const auto functions = Functions()) {
        functions->FuncBytesSentReport(m_nStreamType, bytes, frameNumber);
    }
}

void CTokenBucketSendStream::NetworkBackPressure(std::int32_t messageLength, std::uint32_t frameNumber)
{
    if (const auto functions = Functions()) {
        functions->FuncNetworkBackPressureReport(m_nStreamType, messageLength, frameNumber);
    }
}

FrameSendTiming CTokenBucketSendStream::RequestFrameSendTiming(std::uint32_t frameNumber, std::uint32_t bytes,
                                                               std::uint32_t rateValue)
{
    const auto functions = Functions();
    // Without functions the default timing lets the frame go at once.
    return functions ? functions->FuncRequestFrameSendTiming(m_nStreamType, frameNumber, bytes, rateValue)
                     : FrameSendTiming();
}

FrameSendTiming CTokenBucketSendStream::RequestFrameShaping(std::uint32_t frameNumber, std::int32_t frameSize,
                                                            std::uint32_t framesPerSecond)
{
    const auto functions = Functions();
    return functions ? functions->FuncRequestFrameShaping(m_nStreamType, frameNumber, frameSize, framesPerSecond)
                     : FrameSendTiming();
}

std::uint32_t CTokenBucketSendStream::CongestionControlSuggestedBandwidth(std::int32_t sendRateLimitKbps,
                                                                          std::int32_t rateDeltaKbps)
{
    const auto functions = Functions();
    return functions ? functions->FuncCongestionControlSuggestedBandwidthReport(m_nStreamType, sendRateLimitKbps,
                                                                                rateDeltaKbps)
                     : static_cast<std::uint32_t>(sendRateLimitKbps);
}

std::int32_t CTokenBucketSendStream::BandwidthLimitChanged(std::int32_t staticOrigin, std::int32_t staticLimitKbps,
                                                           std::int32_t dynamicOrigin, std::int32_t dynamicLimitKbps)
{
    const auto functions = Functions();
    // With nobody to decide, the dynamic limit passed in is returned as the one in force.
    return functions ? functions->FuncBandwidthLimitChangedReport(m_nStreamType, staticOrigin, staticLimitKbps,
                                                                  dynamicOrigin, dynamicLimitKbps)
                     : dynamicLimitKbps;
}

bool CTokenBucketSendStream::CanSendBytes(std::uint64_t bytes, std::int32_t, std::int64_t& delayMs)
{
    // The byte stream has no frame number of its own, so the one stored by ReserveFrameBandwidth
    // is used, or 0 before the first reservation.
    const PacketSendTiming timing = IsBandwidthAvailable(ClampToInt32(bytes), m_unFrameNumber.load());
    // A refusal must carry a wait of at least 1 ms, or the caller would ask again in a busy loop.
    // A refused packet with PktWaitMS 0 gets 1, one with 15 keeps 15.
    delayMs = timing.bOKSendNow ? 0 : std::max<std::int64_t>(timing.PktWaitMS, 1);
    return timing.bOKSendNow;
}

void CTokenBucketSendStream::ReportBytesSent(std::uint64_t bytes, std::int32_t)
{
    SentBytes(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max())),
              m_unFrameNumber.load());
}

void CTokenBucketSendStream::ReportBytesNotSent(std::uint64_t bytes, std::int32_t)
{
    // The bucket gets back what it let through for nothing.
    if (const std::shared_ptr<ITokenBucket> bucket = GetTokenBucket()) {
        // The time comes from the media clock because that is the clock the buckets meter with.
        bucket->OfferTokens(ClampToInt32(bytes), 0, MediaClockMilliseconds());
    }
}

bool CTokenBucketSendStream::ReserveFrameBandwidth(std::uint32_t frameNumber, std::uint64_t size, std::int32_t)
{
    // Stored before the request and kept even if it is refused, so later CanSendBytes and
    // ReportBytesSent calls count towards this frame.
    m_unFrameNumber.store(frameNumber);
    const auto bytes =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
    // The rate value 0 says that the sender has no rate of its own. Only the yes or no is passed
    // on, not the wait.
    return RequestFrameSendTiming(frameNumber, bytes, 0).bOKSendNow;
}

CBandwidthSendManager::CBandwidthSendManager() : m_pTokenBucketManager(std::make_shared<CTokenBucketManager>()) {}

CBandwidthSendManager::~CBandwidthSendManager() = default;

// Installing a type again replaces its stream and mediator. Values outside the four named media
// types share the last table entry, so they replace each other.
void CBandwidthSendManager::InstallObjectsByType(const std::shared_ptr<IBandwidthSendManagementFunctions>& functions,
                                                 std::int32_t streamType, std::int32_t bucketType)
{
    auto stream = std::make_shared<CTokenBucketSendStream>(streamType, functions);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const std::size_t index = BandwidthStreamIndex(streamType);
        m_Streams[index] = stream;
        m_Mediators[index] = std::make_shared<CMediaCapacityLimitMediator>();
    }
    // Runs after the guard's scope because it takes m_Lock again through GetTokenBucketManager;
    // calling it inside would deadlock.
    InstallTokenBucket(streamType, bucketType);
    // Has to come after InstallTokenBucket, which creates the bucket fetched here. If there is
    // none, the stream gets null and sends unpaced.
    stream->InstallTokenBucket(streamType, GetTokenBucket(streamType));
}

void CBandwidthSendManager::InstallTokenBucket(std::int32_t streamType, std::int32_t bucketType)
{
    if (const auto manager = GetTokenBucketManager()) {
        manager->InstallTokenBucket(streamType, bucketType, GetTokenBucketConfigForMediaType(streamType));
    }
}

// The raw pointer is good only while the table holds the stream. A caller that may overlap with a
// reinstall or ReleaseStreamObjects needs GetBandwidthSendStreamPtr, whose copy keeps the stream
// alive.
CTokenBucketSendStream* CBandwidthSendManager::GetBandwidthSendStream(std::int32_t streamType)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Streams[BandwidthStreamIndex(streamType)].get();
}

std::shared_ptr<CTokenBucketSendStream> CBandwidthSendManager::GetBandwidthSendStreamPtr(std::int32_t streamType) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Streams[BandwidthStreamIndex(streamType)];
}

CMediaCapacityLimitMediator* CBandwidthSendManager::GetRateLimitMediator(std::int32_t streamType)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Mediators[BandwidthStreamIndex(streamType)].get();
}

std::shared_ptr<CMediaCapacityLimitMediator> CBandwidthSendManager::GetRateLimitMediatorPtr(
    std::int32_t streamType) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Mediators[BandwidthStreamIndex(streamType)];
}

CMediaCapacityLimitMediator* CBandwidthSendManager::GetCapacityLimitMediator(std::int32_t) { return nullptr; }

void CBandwidthSendManager::SetCallStaticMaxRateKbps(std::int32_t rateKbps)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Entries of types not yet installed are null and skipped. A mediator installed later is
    // created afresh and does not receive this rate, so set it after the installs.
    for (const auto& mediator : m_Mediators) {
        if (mediator) {
            mediator->SetMediaCapacityLimit(eAppConfigLimit, rateKbps);
        }
    }
}

TokenBucketConfig CBandwidthSendManager::GetTokenBucketConfigForMediaType(std::int32_t streamType) const
{
    return CTokenBucketManager::GetDefaultConfig(streamType);
}

std::int32_t CBandwidthSendManager::SetStaticMaxSendRateKbps(std::int32_t streamType, std::int32_t limitKbps,
                                                             std::int32_t)
{
    return SetMaxSendRate(streamType, limitKbps, false);
}

std::int32_t CBandwidthSendManager::SetDynamicMaxSendRateKbps(std::int32_t streamType, std::int32_t limitKbps,
                                                              std::int32_t)
{
    return SetMaxSendRate(streamType, limitKbps, true);
}

// Shared by the static and dynamic setters. The bucket's answer is returned, or the requested
// limit when the type has no bucket.
std::int32_t CBandwidthSendManager::SetMaxSendRate(std::int32_t streamType, std::int32_t limitKbps, bool dynamic)
{
    std::int32_t inForce = limitKbps;
    if (const auto bucket = GetTokenBucket(streamType)) {
        inForce = dynamic ? bucket->SetDynamicMaxRateKbps(limitKbps) : bucket->SetStaticMaxRateKbps(limitKbps);
    }
    if (const auto stream = GetBandwidthSendStreamPtr(streamType)) {
        // SetMaxRates takes both rates, so the one not being changed is read back and passed
        // again: a dynamic 1500 on a stream with static 2000 becomes SetMaxRates(2000, 1500). The
        // stream records the requested limit, not the bucket's answer.
        stream->SetMaxRates(dynamic ? stream->GetMaxStaticRateKbps() : limitKbps,
                            dynamic ? limitKbps : stream->GetMaxDynamicRateKbps());
    }
    return inForce;
}

std::shared_ptr<ITokenBucket> CBandwidthSendManager::GetTokenBucket(std::int32_t streamType) const
{
    const auto manager = GetTokenBucketManager();
    return manager ? manager->GetTokenBucket(streamType) : nullptr;
}

std::shared_ptr<CTokenBucketManager> CBandwidthSendManager::GetTokenBucketManager() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pTokenBucketManager;
}

// Only the constructor creates a bucket manager, so after this call bucket lookups return null and
// InstallTokenBucket does nothing.
void CBandwidthSendManager::ReleaseStreamObjects()
{
    std::array<std::shared_ptr<CTokenBucketSendStream>, kBandwidthStreamCount> streams;
    std::shared_ptr<CTokenBucketManager> manager;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Swapping into locals lets the last references go after the guard is released, so no
        // destructor runs under m_Lock.
        streams.swap(m_Streams);
        manager.swap(m_pTokenBucketManager);
    }
}

}  // namespace vantorkit::media
