// The native record of the media configuration, with the media framework's
// engine. Copied by value; each copy holds its own reference on the engine.
#pragma once

#include <cstdint>

namespace vantorkit::media {
class IMediaEngine;
}

namespace vantorkit {

class CMediaConfiguration {
public:
    CMediaConfiguration() = default;
    // Takes a reference on the engine (none for null).
    explicit CMediaConfiguration(media::IMediaEngine* engine);
    CMediaConfiguration(const CMediaConfiguration& other);
    // Takes a reference on the other's engine, then drops the one it held.
    CMediaConfiguration& operator=(const CMediaConfiguration& other);
    ~CMediaConfiguration();

    media::IMediaEngine* GetMediaEngine() const { return m_pMediaEngine; }

    // kbps.
    std::int32_t m_nAnyNetworkBandwidthLimit = 1280;
    std::int32_t m_nCellularBandwidthLimit = 512;
    std::int32_t m_nMaxVideoResolution = 0;
    std::int32_t m_nDTMFPayloadType = 120;

private:
    media::IMediaEngine* m_pMediaEngine = nullptr;
};

}  // namespace vantorkit
