// Channels: the streams a call wants (an audio stream, a main or presentation
// video stream, a BFCP floor-control stream), with the direction it asks for
// and the direction negotiation gave it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

class CChannel {
public:
    static constexpr std::int32_t kInvalidChannelId = -1;

    CChannel() = default;
    explicit CChannel(std::int32_t id, bool enabled = true,
                      std::int32_t requestedDirection = eMEDIA_DIRECTION_SENDRECV);
    virtual ~CChannel() = default;
    CChannel(const CChannel&) = default;
    CChannel& operator=(const CChannel&) = default;

    // Clears enabled and records why.
    void Disable(std::int32_t reason);
    // Sets enabled and clears the reason.
    void Enable();

    // Id, flag byte, enabled, both directions, stream direction and reason.
    bool operator==(const CChannel& other) const;
    bool operator!=(const CChannel& other) const { return !(*this == other); }
    virtual std::string ToString() const;

    std::int32_t m_nChannelId = kInvalidChannelId;
    std::uint8_t m_ucFlags = 0;
    bool m_bEnabled = true;
    std::int32_t m_eRequestedDirection = eMEDIA_DIRECTION_SENDRECV;
    std::int32_t m_eNegotiatedDirection = eMEDIA_DIRECTION_NONE;
    std::int32_t m_nStreamDirection = 0;  // 1 the transmit stream, 2 a receive stream, 0 not multi-stream
    std::int32_t m_eDisabledReason = eCHANNEL_DISABLED_NONE;
};

class CVideoChannel : public CChannel {
public:
    enum : std::int32_t { kContentMain = 0, kContentPresentation = 1 };

    CVideoChannel() = default;
    explicit CVideoChannel(std::int32_t id, bool enabled = true,
                           std::int32_t requestedDirection = eMEDIA_DIRECTION_SENDRECV,
                           std::int32_t contentType = kContentMain);

    bool operator==(const CVideoChannel& other) const;
    bool operator!=(const CVideoChannel& other) const { return !(*this == other); }
    std::string ToString() const override;

    std::int32_t m_eRequestedResolution = eVIDEO_RESOLUTION_720P;
    std::int32_t m_nContentType = kContentMain;
};

class CBFCPChannel : public CChannel {
public:
    using CChannel::CChannel;
};

}  // namespace vantorkit::media
