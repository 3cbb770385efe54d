/*
 * Negotiates the audio line of a call and passes tone, mute, speaker and statistics requests on to
 * the audio engine. SetLocalCapabilities settles the formats and address groups of a session's
 * audio connection; the two direction methods then overwrite its media state, starting from the
 * first audio channel, so SetAudioChannels must have supplied one before they run. The
 * telephone-event payload type is shared state: it comes from the engine at construction, is
 * replaced by the peer's number when an answer is built, and is written into engine formats copied
 * later. A small second class refuses lines of kinds the call does not handle.
 */
#include "provider/sdp/SDPAudioHandler.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "platform/pellumar/AudioEngine.h"
#include "platform/pellumar/MediaFormat.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/CallLog.h"
#include "provider/sdp/ChannelMerge.h"
#include "provider/sdp/MediaEncryption.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"

namespace vantorkit {
namespace {

// A named array with static storage is needed here, because a string literal cannot be a template
// argument.
constexpr char kClassName[] = "CSDPAudioHandler";
using Prefix = CCallLog<kClassName>;

// Null means that the list has no format of this type, which the search loops below take as a cue
// to try the next one. Callers keep the list alive while they use the result.
const media::CMediaFormat* FirstOfType(const media::CMediaCapabilities& capabilities, std::int32_t codecType)
{
    return capabilities.FindFormatByCodecType(codecType);
}

}  // namespace

// The second session parameter is unnamed and not kept; the handler works on the exchanged session
// and on the sessions passed to its methods.
CSDPAudioHandler::CSDPAudioHandler(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                   media::IAudioEngine* audioEngine, std::uint32_t callId,
                                   media::CMediaSession* exchangedSession, media::CMediaSession*,
                                   CSDPMediaAddressGroupHandler* addressGroupHandler)
    : m_pAudioEngine(audioEngine),
      m_unCallId(callId),
      m_pExchangedSession(exchangedSession),
      m_PayloadValidator(callId, "AUDIO"),
      m_pAddressGroupHandler(addressGroupHandler)
{
    // The reference taken here is paired with the Release in the destructor. Without an engine the
    // payload type stays at its default of 120.
    if (m_pAudioEngine) {
        m_pAudioEngine->AddRef();
        m_unDTMFPayloadType = m_pAudioEngine->GetDTMFPayloadType();
    }
    // The player gets this handler as its delegate and may call SendDTMF on it, so it is built
    // once the engine and payload type are in place.
    m_pDTMFPlayer = std::make_unique<CDTMFPlayer>(this, coreFacilities);
}

CSDPAudioHandler::~CSDPAudioHandler()
{
    // The player goes first, while the engine reference is still held. Left to normal member
    // destruction it would outlive the Release below and could still reach the engine through its
    // delegate.
    m_pDTMFPlayer.reset();
    if (m_pAudioEngine) {
        m_pAudioEngine->Release();
    }
}

// Does not test the engine pointer, so callers must have done so. The line index goes to both
// engine and validator, which keeps dynamic payload numbers consistent for that media line.
media::CMediaCapabilities CSDPAudioHandler::GetAudioEngineCapabilities(std::int32_t mediaDescriptionIndex)
{
    media::CMediaCapabilities capabilities = m_pAudioEngine->GetAudioCapabilities(mediaDescriptionIndex);
    m_PayloadValidator.AdjustDynamicPayloadTypes(mediaDescriptionIndex, capabilities);
    return capabilities;
}

// Fills the local formats first and touches the address groups only once a format is found. When
// no codec matches, the connection is left with an empty local list, because the old one has
// already been replaced.
bool CSDPAudioHandler::SetLocalCapabilities(media::CMediaSession& session, bool filterByRemoteCapabilities,
                                            bool selectCodecBasedOnCallerPreferences)
{
    constexpr const char* kOperation = "SetLocalCapabilities";
    if (!m_pAudioEngine) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Invalid audio engine interface. Unable to proceed.";
        return false;
    }
    media::CAudioConnection* audio = session.GetAudioConnection();
    if (!audio) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Unable to locate audio RTP/AVP connection";
        return false;
    }
    media::CMediaCapabilities& local = audio->GetLocalCapabilities();
    if (!filterByRemoteCapabilities) {
        // An offer starts as RTP/AVP and sendrecv. SetMediaDirectionForOffer has to run after
        // this, or the direction it sets is overwritten here.
        audio->SetMediaProtocol(media::eMEDIA_PROTOCOL_RTP_AVP);
        local = GetAudioEngineCapabilities(audio->GetMediaDescriptionIndex());
        audio->SetMediaState(media::eMEDIA_DIRECTION_SENDRECV);
    } else {
        // Emptied before the search, so that a search without a match leaves a count of zero for
        // the check further down.
        local = media::CMediaCapabilities();
        const media::CMediaCapabilities engine = GetAudioEngineCapabilities(audio->GetMediaDescriptionIndex());
        const media::CMediaCapabilities& remote = audio->GetRemoteCapabilities();
        const media::CMediaFormat* mine = nullptr;
        const media::CMediaFormat* theirs = nullptr;
        // The flag decides whose order wins. If the peer lists A then B and the engine B then A,
        // caller preference picks A and the other branch picks B.
        if (selectCodecBasedOnCallerPreferences) {
            for (const auto& format : remote.GetFormats()) {
                // The side being looped over is recorded only on a hit, so after a loop without a
                // match at least one pointer is null and no codec is added.
                if ((mine = FirstOfType(engine, format->GetCodecType())) != nullptr) {
                    theirs = format.get();
                    break;
                }
            }
        } else {
            for (const auto& format : engine.GetFormats()) {
                if ((theirs = FirstOfType(remote, format->GetCodecType())) != nullptr) {
                    mine = format.get();
                    break;
                }
            }
        }
        if (mine && theirs) {
            // Cloned because the payload type, and for G.729 the Annex B flag, are changed below
            // while the engine's list is const.
            media::MediaFormatPtr chosen = mine->clone();
            auto* g729 = dynamic_cast<media::CG729Format*>(chosen.get());
            const auto* remoteG729 = dynamic_cast<const media::CG729Format*>(theirs);
            if (g729 && remoteG729) {
                g729->SetAnnexB(remoteG729->GetAnnexB());
            }
            // The answer uses the number the peer offered: a codec the engine lists as 97 but the
            // peer offered as 101 is answered as 101.
            chosen->SetPayloadType(theirs->GetPayloadType());
            local.AddFormat(std::move(chosen));
            // The peer's event format is taken over whole and its number remembered for
            // CopyAudioEngineCapabilities. A peer without one is logged but not refused; the
            // answer then carries the codec alone and the remembered number stays as it was.
            if (const media::CMediaFormat* events = FirstOfType(remote, media::eCODEC_TYPE_TELEPHONE_EVENT)) {
                local.AddFormat(*events);
                m_unDTMFPayloadType = events->GetPayloadType();
            } else {
                VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                             << ": Unable to locate telephony event in the incoming capabilities list";
            }
        }
    }
    if (local.GetFormatCount() == 0) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                     << ": There is no codec match between local and remote caps. Unable to proceed with call setup";
        return false;
    }
    // Groups are created on the first pass and only updated on later ones, when the active groups
    // are passed along. Without a group handler they stay as they are.
    if (m_pAddressGroupHandler) {
        auto& groups = audio->GetMediaAddressGroups();
        if (groups.empty()) {
            m_pAddressGroupHandler->InitializeMediaAddressGroups(groups);
        } else {
            std::vector<media::CMediaAddressGroup> active;
            audio->GetActiveMediaAddressGroup(active);
            m_pAddressGroupHandler->UpdateMediaAddressGroups(groups, active, filterByRemoteCapabilities);
        }
    }
    return true;
}

