// The receive side of a call's bandwidth: one receive stream and one
// capacity-limit mediator per stream type. The streams report what they see
// through the receive management functions and learn the receive limits that
// come back. Safe from any thread once connected.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/pellumar/BandwidthTypes.h"
#include "platform/pellumar/MediaCapacityLimitMediator.h"

namespace vantorkit::media {

class CBandwidthReceiveStream {
public:
    explicit CBandwidthReceiveStream(std::int32_t streamType) : m_nStreamType(streamType) {}

    std::int32_t GetStreamType() const { return m_nStreamType; }
    void ConnectManagementFunctions(const std::weak_ptr<IBandwidthReceiveManagementFunctions>& functions);
    void NotifyNewReceiveBandwidthLimits(const ReceiveRateInfo& info);
    ReceiveRateInfo GetReceiveRateInfo() const;

    // What the stream's receiver reports.
    void ReceivedBytes(std::uint32_t bytes);
    bool IsEnabled();
    std::int32_t CongestionControlSuggestedBandwidth(std::int32_t receiveRateKbps, std::int32_t rateDeltaKbps);
    void NewReceiveBandwidthLimits(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);

private:
    std::shared_ptr<IBandwidthReceiveManagementFunctions> Functions() const;

    const std::int32_t m_nStreamType;
    mutable std::mutex m_Lock;
    std::weak_ptr<IBandwidthReceiveManagementFunctions> m_pFunctions;
    ReceiveRateInfo m_Info;
};

class CBandwidthReceiveManager : public std::enable_shared_from_this<CBandwidthReceiveManager> {
public:
    CBandwidthReceiveManager() = default;
    virtual ~CBandwidthReceiveManager() = default;
    CBandwidthReceiveManager(const CBandwidthReceiveManager&) = delete;
    CBandwidthReceiveManager& operator=(const CBandwidthReceiveManager&) = delete;

    // Keeps the stream for its type, with a mediator; the stream reports to the
    // functions without keeping them alive.
    void ConnectBandwidthReceiveManagementFunctions(const std::shared_ptr<IBandwidthReceiveManagementFunctions>& functions,
                                                    std::int32_t streamType,
                                                    const std::shared_ptr<CBandwidthReceiveStream>& stream);
    virtual std::shared_ptr<CBandwidthReceiveStream> GetBandwidthReceiveStream(std::int32_t streamType) const;
    virtual CMediaCapacityLimitMediator* GetRateLimitMediator(std::int32_t streamType);
    // The application's receive limit for every stream (AppConfigLimit).
    virtual void SetStaticCallMaxRateKbps(std::int32_t rateKbps);

private:
    mutable std::mutex m_Lock;
    std::array<std::shared_ptr<CBandwidthReceiveStream>, kBandwidthStreamCount> m_Streams;
    std::array<std::shared_ptr<CMediaCapacityLimitMediator>, kBandwidthStreamCount> m_Mediators;
};

}  // namespace vantorkit::media
