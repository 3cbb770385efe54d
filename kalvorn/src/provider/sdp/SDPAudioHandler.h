// The audio part of a call's offer/answer negotiation: the engine's formats in
// offers, one codec and telephone-event chosen in answers, the audio direction
// (hold and resume), mute and speaker through the engine, statistics, the
// call's audio channels, and the DTMF player whose keys it sends as tones.
// Core thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaDetails.h"
#include "provider/sdp/DTMFPlayer.h"
#include "provider/sdp/SDPDynamicPayloadValidatorHelper.h"

namespace vantorkit {

class CSDPMediaAddressGroupHandler;
class ICoreFacilities;

namespace media {
class CMediaCapabilities;
class CMediaSession;
class IAudioEngine;
}  // namespace media

class CSDPAudioHandler : public IDTMFPlayerDelegate {
public:
    static constexpr std::uint32_t kDefaultDTMFPayloadType = 120;

    // The engine (may be null) is held while the handler lives; the sessions and the
    // group handler belong to the caller and outlive the handler.
    CSDPAudioHandler(const std::shared_ptr<ICoreFacilities>& coreFacilities, media::IAudioEngine* audioEngine,
                     std::uint32_t callId, media::CMediaSession* exchangedSession,
                     media::CMediaSession* pendingSession, CSDPMediaAddressGroupHandler* addressGroupHandler);
    ~CSDPAudioHandler() override;
    CSDPAudioHandler(const CSDPAudioHandler&) = delete;
    CSDPAudioHandler& operator=(const CSDPAudioHandler&) = delete;

    // Offer (filter false): the engine's formats; answer (filter true): one codec and
    // telephone-event matched against the peer's formats. False without engine, audio
    // connection or matching codec.
    bool SetLocalCapabilities(media::CMediaSession& session, bool filterByRemoteCapabilities,
                              bool selectCodecBasedOnCallerPreferences);
    void SetMediaDirectionForOffer(media::CMediaSession& session);
    void SetMediaStatusAndDirectionForAnswer(media::CMediaSession& session);
    // True when the list was empty and channels were added.
    bool SetAudioChannels(const std::vector<media::CChannel>& channels);
    const std::vector<media::CChannel>& GetAudioChannels() const { return m_AudioChannels; }
    void CopyAudioEngineCapabilities(media::CMediaSession& session);
    void CopyStateInformation(media::CMediaSession& from, media::CMediaSession& to);

    bool SendDTMF(std::uint32_t toneCode) override;
    bool MuteAudio(media::CMediaSession& session, bool mute);
    bool SilenceSpeaker(media::CMediaSession& session, bool silence);
    bool IsSpeakerSilenced(const media::CMediaSession& session);
    // 1 with live details, 0 otherwise (cached ones when there are).
    std::int32_t GetAudioDetails(media::CAudioDetails& details);
    bool IsAudioActive() const;
    void StartDTMFPlayer();
    bool StopDTMFPlayer();
    void CacheAudioDetails();
    CDTMFPlayer& GetDTMFPlayer() { return *m_pDTMFPlayer; }
    std::uint32_t GetDTMFPayloadType() const { return m_unDTMFPayloadType; }

private:
    // The engine's formats for the line, renumbered against the call's dynamic payload types.
    media::CMediaCapabilities GetAudioEngineCapabilities(std::int32_t mediaDescriptionIndex);
    // The requested direction of the first audio channel (the list must not be empty).
    std::int32_t GetAudioDirection() const;

    media::IAudioEngine* m_pAudioEngine;
    std::uint32_t m_unCallId;
    std::uint32_t m_unDTMFPayloadType = kDefaultDTMFPayloadType;
    std::unique_ptr<CDTMFPlayer> m_pDTMFPlayer;
    media::CAudioDetails m_CachedDetails;
    bool m_bDetailsCached = false;
    std::vector<media::CChannel> m_AudioChannels;
    media::CMediaSession* m_pExchangedSession;
    CSDPDynamicPayloadValidatorHelper m_PayloadValidator;
    CSDPMediaAddressGroupHandler* m_pAddressGroupHandler;
};

// Connections of kinds the call does not handle are answered with port 0 and the offered formats.
class CSDPOtherMediaHandler {
public:
    void RejectOtherMediaConnections(media::CMediaSession& session);
};

}  // namespace vantorkit