std::int32_t CSDPAudioHandler::GetAudioDirection() const
{
    // Calling front() on an empty vector is undefined behaviour, so both direction methods depend
    // on channels having been set.
    VT_ASSERT(m_AudioChannels.size() > 0);
    return m_AudioChannels.front().m_eRequestedMediaDirection;
}

void CSDPAudioHandler::SetMediaDirectionForOffer(media::CMediaSession& session)
{
    const std::int32_t direction = GetAudioDirection();
    VT_LOG_DEBUG << Prefix{m_unCallId, "SetMediaDirectionForOffer"}
                 << ": eAudioDirection = " << media::GetMediaDirectionStr(direction);
    if (media::CAudioConnection* audio = session.GetAudioConnection()) {
        audio->SetMediaState(direction);
    } else {
        VT_LOG_ERROR << Prefix{m_unCallId, "SetMediaDirectionForOffer"} << ": Unable to locate audio connection instance";
    }
}

// The direction requested by the channel survives only when the peer is sendrecv; otherwise the
// peer's state decides.
void CSDPAudioHandler::SetMediaStatusAndDirectionForAnswer(media::CMediaSession& session)
{
    constexpr const char* kOperation = "SetMediaStatusAndDirectionForAnswer";
    std::int32_t direction = GetAudioDirection();
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": eAudioDirection = " << direction;
    media::CAudioConnection* audio = session.GetAudioConnection();
    if (!audio) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Unable to locate audio connection instance";
        return;
    }
    // A peer that only sends is answered with recvonly, whatever the channel asked for.
    if (audio->GetMediaState().IsRemoteSendOnly()) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Setting audio direction to 'recvonly'";
        direction = media::eMEDIA_DIRECTION_RECVONLY;
    } else if (!audio->GetMediaState().IsRemoteSendRecv()) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Setting audio direction to 'inactive'";
        direction = media::eMEDIA_DIRECTION_INACTIVE;
    }
    audio->SetMediaState(direction);
}

