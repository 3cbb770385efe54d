// The audio side of the media engine: what it can encode and decode, its DTMF
// tones, mute and speaker, statistics, and session data the call hands over; and
// what the engine tells a call about its audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaCapabilities.h"
#include "platform/pellumar/MediaDetails.h"

namespace vantorkit::media {

class CMediaSession;

// What the engine reports about a session's audio, on any of its threads: the
// contributing sources of the incoming stream, the connectivity (STUN) check, and
// the media tunnel. Each names the session it concerns.
class IAudioChannelListener {
public:
    virtual ~IAudioChannelListener() = default;
    virtual void OnIncomingCSRCChanged(std::int32_t channelId, const std::vector<std::uint32_t>& contributingSources,
                                       std::uint32_t sessionId) = 0;
    virtual void OnStunCheckResponse(std::int32_t channelId, std::uint32_t sessionId,
                                     CChannel::etStunCheckResponse result) = 0;
    virtual void OnTunnelConnect(std::int32_t channelId, std::uint32_t sessionId) = 0;
    virtual void OnTunnelDisconnect(std::int32_t channelId, std::uint32_t sessionId,
                                    CChannel::etTunnelDisconnectReason reason) = 0;
};

class IAudioEngine {
public:
    // A hold on the engine the interface belongs to.
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

    // The formats the engine offers on the audio line at the index, in preference order.
    virtual CMediaCapabilities GetAudioCapabilities(std::int32_t mediaDescriptionIndex) = 0;
    virtual std::uint32_t GetDTMFPayloadType() = 0;
    // One tone (the DTMF player's tone code) on the session's audio; false when it cannot be sent.
    virtual bool SendDTMF(std::uint32_t toneCode, const CMediaSession& session) = 0;
    // 0 when done, an error code otherwise.
    virtual std::int32_t Mute(const CMediaSession& session, bool mute) = 0;
    virtual bool SilenceSpeaker(const CMediaSession& session, bool silence) = 0;
    virtual bool IsSpeakerSilenced(const CMediaSession& session) = 0;
    // Counters of the engine session; false when there is no such session.
    virtual bool GetStatistics(std::int32_t engineSessionId, CMediaStatistics& statistics) = 0;
    // 1 when the engine reports active talkers in the new way, 0 for the old one.
    virtual std::uint32_t GetActiveTalkerValue() = 0;
    // The listener of a call's audio reports, kept until the call's release (or a new
    // update); 0 when done. Once SessionRelease returns, the engine no longer calls it.
    virtual std::int32_t SessionUpdate(std::int32_t callId, IAudioChannelListener* listener) = 0;
    virtual std::int32_t SessionRelease(std::int32_t callId) = 0;

protected:
    virtual ~IAudioEngine() = default;
};

}  // namespace vantorkit::media
