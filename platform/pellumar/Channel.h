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

    // The result of the media's connectivity (STUN) check.
    enum etStunCheckResponse : std::int32_t {
        eSTUN_CHECK_RESPONSE_SUCCEEDED = 0,
        eSTUN_CHECK_RESPONSE_FAILED = 1,
    };
    // Why the media tunnel went down.
    enum etTunnelDisconnectReason : std::int32_t {
        eTUNNEL_DISCONNECT_REASON_NONE = 0,
        eTUNNEL_DISCONNECT_REASON_PROXY_AUTHENTICATION = 4,
    };

    // Clears the negotiated status and records why.
    void Disable(std::int32_t reason);
    // Sets the negotiated status and clears the reason.
    void Enable();
    // The text of an etChannelDisabledReason.
    static const char* GetDisabledReasonString(std::int32_t reason);

    // Id, both statuses, both directions, direction type and reason.
    bool operator==(const CChannel& other) const;
    bool operator!=(const CChannel& other) const { return !(*this == other); }
    virtual std::string ToString() const;

    std::int32_t m_nChannelId = kInvalidChannelId;
    bool m_bRequestedMediaStatus = true;
    // The channel is enabled.
    bool m_bNegotiatedMediaStatus = true;
    std::int32_t m_eRequestedMediaDirection = eMEDIA_DIRECTION_SENDRECV;
    std::int32_t m_eNegotiatedMediaDirection = eMEDIA_DIRECTION_NONE;
    // The directions the channel allows: 0 both, 1 send (the transmit stream of a
    // multi-stream call), 2 receive (a receive stream).
    std::int32_t m_eDirectionType = 0;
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

    // The receive resolution of the stream (etVideoResolution).
    std::int32_t m_eConfiguredResolution = eVIDEO_RESOLUTION_720P;
    std::int32_t m_eType = kContentMain;
    // CPU overload: 0 normal, 1 restricted, 2 deactivated. Not compared.
    std::int32_t m_eStatus = 0;
};

class CBFCPChannel : public CChannel {
public:
    using CChannel::CChannel;
};

}  // namespace vantorkit::media