// Reports the change from no channels to some, so a merge that adds to an existing list returns
// false. The empty state has to be read before the merge.
bool CSDPAudioHandler::SetAudioChannels(const std::vector<media::CChannel>& channels)
{
    const bool wasEmpty = m_AudioChannels.empty();
    MergeChannels(m_AudioChannels, channels);
    return wasEmpty && !m_AudioChannels.empty();
}

// Puts the engine's full format list on the connection, without matching it against the peer, and
// makes sure there is at least one address group.
void CSDPAudioHandler::CopyAudioEngineCapabilities(media::CMediaSession& session)
{
    media::CAudioConnection* audio = session.GetAudioConnection();
    if (!audio) {
        VT_LOG_ERROR << Prefix{m_unCallId, "CopyAudioEngineCapabilities"} << ": There is no audio connection";
        return;
    }
    if (!m_pAudioEngine) {
        VT_LOG_ERROR << Prefix{m_unCallId, "CopyAudioEngineCapabilities"} << ": There is no audio engine";
        return;
    }
    audio->GetLocalCapabilities() = GetAudioEngineCapabilities(audio->GetMediaDescriptionIndex());
    if (audio->GetMediaAddressGroups().empty()) {
        media::CMediaAddressGroup group;
        const std::int32_t index = audio->GetMediaDescriptionIndex();
        group.m_nMediaLineIndex = index == -1 ? 0 : index;
        audio->AddMediaAddressGroup(group);
    }
    // The fresh list carries the engine's own number for telephone-event. The call's number is put
    // back, so 101 taken from a peer stays 101. Only the first such format is changed.
    for (const auto& format : audio->GetLocalCapabilities().GetFormats()) {
        if (format->GetCodecType() == media::eCODEC_TYPE_TELEPHONE_EVENT) {
            format->SetPayloadType(m_unDTMFPayloadType);
            break;
        }
    }
}

