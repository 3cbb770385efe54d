// The host's audio and video settings for the media framework. Plain value holders;
// the client reads the four limits it hands to the core from them.
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_PELLUMAR_VTVOIPCONFIGURATION_H
#define KALVORN_PLATFORM_PELLUMAR_VTVOIPCONFIGURATION_H

#include <cstdint>
#include <memory>

class VTVoIPConfigurationAudio {
public:
    static std::shared_ptr<VTVoIPConfigurationAudio> init() { return std::make_shared<VTVoIPConfigurationAudio>(); }

    std::int64_t dtmfPayloadType() const { return m_nDtmfPayloadType; }
    void setDtmfPayloadType(std::int64_t value) { m_nDtmfPayloadType = value; }

private:
    std::int64_t m_nDtmfPayloadType = 120;
};

class VTVoIPConfigurationVideo {
public:
    static std::shared_ptr<VTVoIPConfigurationVideo> init() { return std::make_shared<VTVoIPConfigurationVideo>(); }

    std::int64_t anyNetworkBandwidthLimitKbps() const { return m_nAnyNetworkBandwidthLimitKbps; }
    void setAnyNetworkBandwidthLimitKbps(std::int64_t value) { m_nAnyNetworkBandwidthLimitKbps = value; }
    std::int64_t cellularNetworkBandwidthLimitKbps() const { return m_nCellularNetworkBandwidthLimitKbps; }
    void setCellularNetworkBandwidthLimitKbps(std::int64_t value) { m_nCellularNetworkBandwidthLimitKbps = value; }
    // A resolution value of the media framework; 8 and above name none.
    std::int64_t maxVideoResolution() const { return m_nMaxVideoResolution; }
    void setMaxVideoResolution(std::int64_t value) { m_nMaxVideoResolution = value; }

private:
    std::int64_t m_nAnyNetworkBandwidthLimitKbps = 1280;
    std::int64_t m_nCellularNetworkBandwidthLimitKbps = 512;
    std::int64_t m_nMaxVideoResolution = 0;
};

#endif  // KALVORN_PLATFORM_PELLUMAR_VTVOIPCONFIGURATION_H
