/*
 * Links receive streams to the management functions and keeps a stream and a mediator for each
 * stream type. A stream passes its reports on through a weak reference and stores the limits it is
 * notified of; when the functions are gone, reports are dropped and a default is returned. Streams
 * have to be connected through the manager before lookups or limits have any effect.
 */
#include "platform/pellumar/BandwidthReceiveManager.h"

namespace vantorkit::media {

void CBandwidthReceiveStream::ConnectManagementFunctions(
    const std::weak_ptr<IBandwidthReceiveManagementFunctions>& functions)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_pFunctions = functions;
}

// The lock is held just long enough to take a strong reference. Callers then use the functions
// unlocked, so these may call back into the stream without deadlocking on m_Lock.
std::shared_ptr<IBandwidthReceiveManagementFunctions> CBandwidthReceiveStream::Functions() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pFunctions.lock();
}

void CBandwidthReceiveStream::NotifyNewReceiveBandwidthLimits(const ReceiveRateInfo& info)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Info = info;
}

ReceiveRateInfo CBandwidthReceiveStream::GetReceiveRateInfo() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Info;
}

void CBandwidthReceiveStream::ReceivedBytes(std::uint32_t bytes)
{
    if (const auto functions = Functions()) {
        functions->FuncBytesReceivedReport(m_nStreamType, bytes);
    }
}

bool CBandwidthReceiveStream::IsEnabled()
{
    const auto functions = Functions();
    return functions && functions->FuncIsEnabled(m_nStreamType);
}

std::int32_t CBandwidthReceiveStream::CongestionControlSuggestedBandwidth(std::int32_t receiveRateKbps,
                                                                          std::int32_t rateDeltaKbps)
{
    const auto functions = Functions();
    // Without functions the measured rate comes back unchanged: 800 with a delta of 50 gives 800.
    return functions
               ? functions->FuncCongestionControlSuggestedBandwidthReport(m_nStreamType, receiveRateKbps, rateDeltaKbps)
               : receiveRateKbps;
}

void CBandwidthReceiveStream::NewReceiveBandwidthLimits(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    if (const auto functions = Functions()) {
        functions->FuncNewReceiveBandwidthLimitsReport(m_nStreamType, a, b, c, d);
    }
}

void CBandwidthReceiveManager::ConnectBandwidthReceiveManagementFunctions(
    const std::shared_ptr<IBandwidthReceiveManagementFunctions>& functions, std::int32_t streamType,
    const std::shared_ptr<CBandwidthReceiveStream>& stream)
{
    if (stream) {
        stream->ConnectManagementFunctions(functions);
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    const std::size_t index = BandwidthStreamIndex(streamType);
    m_Streams[index] = stream;
    // Connecting a type again replaces its mediator, so limits set on the old one do not carry
    // over.
    m_Mediators[index] = std::make_shared<CMediaCapacityLimitMediator>();
}

std::shared_ptr<CBandwidthReceiveStream> CBandwidthReceiveManager::GetBandwidthReceiveStream(
    std::int32_t streamType) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Streams[BandwidthStreamIndex(streamType)];
}

CMediaCapacityLimitMediator* CBandwidthReceiveManager::GetRateLimitMediator(std::int32_t streamType)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Null until the type is connected. The manager keeps ownership, so the pointer must not be
    // used after the type is connected again or the manager is destroyed.
    return m_Mediators[BandwidthStreamIndex(streamType)].get();
}

void CBandwidthReceiveManager::SetStaticCallMaxRateKbps(std::int32_t rateKbps)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Types not yet connected have no mediator and are skipped, so the limit has to be set after
    // connecting.
    for (const auto& mediator : m_Mediators) {
        if (mediator) {
            mediator->SetMediaCapacityLimit(eAppConfigLimit, rateKbps);
        }
    }
}

}  // namespace vantorkit::media