void CSDPAudioHandler::CopyStateInformation(media::CMediaSession& from, media::CMediaSession& to)
{
    // Covers every audio line, paired by media description index. It only ever sets the disabled
    // flag on a target, whereas the copy for the main audio connection below can also clear it.
    for (const media::CMediaConnection* connection : from.GetMediaConnections()) {
        if (connection->GetMediaType() == media::eMEDIA_TYPE_AUDIO && connection->IsDisabledLocally()) {
            if (media::CMediaConnection* target =
                    to.GetConnectionByMediaDescriptionIndex(connection->GetMediaDescriptionIndex())) {
                target->SetDisabledLocally(true);
            }
        }
    }
    media::CAudioConnection* source = from.GetAudioConnection();
    media::CAudioConnection* target = to.GetAudioConnection();
    if (source && target) {
        target->SetMediaState(source->GetMediaState());
        target->SetDisabledLocally(source->IsDisabledLocally());
        target->SetRtcpMux(source->GetRtcpMux());
        target->SetMediaProtocol(source->GetMediaProtocol());
    }
    m_PayloadValidator.SaveDynamicMediaSessionCapabilities({source}, {target});
}

bool CSDPAudioHandler::SendDTMF(std::uint32_t toneCode)
{
    if (!m_pAudioEngine) {
        VT_LOG_ERROR << Prefix{m_unCallId, "SendDTMF"} << ": AudioEngine is NULL. Unable to send DTMF tone: " << toneCode;
        return false;
    }
    // The engine takes a session by reference, so an empty one stands in when there is no
    // exchanged session. It is created once and deliberately never deleted, so no destructor runs
    // for it at exit.
    static const media::CMediaSession& kNoSession =
        *new media::CMediaSession(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    const bool sent = m_pAudioEngine->SendDTMF(toneCode, m_pExchangedSession ? *m_pExchangedSession : kNoSession);
    if (!sent) {
        VT_LOG_ERROR << Prefix{m_unCallId, "SendDTMF"} << ": Unable to send DTMF tone: " << toneCode;
    }
    return sent;
}

bool CSDPAudioHandler::MuteAudio(media::CMediaSession& session, bool mute)
{
    if (!m_pAudioEngine) {
        VT_LOG_ERROR << Prefix{m_unCallId, "MuteAudio"} << ": Error setting audio mute status to " << (mute ? 1 : 0)
                     << ": No audio engine";
        return false;
    }
    // The engine reports success as 0, which is turned into true for the caller.
    const std::int32_t code = m_pAudioEngine->Mute(session, mute);
    if (code != 0) {
        VT_LOG_ERROR << Prefix{m_unCallId, "MuteAudio"} << ": Error setting audio mute status to " << (mute ? 1 : 0)
                     << ": " << code;
    }
    return code == 0;
}

bool CSDPAudioHandler::SilenceSpeaker(media::CMediaSession& session, bool silence)
{
    const char* flag = silence ? "'true'" : "'false'";
    if (!m_pAudioEngine) {
        VT_LOG_ERROR << Prefix{m_unCallId, "SilenceSpeaker"} << ": Error setting speaker silence status to " << flag
                     << " : No audio engine";
        return false;
    }
    const bool done = m_pAudioEngine->SilenceSpeaker(session, silence);
    if (!done) {
        VT_LOG_ERROR << Prefix{m_unCallId, "SilenceSpeaker"} << ": Error setting speaker silence status to " << flag;
    }
    return done;
}

// Without an engine the speaker counts as not silenced.
bool CSDPAudioHandler::IsSpeakerSilenced(const media::CMediaSession& session)
{
    return m_pAudioEngine && m_pAudioEngine->IsSpeakerSilenced(session);
}

std::int32_t CSDPAudioHandler::GetAudioDetails(media::CAudioDetails& details)
{
    media::CMediaStatistics statistics;
    const media::CAudioConnection* audio = m_pExchangedSession ? m_pExchangedSession->GetAudioConnection() : nullptr;
    // The order matters: each test guards the next, so statistics are requested only when an
    // engine, a session and an engine session exist.
    const bool live = m_pAudioEngine && m_pExchangedSession && m_pExchangedSession->HasEngineSession() &&
                      m_pAudioEngine->GetStatistics(m_pExchangedSession->GetEngineId(), statistics) && audio;
    if (!live) {
        // A return of 0 does not mean the argument is untouched: a cached snapshot may have been
        // copied into it. Without a snapshot it keeps what the caller passed.
        if (m_bDetailsCached) {
            details = m_CachedDetails;
        }
        return 0;
    }
    // The first enabled group supplies both addresses. If none is enabled, the address fields keep
    // the caller's values.
    for (const media::CMediaAddressGroup& group : audio->GetMediaAddressGroups()) {
        if (group.IsEnabled()) {
            details.m_sLocalAddress = group.m_LocalAddress.GetHost();
            details.m_usLocalPort = group.m_LocalAddress.GetPort();
            details.m_sRemoteAddress = group.m_RemoteAddress.GetHost();
            details.m_usRemotePort = group.m_RemoteAddress.GetPort();
            break;
        }
    }
    if (audio->GetDTMFInfo()) {
        details.m_unDTMFPayloadType = audio->GetDTMFInfo()->m_unPayloadType;
    }
    if (audio->GetVoIPInfo()) {
        details.m_sCodecName = audio->GetVoIPInfo()->m_sCodecName;
        // This is a fixed value, not one read from the negotiated format.
        details.m_unPacketizationMs = 20;
    }
    details.m_bProxied = statistics.m_bProxied;
    details.m_bTunneled = statistics.m_bTunneled;
    details.m_Statistics = statistics;
    FillEncryptionDetails(audio->GetCryptoInfo(), details.m_nEncryptionType, details.m_bRtcpEncrypted);
    return 1;
}

// Receiving is what counts: sendrecv and local recvonly are active, while an inactive line or a
// missing session or connection is not.
bool CSDPAudioHandler::IsAudioActive() const
{
    const media::CAudioConnection* audio = m_pExchangedSession ? m_pExchangedSession->GetAudioConnection() : nullptr;
    return audio && (audio->GetMediaState().IsSendRecv() || audio->GetMediaState().IsLocalRecvOnly());
}

void CSDPAudioHandler::StartDTMFPlayer()
{
    // Drops the earlier snapshot, so GetAudioDetails has nothing to fall back on until
    // CacheAudioDetails succeeds again.
    m_bDetailsCached = false;
    m_pDTMFPlayer->Start();
}

bool CSDPAudioHandler::StopDTMFPlayer()
{
    return m_pDTMFPlayer->Stop();
}

// Has to run while the engine session still exists, since the snapshot serves requests made after
// it is gone. Without an engine session an earlier snapshot is kept, but a failed read clears the
// flag and retires it.
void CSDPAudioHandler::CacheAudioDetails()
{
    if (m_pExchangedSession && m_pExchangedSession->HasEngineSession()) {
        m_bDetailsCached = GetAudioDetails(m_CachedDetails) == 1;
    }
}

// Leaves audio, video, presentation video and BFCP lines alone. For the rest the peer's formats
// are echoed, because an SDP media line must name a format even when it is refused.
void CSDPOtherMediaHandler::RejectOtherMediaConnections(media::CMediaSession& session)
{
    for (media::CMediaConnection* connection : session.GetMediaConnections()) {
        const std::int32_t type = connection->GetMediaType();
        if (type != media::eMEDIA_TYPE_AUDIO && type != media::eMEDIA_TYPE_VIDEO &&
            type != media::eMEDIA_TYPE_PRESENTATION_VIDEO && type != media::eMEDIA_TYPE_BFCP) {
            connection->GetLocalCapabilities() = connection->GetRemoteCapabilities();
            connection->Disable();
        }
    }
}

}  // namespace vantorkit
