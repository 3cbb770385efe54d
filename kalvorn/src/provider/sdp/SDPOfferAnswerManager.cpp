/*
 * Runs the offer/answer exchange of one call and the engine media that results from it. Offers are
 * built in the pending session; a received SDP is parsed into a temporary session, checked, and
 * merged into the active session, from which answers are made and media is started. Building an
 * offer and accepting an answer go through a context object made for this manager, which reports
 * success through a bool. The audio and video handlers hold pointers to both sessions and to the
 * address group handler. An engine id of -1 means that no engine session exists, and Start then
 * creates one.
 */
#include "provider/sdp/SDPOfferAnswerManager.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "base/Log.h"
#include "platform/pellumar/AudioEngine.h"
#include "platform/pellumar/MediaEngine.h"
#include "platform/pellumar/MediaFormat.h"
#include "provider/interface/call/SDPMessage.h"
#include "provider/sdp/CallLog.h"
#include "provider/sdp/MediaTunnelHandler.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPAnswerValidator.h"
#include "provider/sdp/SDPAudioHandler.h"
#include "provider/sdp/SDPSRTPHandler.h"
#include "provider/sdp/SDPVideoHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "sipmsg/SessionDescription.h"

namespace vantorkit {
namespace {

// A named array is needed because a string literal can't be a template argument.
constexpr char kClassName[] = "CSDPOfferAnswerManager";
using Prefix = CCallLog<kClassName>;

using media::CMediaConnection;
using media::CMediaSession;

const char* YesNo(bool value) { return value ? "yes" : "no"; }
const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Wider than IsPlain by the TLS-carried AVP profile. The offer check uses this one to refuse
// unencrypted lines, and IsPlain where a potential configuration may still upgrade the line.
bool IsInsecure(std::int32_t protocol)
{
    return protocol == media::eMEDIA_PROTOCOL_RTP_AVP || protocol == media::eMEDIA_PROTOCOL_RTP_AVPF ||
           protocol == media::eMEDIA_PROTOCOL_TLS_RTP_AVP;
}

bool IsPlain(std::int32_t protocol)
{
    return protocol == media::eMEDIA_PROTOCOL_RTP_AVP || protocol == media::eMEDIA_PROTOCOL_RTP_AVPF;
}

// The TLS-carried SAVP profile is not included; the offer check names it separately where it
// counts.
bool IsSecure(std::int32_t protocol)
{
    return protocol == media::eMEDIA_PROTOCOL_RTP_SAVP || protocol == media::eMEDIA_PROTOCOL_RTP_SAVPF;
}

CTransportAddress CoreAddress(const std::string& host) { return CTransportAddress(host, 0, eTCP, eIPv4); }

media::CTransportAddress MediaAddress(const std::string& host)
{
    return media::CTransportAddress(host, 0, media::eMEDIA_TRANSPORT_UDP, media::eMEDIA_NETWORK_IPV4);
}

// The highest decimal mid among the session's groups; false when none has one.
bool HighestMid(const CMediaSession& session, std::uint32_t& highest)
{
    bool found = false;
    for (const CMediaConnection* connection : session.GetMediaConnections()) {
        for (const media::CMediaAddressGroup& group : connection->GetMediaAddressGroups()) {
            std::uint32_t value = 0;
            const char* begin = group.m_sMid.data();
            const char* end = begin + group.m_sMid.size();
            // Groups without a mid, with one that doesn't start with a number, or with one too
            // large for 32 bits are passed over. The mids "1", "audio" and "3" give 3.
            if (group.m_sMid.empty() || std::from_chars(begin, end, value).ec != std::errc()) {
                continue;
            }
            // The first number found replaces whatever the caller passed in, and later ones can
            // just raise it.
            highest = found ? std::max(highest, value) : value;
            found = true;
        }
    }
    return found;
}

}  // namespace

// Wires the sessions and handlers together. The handlers get the addresses of members of this
// object, so it must stay where it was built. A null engine is allowed: the audio and video
// interfaces are then null, and methods that need the engine report that themselves.
CSDPOfferAnswerManager::CSDPOfferAnswerManager(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                               const COfferAnswerConfiguration& configuration,
                                               std::shared_ptr<INetworkConnectivityUtils> networkConnectivityMonitor,
                                               std::shared_ptr<CBandwidthSendManagerVTK> sendManager,
                                               std::shared_ptr<CBandwidthReceiveManagerVTK> receiveManager,
                                               const CSDPBFCPConfiguration& bfcpConfiguration)
    : m_pMediaEngine(configuration.m_pMediaEngine),
      m_AddressGroupHandler(CoreAddress(configuration.m_sLocalAddress)),
      m_ActiveSession(sendManager, receiveManager, media::eMEDIA_TYPE_AUDIO),
      m_PendingSession(sendManager, receiveManager, media::eMEDIA_TYPE_AUDIO),
      m_sLocalAddress(configuration.m_sLocalAddress),
      m_nCallId(configuration.m_nCallId),
      m_bSelectCodecBasedOnCallerPreferences(configuration.m_bSelectCodecBasedOnCallerPreferences),
      m_bVideoEnabled(configuration.m_bVideoEnabled),
      m_pSendManager(sendManager),
      m_pReceiveManager(receiveManager),
      m_pNetworkConnectivityMonitor(networkConnectivityMonitor),
      m_nMediaEncryptionPolicy(configuration.m_nMediaEncryptionPolicy),
      m_EnabledCryptoSuites(configuration.m_EnabledCryptoSuites)
{
    // This reference is given back at the end of the destructor.
    if (m_pMediaEngine) {
        m_pMediaEngine->AddRef();
    }
    for (CMediaSession* session : {&m_ActiveSession, &m_PendingSession}) {
        session->SetIdentity(configuration.m_sIdentity);
        // Marks both sessions as having no engine session yet; Create replaces the value with the
        // call id.
        session->SetEngineId(-1);
    }
    // Audio takes the first m-line of the call.
    if (media::CAudioConnection* audio = m_ActiveSession.GetAudioConnection()) {
        audio->SetMediaDescriptionIndex(0);
    }
    m_sIdentity = configuration.m_sIdentity;
    m_pSRTPHandler = std::make_unique<CSDPSRTPHandler>(m_nCallId, m_EnabledCryptoSuites, configuration.m_bSRTCPEnabled,
                                                       m_nMediaEncryptionPolicy);
    // The main address went in through the handler's constructor. The alternate one may supply the
    // other family, and an unusable host changes nothing.
    m_AddressGroupHandler.SetLocalAddress(CoreAddress(configuration.m_sAlternateLocalAddress));
    m_AddressGroupHandler.SetMediaAddressMode(configuration.m_nMediaAddressMode);
    m_pAudioHandler = std::make_unique<CSDPAudioHandler>(
        coreFacilities, AudioInterface(),
        static_cast<std::uint32_t>(m_nCallId), &m_ActiveSession, &m_PendingSession, &m_AddressGroupHandler);
    // With video switched off the handler still exists and just gets no engine, so the calls
    // through m_pVideoHandler need no null test.
    media::IVideoEngine* video = m_bVideoEnabled ? VideoInterface() : nullptr;
    m_pVideoHandler = std::make_unique<CSDPVideoHandler>(
        video, static_cast<std::uint32_t>(m_nCallId), &m_ActiveSession, &m_PendingSession,
        configuration.m_unVideoAnyNetworkBandwidthLimit, configuration.m_unVideoCellularBandwidthLimit,
        configuration.m_unVideoResolutionLevel, m_pNetworkConnectivityMonitor, m_pSendManager, m_pReceiveManager,
        &m_AddressGroupHandler);
    // The version comes from the video engine. It is stored here and in both sessions, which is
    // why it is read after they are set up.
    if (video) {
        SetLocalMultipleVideoStreamSupportVersion(video->GetLocalMultipleVideoStreamSupportVersion());
    }
    // The BFCP handler exists just when the feature is on, so each use of it elsewhere tests the
    // pointer first.
    if (bfcpConfiguration.m_ucEnabled == 1) {
        m_pBFCPHandler = std::make_unique<CSDPBFCPHandler>(static_cast<std::uint32_t>(m_nCallId), bfcpConfiguration,
                                                           &m_AddressGroupHandler);
        m_pBFCPHandler->SetLocalAddress(m_sLocalAddress);
    }
    m_pOtherMediaHandler = std::make_unique<CSDPOtherMediaHandler>();
    m_pContext = std::make_unique<CSDPOfferAnswerManagerContext>(*this);
}

// The handlers go first because they use the engine and the two sessions, which are members and
// outlive this body. The engine reference is released last, after everything that may still call
// into it.
CSDPOfferAnswerManager::~CSDPOfferAnswerManager()
{
    m_pTimerProxy.reset();
    m_pSRTPHandler.reset();
    m_pAudioHandler.reset();
    m_pVideoHandler.reset();
    m_pBFCPHandler.reset();
    m_pTunnelHandler.reset();
    m_pOtherMediaHandler.reset();
    m_pContext.reset();
    if (m_pMediaEngine) {
        m_pMediaEngine->Release();
    }
}

// Null when there is no engine or when the engine has no audio side, so callers have to test the
// result.
media::IAudioEngine* CSDPOfferAnswerManager::AudioInterface() const
{
    return m_pMediaEngine ? m_pMediaEngine->GetAudioInterface() : nullptr;
}

media::IVideoEngine* CSDPOfferAnswerManager::VideoInterface() const
{
    return m_pMediaEngine ? m_pMediaEngine->GetVideoInterface() : nullptr;
}

// Calls apply for each main video connection of the active session; presentation video isn't
// included. Nothing happens without a video engine. The callback runs before this returns, so it
// may capture local variables by reference.
void CSDPOfferAnswerManager::ForEachMainVideoChannel(
    const char* operation, const std::function<void(media::IVideoEngine&, const media::CVideoConnection&)>& apply)
{
    media::IVideoEngine* video = VideoInterface();
    if (!video) {
        return;
    }
    const auto mains = m_ActiveSession.GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
    VT_LOG_DEBUG << Prefix{m_nCallId, operation} << ": Number of video connections = " << mains.size();
    for (const media::CVideoConnection* main : mains) {
        apply(*video, *main);
    }
}

std::uint32_t CSDPOfferAnswerManager::ActiveTalkerValue() const
{
    // Without an engine or its audio side the reader takes the new way.
    media::IAudioEngine* audio = AudioInterface();
    return audio ? audio->GetActiveTalkerValue() : 1;
}

std::string CSDPOfferAnswerManager::StateDump() const
{
    std::ostringstream text;
    text << ":\n\tMedia helper: early media = " << YesNo(m_bEarlyMediaPlaying) << "\n\tNew SDP = " << YesNo(m_bNewSdp)
         << "\n\tRemote media dialog tag= " << m_sRemoteMediaDialogTag
         << "\n\tMedia channels running= " << YesNo(m_bMediaStarted);
    return text.str();
}

// Preparation.

std::uint8_t CSDPOfferAnswerManager::SetMediaPreferences(const CMediaPreferences& preferences)
{
    // Passes the wanted channels to the handlers. The returned code comes from the video handler
    // alone and tells the offer and answer code whether video was added, stopped or replaced.
    m_pAudioHandler->SetAudioChannels(preferences.m_Audio);
    const std::uint8_t change = m_pVideoHandler->SetVideoChannels(preferences.m_Video, false);
    if (m_pBFCPHandler) {
        m_pBFCPHandler->SetBFCPChannels(preferences.m_BFCP);
    }
    return change;
}

// Fills one session with what this side can do: the pending one for a first offer, the active one
// for an answer. Trouble with audio or BFCP makes it fail, while trouble with video is logged and
// the call goes on without it.
bool CSDPOfferAnswerManager::SetLocalCapabilities(bool useActiveSession, bool delayVideo, bool increaseVersion)
{
    constexpr const char* kOperation = "SetLocalCapabilities";
    if (!m_pMediaEngine) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation}
                     << ": Unable to start a call session because there is no audio engine";
        return false;
    }
    CMediaSession& target = useActiveSession ? m_ActiveSession : m_PendingSession;
    // New mids must not repeat those already in the session. With "0" and "1" present the counter
    // is set to 1; with no numeric mid it stays where it was.
    std::uint32_t highest = 0;
    if (HighestMid(target, highest)) {
        m_AddressGroupHandler.SetMidCounter(highest);
    }
    if (!m_pAudioHandler->SetLocalCapabilities(target, useActiveSession, m_bSelectCodecBasedOnCallerPreferences)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to initialize audio connection";
        return false;
    }
    // Callers pass delayVideo when video is settled separately: CreateAnswer has already paired
    // the offered lines with channels, and IsOfferValid doesn't need video for its verdict.
    if (delayVideo) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Delaying video capabilities processing.";
    } else if (!m_pVideoHandler->SetLocalCapabilities(target, useActiveSession, m_bSelectCodecBasedOnCallerPreferences)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to initialize video connection(s)";
    }
    if (m_pBFCPHandler && !m_pBFCPHandler->SetLocalCapabilities(target, useActiveSession)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to initialize bfcp connection";
        return false;
    }
    // Lines of other media types come from the peer's offer, so they are rejected just when the
    // active session is being prepared for an answer.
    if (useActiveSession) {
        m_pOtherMediaHandler->RejectOtherMediaConnections(m_ActiveSession);
    }
    target.SetLocalAddress(m_sLocalAddress);
    // IsOfferValid passes false, so that merely checking an offer doesn't raise the session
    // version.
    if (increaseVersion) {
        target.IncrementLocalSessionVersion();
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << m_ActiveSession.ToString("EXCHANGED MEDIA");
    return true;
}

// Copies this side's connections, version and address from one session to the other. With offer
// set, the handlers copy their state as well; without it the target's state is left alone.
void CSDPOfferAnswerManager::CopyLocalMediaInformation(CMediaSession& source, CMediaSession& target, bool offer)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "CopyLocalMediaInformation"}
                 << ": CopyLocalMediaInformation for " << (offer ? "Offer" : "Answer");
    target.SetLocalMediaInformation(source.GetMediaConnections());
    // The larger version is kept so that the number can't go backwards: copying from version 3
    // into a session at 5 leaves 5.
    target.SetLocalSessionVersion(std::max(source.GetLocalSessionVersion(), target.GetLocalSessionVersion()));
    target.SetLocalAddress(source.GetLocalAddress());
    if (offer) {
        m_pAudioHandler->CopyStateInformation(source, target);
        m_pVideoHandler->CopyStateInformation(source, target, false);
        if (m_pBFCPHandler) {
            m_pBFCPHandler->CopyStateInformation(source, target);
        }
    }
}

// Offers.

media::CMediaSession* CSDPOfferAnswerManager::ConstructOffer(const CMediaPreferences& preferences)
{
    // Starts as false, so an offer counts as built only if the context says so. The returned
    // pointer refers to a member of this object: the caller doesn't own it, and the next offer
    // overwrites its content.
    bool result = false;
    m_pContext->ConstructOffer(preferences, result);
    VT_LOG_DEBUG << Prefix{m_nCallId, "CreateOffer"}
                 << ": SDP state machine now in state " << m_pContext->GetStateName();
    if (!result) {
        return nullptr;
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, "CreateOffer"} << m_PendingSession.ToString("PENDING OFFER");
    return &m_PendingSession;
}

// Builds the first offer in the pending session. The order matters: capabilities and keys are
// filled in first, the engine then creates its session from them and the local ports are checked,
// and the finished local side is copied to the active session at the end.
bool CSDPOfferAnswerManager::IsInitialOfferAvailable(const CMediaPreferences& preferences, bool& result)
{
    constexpr const char* kOperation = "IsInitialOfferAvailable";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Creating SDP for an initial offer";
    SetMediaPreferences(preferences);
    result = false;
    if (!SetLocalCapabilities(false, false, true)) {
        return false;
    }
    // The keys are added before Create, so the session given to the engine already holds them.
    if (m_nMediaEncryptionPolicy != eMEDIA_ENCRYPTION_DISABLED) {
        m_pSRTPHandler->AddSRTPCapabilities(m_PendingSession, true);
    }
    // True selects the pending session. Create also checks that an audio port was allocated, as an
    // offer without one would be useless.
    if (!Create(true)) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Session create failed.";
        return false;
    }
    if (m_pTunnelHandler && !m_pTunnelHandler->UpdateMediaSessionForTunnel(m_PendingSession)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to modify media session for tunneling";
        return false;
    }
    m_pAudioHandler->SetMediaDirectionForOffer(m_PendingSession);
    // Mute, Start and End work on the active session, so it needs the connections that were just
    // created. The state copy is left out because this isn't a re-offer.
    CopyLocalMediaInformation(m_PendingSession, m_ActiveSession, false);
    result = true;
    return true;
}

// Builds a later offer from the exchange in force: the active session is copied, then changed to
// fit the new preferences, addresses and engine capabilities. If added video can't be created, it
// fails before the version is raised.
bool CSDPOfferAnswerManager::IsReOfferGenerated(const CMediaPreferences& preferences, bool& result)
{
    constexpr const char* kOperation = "IsReOfferGenerated";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Creating SDP for a re-offer.";
    const std::uint8_t change = SetMediaPreferences(preferences);
    // True also copies the handlers' state, so that the offer starts from what is running now.
    CopyLocalMediaInformation(m_ActiveSession, m_PendingSession, true);
    std::int32_t highestLine = -1;
    for (const CMediaConnection* connection : m_PendingSession.GetMediaConnections()) {
        for (const media::CMediaAddressGroup& group : connection->GetMediaAddressGroups()) {
            highestLine = std::max(highestLine, group.m_nMediaLineIndex);
        }
    }
    // New m-lines have to come after the existing ones, because a re-offer keeps the position of
    // each earlier line. Indices 0 and 1 give a seed of 2; with no line at all the sum is 0 and
    // the seed becomes 1.
    m_AddressGroupHandler.ResetMediaLineOrderSeedValue(static_cast<std::uint32_t>(highestLine + 1 > 0 ? highestLine + 1 : 1));
    for (CMediaConnection* connection : m_PendingSession.GetMediaConnections()) {
        // Groups are switched on again just for connections in use. The local address below is
        // refreshed for disabled ones too.
        if (!connection->IsDisabledLocally()) {
            m_AddressGroupHandler.EnableUsableMediaAddressGroups(connection->GetMediaAddressGroups(), 1);
        }
        m_AddressGroupHandler.UpdateLocalAddressInMediaAddressGroup(connection->GetMediaAddressGroups());
    }
    // The video connections are matched to the wanted channels once their groups are up to date.
    m_pVideoHandler->UpdateVideoConnectionsFromVideoChannels(m_PendingSession, false, true);
    if (m_pBFCPHandler) {
        m_pBFCPHandler->UpdateBFCPConnectionsFromBFCPChannels(m_PendingSession, false);
    }
    if (m_pMediaEngine) {
        // When channels were stopped or replaced, the wanted state is written back to the active
        // session. When video was added, the engine must first create it, as the branch below
        // does.
        if (change == CSDPVideoHandler::eVIDEO_CHANNELS_REPLACED_OR_STOPPED) {
            m_pVideoHandler->CopyDesiredStateInformation(m_PendingSession, m_ActiveSession);
            if (m_pBFCPHandler) {
                m_pBFCPHandler->CopyStateInformation(m_PendingSession, m_ActiveSession);
            }
        } else if (change == CSDPVideoHandler::eVIDEO_CHANNELS_VIDEO_ADDED) {
            if (media::CVideoConnection* video = m_PendingSession.GetVideoConnection()) {
                // The added video gets usable groups and the current local address before the
                // engine is asked to create it.
                m_AddressGroupHandler.EnableUsableMediaAddressGroups(video->GetMediaAddressGroups(), 1);
                m_AddressGroupHandler.UpdateLocalAddressInMediaAddressGroup(video->GetMediaAddressGroups());
            }
            if (CreateAddedVideo(m_PendingSession) != 0) {
                VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to create video media session";
                result = false;
                return false;
            }
            // Brings what the engine filled in for the new video into the active session, which
            // Start and End use.
            CopyLocalMediaInformation(m_PendingSession, m_ActiveSession, false);
        }
    }
    m_pAudioHandler->CopyAudioEngineCapabilities(m_PendingSession);
    m_pVideoHandler->CopyVideoEngineCapabilities(m_PendingSession, false);
    if (m_nMediaEncryptionPolicy != eMEDIA_ENCRYPTION_DISABLED) {
        m_pSRTPHandler->AddSRTPCapabilities(m_PendingSession, true);
    }
    m_pAudioHandler->SetMediaDirectionForOffer(m_PendingSession);
    m_pVideoHandler->SetMediaDirectionForOffer(m_PendingSession);
    if (m_pTunnelHandler) {
        m_pTunnelHandler->UpdateMediaSessionForTunnel(m_PendingSession);
    }
    // A changed description needs a higher version so that the peer recognises it as new. The copy
    // at the top kept the larger of the two old numbers, so this one is above both.
    m_PendingSession.IncrementLocalSessionVersion();
    result = true;
    return true;
}

media::CMediaSession* CSDPOfferAnswerManager::ConstructMultiVideoStreamOffer(std::int32_t offerType,
                                                                             const CMediaPreferences& preferences)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "CreateMultiVideoStreamOffer"} << ": Request type = " << offerType;
    bool result = false;
    m_pContext->ConstructMultiVideoStreamOffer(offerType, preferences, result);
    VT_LOG_DEBUG << Prefix{m_nCallId, "CreateMultiVideoStreamOffer"}
                 << ": SDP state machine now in state " << m_pContext->GetStateName();
    // As in ConstructOffer, the pending session is handed out just when the context reports
    // success.
    if (!result) {
        return nullptr;
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, "CreateMultiVideoStreamOffer"} << m_PendingSession.ToString("PENDING OFFER");
    return &m_PendingSession;
}

// Builds a re-offer for calls with several video streams. The offer type selects how the pending
// session is made and which directions audio and video get; bitrate, address, keys and any added
// video then follow in the same way for all types.
bool CSDPOfferAnswerManager::IsMultiVideoStreamReOfferGenerated(std::int32_t offerType,
                                                                const CMediaPreferences& preferences, bool& result)
{
    constexpr const char* kOperation = "IsMultiVideoStreamReOfferGenerated";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Offer type = " << offerType;
    // A version of -1 means that several streams aren't supported locally. The test comes before
    // the preferences are applied, so a refusal leaves the handlers unchanged.
    if (m_nLocalMSSVersion == -1) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation}
                     << ": Incorrect version of the overloaded methods is called for a point to point call.";
        return false;
    }
    const std::uint8_t change = SetMediaPreferences(preferences);
    bool videoAdded = false;
    // Rebuilds the pending session from the wanted video channels and notes in videoAdded whether
    // the engine has to create more video.
    auto build = [&] {
        m_pVideoHandler->CreateMidCallMSSMediaOfferBasedOnVideoChannelUpdates(m_PendingSession, preferences.m_Video,
                                                                             videoAdded);
    };
    // Gives the first video connection one direction and all later ones another.
    auto setVideo = [this](std::int32_t first, std::int32_t others) {
        const auto videos = m_PendingSession.GetVideoConnections();
        for (std::size_t i = 0; i < videos.size(); ++i) {
            videos[i]->SetMediaState(i == 0 ? first : others);
        }
    };
    auto setAudio = [this](std::int32_t direction) {
        if (media::CAudioConnection* audio = m_PendingSession.GetAudioConnection()) {
            audio->SetMediaState(direction);
        }
    };
    using namespace media;
    std::int32_t type = offerType;
    // A request without a type whose channels are all stopped is handled like type 3, which
    // disables each video connection.
    if (type == 0 && change == CSDPVideoHandler::eVIDEO_CHANNELS_REPLACED_OR_STOPPED) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Unknown MSS offer type with all the video channels disabled.";
        type = 3;
    }
    bool solicited = false;
    switch (type) {
    // Type 1 stops video in both directions and leaves audio sending only. Type 2 below brings
    // audio back to both directions.
    case 1:
        build();
        setVideo(eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_INACTIVE);
        setAudio(eMEDIA_DIRECTION_SENDONLY);
        break;
    case 2:
        build();
        setAudio(eMEDIA_DIRECTION_SENDRECV);
        break;
    case 3:
        // Replaces the whole pending session instead of calling build, so videoAdded stays false
        // on this path.
        m_PendingSession = m_pVideoHandler->GetPendingOfferSession(true);
        for (CVideoConnection* video : m_PendingSession.GetVideoConnections()) {
            video->Disable();
        }
        break;
    case 7:
        build();
        solicited = true;
        break;
    // Video becomes inactive as in type 1, but audio isn't touched.
    case 8:
        build();
        setVideo(eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_INACTIVE);
        break;
    case 9:
    case 10:
    case 11: {
        build();
        // Type 9 gives sendonly for the first video and recvonly for the others, 10 gives inactive
        // and recvonly, and 11 gives sendonly and inactive. With fewer than two video connections
        // the directions stay as build left them.
        if (m_PendingSession.GetVideoConnections().size() >= 2) {
            const std::int32_t first = type == 10 ? eMEDIA_DIRECTION_INACTIVE : eMEDIA_DIRECTION_SENDONLY;
            setVideo(first, type == 11 ? eMEDIA_DIRECTION_INACTIVE : eMEDIA_DIRECTION_RECVONLY);
        }
        break;
    }
    // This covers type 0 as well: the audio state is carried over from the active session.
    default:
        build();
        m_pAudioHandler->CopyStateInformation(m_ActiveSession, m_PendingSession);
        break;
    }
    // The lower of the peer's limit and the local total applies: 2000000 and 1500000 give 1500000.
    // If either is 0 there is nothing to compare and the overall value is left alone.
    if (m_PendingSession.GetRemoteSessionBitrate() != 0 && m_PendingSession.GetTotalBandwidth() != 0) {
        m_PendingSession.SetOverallSessionBitrate(
            std::min(m_PendingSession.GetRemoteSessionBitrate(), m_PendingSession.GetTotalBandwidth()));
    }
    // This has to follow the switch, because type 3 replaces the whole session and with it an
    // address set earlier.
    m_PendingSession.UpdateMediaSessionLocalAddress(MediaAddress(m_sLocalAddress), m_sIdentity);
    if (solicited) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                     << ": Local media capabilities is solicited. Provide all of the SRTP capabilities.";
        if (m_nMediaEncryptionPolicy != eMEDIA_ENCRYPTION_DISABLED) {
            m_pSRTPHandler->AddSRTPCapabilities(m_PendingSession, true);
        }
    } else if (m_nMediaEncryptionPolicy != eMEDIA_ENCRYPTION_DISABLED) {
        // Unless the full list was asked for, the offer keeps to one suite: the first one in the
        // audio connection's first configuration, or AES-CM-128 with the 80-bit tag when audio has
        // none.
        std::int32_t suite = eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
        const CAudioConnection* audio = m_PendingSession.GetAudioConnection();
        if (audio && !audio->GetLocalCapabilities().GetSRTPCapabilityConfigs().empty() &&
            !audio->GetLocalCapabilities().GetSRTPCapabilityConfigs().front().GetCryptos().empty()) {
            suite = audio->GetLocalCapabilities().GetSRTPCapabilityConfigs().front().GetCryptos().front().m_nCryptoSuite;
        }
        m_pSRTPHandler->AddSRTPCapabilities(m_PendingSession, suite);
    }
    // Video may be new because of the preferences or because build added it, and either one
    // requires the engine. The local side is then copied to the active session, as in
    // IsReOfferGenerated.
    if (m_pMediaEngine && (change == CSDPVideoHandler::eVIDEO_CHANNELS_VIDEO_ADDED || videoAdded)) {
        if (CreateAddedVideo(m_PendingSession) != 0) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to create video media session";
            result = false;
            return false;
        }
        CopyLocalMediaInformation(m_PendingSession, m_ActiveSession, false);
        if (m_pTunnelHandler) {
            m_pTunnelHandler->UpdateMediaSessionForTunnel(m_PendingSession);
        }
    }
    result = true;
    return true;
}

// Received SDP.

media::CMediaSession* CSDPOfferAnswerManager::ProcessOffer(const CSDPMessage* message, bool updateVideoChannels)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "ProcessOffer"};
    // A null message and a refused offer look the same to the caller. On success the active
    // session already holds the peer's side, ready for CreateAnswer.
    if (!message || !SetRemoteMediaCapabilities(*message, true, updateVideoChannels)) {
        return nullptr;
    }
    return &m_ActiveSession;
}

// An offer may carry the same audio twice, for example once as RTP/AVP and once as RTP/SAVP. One
// line is kept to suit the encryption policy and the rest are disabled. With fewer than two usable
// audio lines nothing changes.
void CSDPOfferAnswerManager::KeepOneOfferedAudioLine(CMediaSession& received)
{
    std::vector<CMediaConnection*> audios;
    for (CMediaConnection* connection : received.GetMediaConnections()) {
        if (connection->GetMediaType() == media::eMEDIA_TYPE_AUDIO && !connection->IsDisabledRemotely()) {
            audios.push_back(connection);
        }
    }
    if (audios.size() < 2) {
        return;
    }
    // Only the disabled policy looks for an unencrypted line; under the other policies the first
    // encrypted one is wanted.
    const bool wantsPlain = m_nMediaEncryptionPolicy == eMEDIA_ENCRYPTION_DISABLED;
    // The first line is the fallback when none has the wanted profile. Whether it is acceptable is
    // decided later by ValidateIncomingOfferBasedOnLocalMediaSecurity.
    CMediaConnection* kept = audios.front();
    for (CMediaConnection* audio : audios) {
        if (wantsPlain ? IsPlain(audio->GetMediaProtocol()) : IsSecure(audio->GetMediaProtocol())) {
            kept = audio;
            break;
        }
    }
    for (CMediaConnection* audio : audios) {
        if (audio == kept) {
            continue;
        }
        VT_LOG_DEBUG << Prefix{m_nCallId, "SetRemoteMediaCapabilities"} << ": Disabling offered audio m line at index "
                     << audio->GetMediaDescriptionIndex() << " due to "
                     << GetMediaEncryptionPolicyStr(m_nMediaEncryptionPolicy) << " media encryption policy.";
        // Disabling keeps the line in its position but takes it out of the security check. Address
        // and flag of its groups are cleared so that MergeAddressGroups doesn't pass on a usable
        // address.
        audio->Disable();
        for (media::CMediaAddressGroup& group : audio->GetMediaAddressGroups()) {
            group.m_RemoteAddress = media::CTransportAddress();
            group.m_unFlags = 0;
        }
    }
}

// Brings the peer's address groups into the active session, pairing connections by m-line index. A
// peer that starts to use groups replaces the single local one; in other cases groups are matched
// by mid and unknown ones are added.
void CSDPOfferAnswerManager::MergeAddressGroups(const CMediaSession& received)
{
    constexpr const char* kOperation = "SetRemoteMediaCapabilities";
    for (const CMediaConnection* theirs : received.GetMediaConnections()) {
        CMediaConnection* ours = m_ActiveSession.GetConnectionByMediaDescriptionIndex(theirs->GetMediaDescriptionIndex());
        if (!ours) {
            continue;
        }
        auto& local = ours->GetMediaAddressGroups();
        const auto& remote = theirs->GetMediaAddressGroups();
        // Exactly one group without a mid means that this side isn't grouping. An empty list
        // counts as grouping here, which leads to the loop below, where the peer's groups are
        // added.
        const bool localGroups = local.size() != 1 || !local.front().m_sMid.empty();
        const bool remoteGroups = !remote.empty() && !remote.front().m_sMid.empty();
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": local media address groups in use: " << YesNo(localGroups)
                     << ", remote offers media address groups: " << YesNo(remoteGroups);
        if (remoteGroups && !localGroups) {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                         << ": remote end upgraded call to ANAT, adding new media address groups from remote offer";
            // Flag and port are saved before the assignment below overwrites the list. Each new
            // group then gets them, so the port already allocated stays in use.
            const std::uint32_t flags = local.empty() ? 0 : local.front().m_unFlags;
            const std::uint16_t port = local.empty() ? 0 : local.front().m_LocalAddress.GetPort();
            local = remote;
            for (media::CMediaAddressGroup& group : local) {
                group.m_unFlags = flags;
                group.m_LocalAddress.SetPort(port);
            }
            continue;
        }
        // For a known mid only the peer's address and flag are taken over; the local address of
        // that group is kept.
        for (const media::CMediaAddressGroup& group : remote) {
            if (media::CMediaAddressGroup* same = ours->GetMediaAddressGroupFromMID(group.m_sMid)) {
                same->m_RemoteAddress = group.m_RemoteAddress;
                same->m_unFlags = group.m_unFlags;
            } else {
                VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                             << ": remote end added new m line, adding new media address group from remote offer";
                ours->AddMediaAddressGroup(group);
            }
        }
    }
}

// Reads a received SDP and merges it into the active session. Parsing goes into a session of its
// own, so a broken or refused message returns before anything is merged. True means accepted,
// which includes a repeated answer that changes nothing; m_bNewSdp tells the two apart.
bool CSDPOfferAnswerManager::SetRemoteMediaCapabilities(const CSDPMessage& message, bool isOffer,
                                                        bool updateVideoChannels)
{
    constexpr const char* kOperation = "SetRemoteMediaCapabilities";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Incoming offer= " << YesNo(isOffer);
    CMediaSession received(m_pSendManager, m_pReceiveManager, 0);
    received.SetLocalMultipleVideoStreamSupportVersion(m_nLocalMSSVersion);
    // An answer is read against the connections of the offer it belongs to, so those are put in
    // place first.
    if (!isOffer) {
        received.SetLocalMediaInformation(m_PendingSession.GetMediaConnections());
        // The peer's side comes from this answer alone, nothing from an earlier exchange.
        for (CMediaConnection* connection : received.GetMediaConnections()) {
            connection->GetRemoteCapabilities() = media::CMediaCapabilities();
        }
    }
    // All settings of the reader have to be made before ParseSDP. Multiplexed RTCP is accepted
    // just for tunneled media.
    CSDP reader(isOffer ? eSDP_TYPE_OFFER : eSDP_TYPE_ANSWER, false, m_bVideoEnabled, ActiveTalkerValue());
    reader.SetMultipleVideoStreamAnswer(m_bMultipleVideoStreamAnswer);
    reader.SeedGroupsFromSession(m_ActiveSession);
    reader.SetAddressPreference(m_AddressGroupHandler.GetMediaAddressMode());
    reader.SetUnspecifiedAddressForInactiveVideo(false);
    reader.SetRtcpMuxEnabled(m_bMediaTunneled);
    if (!message.GetMessage() || !reader.ParseSDP(*message.GetMessage(), received)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": SDP parsing returned error.";
        return false;
    }
    // This has to run before the security check, which passes over the lines disabled here.
    if (isOffer) {
        KeepOneOfferedAudioLine(received);
    }
    // Rewrites the Opus values in the temporary session, so the merge below already carries the
    // negotiated ones.
    NegotiateOpusFormat(received);
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": remote media dialog tag cached= " << m_sRemoteMediaDialogTag
                 << ", incoming= " << message.GetId() << "; remote SDP version cached= "
                 << m_ActiveSession.GetRemoteSDPVersion() << ", incoming= " << received.GetRemoteSDPVersion()
                 << "; m_bFinalSdpAvailable= " << TrueFalse(m_bFinalSdpAvailable)
                 << "; m_bEarlyMediaPlaying= " << TrueFalse(m_bEarlyMediaPlaying);
    // An answer's session starts with the offer's connections: an answer without
    // m-lines has no media all the same.
    const auto* body = message.GetMessage()->GetSdpContent();
    if (received.GetMediaConnectionCount() == 0 || !body || body->MediaCount() == 0) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Incoming SDP (offer: " << TrueFalse(isOffer)
                     << ") does not have valid media connection. Rejecting the offer.";
        return false;
    }
    // An answer is judged against the offer in the pending session and the encryption policy; an
    // empty text means that there is no objection.
    if (!isOffer) {
        const std::string refusal =
            CSDPAnswerValidator::Validate(m_PendingSession, received, *body, m_nMediaEncryptionPolicy);
        if (!refusal.empty()) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Incoming SDP answer refused under the "
                         << GetMediaEncryptionPolicyStr(m_nMediaEncryptionPolicy)
                         << " media encryption policy: " << refusal;
            return false;
        }
    }
    // Stays false until the merge is complete. A repeated answer returns with it still false,
    // which is how the callers know that running media can go on.
    m_bNewSdp = false;
    if (isOffer) {
        if (!ValidateIncomingOfferBasedOnLocalMediaSecurity(received)) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation}
                         << "Incoming offer has invalid RTP profile which is incompatible with the current media "
                            "security setting";
            return false;
        }
        // Runs just when the caller asks for it and the offer's multiple-stream version isn't -1.
        if (updateVideoChannels && received.GetMultipleVideoStreamSupportVersion() != -1) {
            m_pVideoHandler->UpdateVideoChannelsInIncomingOffer(received, m_ActiveSession, m_pKeyFrameRequestListener);
        }
    } else {
        // While early media plays, an answer with the same connections is a retransmission.
        // Returning here leaves the active session and the stored dialog tag as they were.
        if (m_bEarlyMediaPlaying && m_ActiveSession.IsMediaConnectionEqual(received.GetMediaConnections())) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation}
                         << ": Re-transmission of previous capabilities. Media connections are the same. Ignoring the "
                            "caps.";
            return true;
        }
        // The offer has now been answered, so its local side becomes the active one. This comes
        // before the merge, which adds the peer's side to these connections.
        CopyLocalMediaInformation(m_PendingSession, m_ActiveSession, false);
    }
    m_ActiveSession.SetRemoteOrigin(received.GetRemoteOriginUserName(), received.GetRemoteSessionId(),
                                    received.GetRemoteSDPVersion());
    m_ActiveSession.SetRemoteMultipleVideoStreamSupportVersion(received.GetRemoteMultipleVideoStreamSupportVersion());
    if (m_pBFCPHandler) {
        // Checked while the active session still holds the connections from before the merge.
        m_pBFCPHandler->ValidateRemoteConnections(m_ActiveSession, received.GetMediaConnections());
    }
    m_ActiveSession.SetReceivedMediaInformation(received.GetMediaConnections(), isOffer);
    // Groups are merged after the connections, because they are looked up by m-line index in the
    // active session and a new line has to be there first.
    MergeAddressGroups(received);
    m_sRemoteMediaDialogTag = message.GetId();
    m_bNewSdp = true;
    // The handlers copy the peer's state last, once connections and groups are in place.
    m_pAudioHandler->CopyStateInformation(received, m_ActiveSession);
    m_pVideoHandler->CopyStateInformation(received, m_ActiveSession, isOffer);
    if (m_pBFCPHandler) {
        m_pBFCPHandler->CopyStateInformation(received, m_ActiveSession);
        m_pBFCPHandler->UpdateBFCPConnectionsFromBFCPChannels(m_ActiveSession, isOffer);
    }
    return true;
}

// Settles the Opus values for both sides and writes them over the peer's format in the received
// session. Without an audio connection or an Opus format from the peer there is nothing to do.
void CSDPOfferAnswerManager::NegotiateOpusFormat(CMediaSession& received)
{
    media::CAudioConnection* audio = received.GetAudioConnection();
    if (!audio) {
        return;
    }
    auto* remote = dynamic_cast<media::COPUSFormat*>(
        audio->GetRemoteCapabilities().FindFormatByCodecType(media::eCODEC_TYPE_OPUS));
    if (!remote) {
        return;
    }
    media::COPUSFormat local;
    media::IAudioEngine* engine = AudioInterface();
    if (engine) {
        // The capabilities are held in a local variable because the format pointer found below
        // points into them.
        const media::CMediaCapabilities capabilities = engine->GetAudioCapabilities(audio->GetMediaDescriptionIndex());
        if (const auto* ours = dynamic_cast<const media::COPUSFormat*>(
                capabilities.FindFormatByCodecType(media::eCODEC_TYPE_OPUS))) {
            local = *ours;
        }
    }
    // Bitrates are compared as signed numbers, so a value with the top bit set counts as negative
    // and fails the test for at least 1.
    auto asSigned = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    media::COPUSFormat merged;
    // Merging needs a real profile on this side and any profile but the unset one from the peer.
    // Otherwise merged keeps the values of a default-constructed format, and those are written to
    // the peer's format at the end.
    if (!(local.GetProfileMode() == media::eOPUS_PROFILE_UNSET || local.GetProfileMode() == media::eOPUS_PROFILE_0 ||
          remote->GetProfileMode() == media::eOPUS_PROFILE_UNSET)) {
        merged = *remote;
        // PROFILE_0 is what the line reader assigns when the peer names no bitrate, so the local
        // profile decides.
        if (merged.GetProfileMode() == media::eOPUS_PROFILE_0) {
            merged.SetProfileMode(local.GetProfileMode());
        }
        const media::COPUSFormat defaults = media::COPUSFormat::GetDefaultFormat(merged.GetProfileMode());
        const std::int32_t bitrate = asSigned(merged.GetMaxAverageBitrate());
        // A peer in PROFILE_1 with a bitrate below that profile's default keeps its own low
        // bitrate, and rates it left at 0 are filled from the defaults. In other cases all three
        // values become the profile's defaults: a peer asking for 18000 is in PROFILE_2 and gets
        // the default of that profile.
        if (merged.GetProfileMode() == media::eOPUS_PROFILE_1 && bitrate >= 1 &&
            bitrate < asSigned(defaults.GetMaxAverageBitrate())) {
            if (merged.GetMaxPlaybackRate() == 0) {
                merged.SetMaxPlaybackRate(defaults.GetMaxPlaybackRate());
            }
            if (merged.GetSpropMaxCaptureRate() == 0) {
                merged.SetSpropMaxCaptureRate(defaults.GetSpropMaxCaptureRate());
            }
        } else {
            merged.SetMaxAverageBitrate(defaults.GetMaxAverageBitrate());
            merged.SetMaxPlaybackRate(defaults.GetMaxPlaybackRate());
            merged.SetSpropMaxCaptureRate(defaults.GetSpropMaxCaptureRate());
        }
        // The weaker side wins. Profile, bitrate and both rates are taken over together so that
        // they still belong to one set.
        if (asSigned(local.GetMaxAverageBitrate()) < asSigned(merged.GetMaxAverageBitrate())) {
            merged.SetProfileMode(local.GetProfileMode());
            merged.SetMaxAverageBitrate(local.GetMaxAverageBitrate());
            merged.SetMaxPlaybackRate(local.GetMaxPlaybackRate());
            merged.SetSpropMaxCaptureRate(local.GetSpropMaxCaptureRate());
        }
    }
    // Just these four values are written back; payload type, channels and the other settings
    // remain the peer's.
    remote->SetProfileMode(merged.GetProfileMode());
    remote->SetMaxAverageBitrate(merged.GetMaxAverageBitrate());
    remote->SetMaxPlaybackRate(merged.GetMaxPlaybackRate());
    remote->SetSpropMaxCaptureRate(merged.GetSpropMaxCaptureRate());
}

// Decides whether an offer fits the local encryption policy. Some conflicts refuse the whole offer
// at once. Otherwise one acceptable line per kind is enough: audio is required, and main and
// presentation video count if they are offered. An offer without connections is refused.
bool CSDPOfferAnswerManager::ValidateIncomingOfferBasedOnLocalMediaSecurity(const CMediaSession& received) const
{
    constexpr const char* kOperation = "ValidateIncomingOfferBasedOnLocalMediaSecurity";
    const auto connections = received.GetMediaConnections();
    if (connections.empty()) {
        return false;
    }
    // A configuration is usable when at least one of its cryptos is among the suites enabled for
    // this call.
    auto hasSecureSuite = [this](const media::CCapabilityConfig& config) {
        return std::any_of(config.GetCryptos().begin(), config.GetCryptos().end(), [this](const media::CCryptoInfo& c) {
            return std::find(m_EnabledCryptoSuites.begin(), m_EnabledCryptoSuites.end(), c.m_nCryptoSuite) !=
                   m_EnabledCryptoSuites.end();
        });
    };
    const bool enforced = m_nMediaEncryptionPolicy == eMEDIA_ENCRYPTION_ENFORCED;
    bool audioJudged = false;
    bool audioOk = false;
    bool videoOk = false;
    bool presentationJudged = false;
    bool presentationOk = false;
    bool otherJudged = false;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const CMediaConnection& connection = *connections[i];
        const auto& configs = connection.GetRemoteCapabilities().GetSRTPCapabilityConfigs();
        const std::int32_t protocol = connection.GetMediaProtocol();
        const std::int32_t type = connection.GetMediaType();
        // A line the peer refused, or an audio alternative this side set aside, is not judged.
        const bool out = connection.IsDisabledRemotely() || connection.IsDisabledLocally();
        // When encryption is enforced, one usable line with an unencrypted profile and no
        // configuration at all is enough to refuse the offer.
        if (configs.empty() && IsInsecure(protocol) && enforced && !out) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Media Line[" << i
                         << "]= Security requirements of the incoming SDP offer (insecure) is incompatible with the "
                            "local media security policy (security required).";
            return false;
        }
        // The opposite case: the line's sole configuration is SRTP from the m-line itself while
        // encryption is switched off here. With more than one configuration the line goes on to
        // the closer look below.
        if (configs.size() == 1 && configs.front().GetType() == media::eSDP_CONFIG_MLINE_SRTP &&
            IsSecure(configs.front().GetMediaProtocol()) && m_nMediaEncryptionPolicy == eMEDIA_ENCRYPTION_DISABLED &&
            !out) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Media Line[" << i
                         << "]= Security requirements of the incoming SDP offer (secure) is incompatible with the "
                            "local media security policy (security disabled).";
            return false;
        }
        // Other media types are subject to the two checks above and to nothing more.
        if (type != media::eMEDIA_TYPE_AUDIO && type != media::eMEDIA_TYPE_VIDEO &&
            type != media::eMEDIA_TYPE_PRESENTATION_VIDEO) {
            continue;
        }
        bool acceptable = false;
        bool potential = false;
        // Potential configurations come from capability negotiation: a line that is unencrypted on
        // its face may offer encryption as an option, and here that counts.
        for (const media::CCapabilityConfig& config : configs) {
            const bool isPotential = config.GetType() == media::eSDP_CONFIG_POTENTIAL;
            potential = potential || isPotential;
            if (IsPlain(protocol) && isPotential) {
                // An unencrypted line is acceptable when it offers a secure alternative with an
                // enabled suite. Under enforced encryption an unencrypted alternative refuses the
                // entire offer, not just this line.
                if (IsSecure(config.GetMediaProtocol()) && hasSecureSuite(config)) {
                    acceptable = true;
                } else if (IsPlain(config.GetMediaProtocol())) {
                    if (enforced) {
                        return false;
                    }
                    acceptable = true;
                }
            } else if ((IsSecure(protocol) || protocol == media::eMEDIA_PROTOCOL_TLS_RTP_SAVP) &&
                       (config.GetType() == media::eSDP_CONFIG_MLINE_SRTP || isPotential) &&
                       IsSecure(config.GetMediaProtocol()) && hasSecureSuite(config)) {
                // A secure line needs a secure configuration with an enabled suite; a secure
                // profile together with unknown suites isn't enough.
                acceptable = true;
            }
        }
        // Further ways to pass: no configurations, unless the line is unencrypted and encryption
        // is enforced; an unencrypted line with some potential configuration when encryption isn't
        // enforced; and a line that is out of use.
        acceptable = acceptable || (configs.empty() && (!IsInsecure(protocol) || !enforced)) ||
                     (IsInsecure(protocol) && !enforced && configs.empty()) ||
                     (IsPlain(protocol) && potential && !enforced) || out;
        switch (type) {
        case media::eMEDIA_TYPE_AUDIO:
            audioJudged = true;
            // One acceptable line is enough for its kind, so an unsuitable second audio line
            // doesn't spoil the offer.
            audioOk = audioOk || acceptable;
            break;
        case media::eMEDIA_TYPE_VIDEO:
            otherJudged = true;
            videoOk = videoOk || acceptable;
            break;
        default:
            otherJudged = true;
            presentationJudged = true;
            presentationOk = presentationOk || acceptable;
            break;
        }
    }
    // In an audio-only offer audio alone decides. Once any video is offered, main video has to
    // pass as well: good audio with an unacceptable video line is refused.
    if (!otherJudged) {
        return audioJudged && audioOk;
    }
    return audioOk && videoOk && (!presentationJudged || presentationOk);
}

// Answers.

media::CMediaSession* CSDPOfferAnswerManager::CreateAnswer(bool initialOffer, const CMediaPreferences& preferences)
{
    // Completes the active session so that it can be sent as the answer. ProcessOffer must have
    // merged the offer before. A null result means that no answer could be made. The first offer
    // and later ones prepare video differently and share the rest.
    constexpr const char* kOperation = "CreateAnswer";
    if (initialOffer) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": initial offer";
    }
    const std::uint8_t change = SetMediaPreferences(preferences);
    if (!initialOffer) {
        // For a later offer the video capabilities are filled in together with the others, and the
        // engine is then asked to create video that was added.
        if (!SetLocalCapabilities(true, false, true)) {
            return nullptr;
        }
        if (m_pMediaEngine && change == CSDPVideoHandler::eVIDEO_CHANNELS_VIDEO_ADDED &&
            CreateAddedVideo(m_ActiveSession) != 0) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to create video media session";
            return nullptr;
        }
    } else {
        // No video is wanted, so each offered video channel is marked as not wanted, and the same
        // channels are given to the handler so that both hold the same list.
        if (preferences.m_Video.empty()) {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": initial SDP exchange: 1. video disabled locally: 1";
            std::vector<media::CVideoChannel> refused;
            for (media::CVideoConnection* video : m_ActiveSession.GetVideoConnections()) {
                video->GetVideoChannel().Disable(media::eCHANNEL_DISABLED_NOT_WANTED);
                refused.push_back(video->GetVideoChannel());
            }
            m_pVideoHandler->SetVideoChannels(refused, false);
        }
        // Offered video lines are paired with the wanted channels first. That is why
        // SetLocalCapabilities below is told to leave video out.
        if (!m_pVideoHandler->AssociateVideoConnectionsWithVideoChannels(m_ActiveSession,
                                                                         m_bSelectCodecBasedOnCallerPreferences)) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to initialize video connection(s)";
            return nullptr;
        }
        if (!SetLocalCapabilities(true, true, true)) {
            return nullptr;
        }
    }
    if (m_nMediaEncryptionPolicy != eMEDIA_ENCRYPTION_DISABLED) {
        // False marks an answer; the offers pass true.
        m_pSRTPHandler->AddSRTPCapabilities(m_ActiveSession, false);
    }
    // Directions are settled before the tunnel update, the log and the channel updates below, so
    // that those see the final state.
    m_pAudioHandler->SetMediaStatusAndDirectionForAnswer(m_ActiveSession);
    m_pVideoHandler->SetMediaStatusAndDirectionForAnswer(m_ActiveSession);
    // A failed tunnel update refuses an answer to the first offer; for a later offer it doesn't
    // stop the answer.
    if (m_pTunnelHandler && !m_pTunnelHandler->UpdateMediaSessionForTunnel(m_ActiveSession) && initialOffer) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to modify media session for tunnel";
        return nullptr;
    }
    m_pAudioHandler->CopyStateInformation(m_ActiveSession, m_ActiveSession);
    m_pVideoHandler->CopyStateInformation(m_ActiveSession, m_ActiveSession, true);
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << m_ActiveSession.ToString("EXCHANGED MEDIA");
    // The channels are updated last because they take the negotiated values from the finished
    // session.
    m_pVideoHandler->UpdateVideoChannelsWithNegotiatedInfo(m_ActiveSession);
    m_pVideoHandler->SetMSSNegotiatedVideoCapabilities(m_ActiveSession);
    if (initialOffer) {
        m_bFinalSdpAvailable = true;
    }
    return &m_ActiveSession;
}

bool CSDPOfferAnswerManager::AcceptOfferedSdp(const CMediaPreferences& preferences, bool initial,
                                              const CSDPMessage* message, bool& result)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "AcceptOfferedSdp"} << ": initial= " << TrueFalse(initial);
    // The second step runs just when the offer was accepted, so an answer is not built on a
    // refused one.
    result = ProcessOffer(message, false) != nullptr && CreateAnswer(initial, preferences) != nullptr;
    return result;
}

bool CSDPOfferAnswerManager::IsOfferValid(const CSDPMessage* message, bool& result)
{
    // Not a mere test: an offer found valid stays merged in the active session, with local
    // capabilities filled in. Video is left for the answer and the version isn't raised.
    result = ProcessOffer(message, false) != nullptr && SetLocalCapabilities(true, true, false);
    return result;
}

media::CMediaSession* CSDPOfferAnswerManager::AcceptAnswer(const CSDPMessage* message)
{
    bool result = false;
    // The context decides whether the answer counts and reports it through result. The caller gets
    // the active session, which this object owns.
    m_pContext->AcceptAnswer(message, result);
    VT_LOG_DEBUG << Prefix{m_nCallId, "ProcessAnswer"}
                 << ": SDP state machine now in state " << m_pContext->GetStateName();
    return result ? &m_ActiveSession : nullptr;
}

// The part shared by the first answer and later ones. It leaves result at false even on success;
// the callers set it to true after their own steps.
bool CSDPOfferAnswerManager::AcceptReceivedAnswer(const CSDPMessage* message, bool& result, const char* operation)
{
    result = false;
    if (!message) {
        return false;
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, operation} << StateDump();
    if (!SetRemoteMediaCapabilities(*message, false, false)) {
        return false;
    }
    // Stored again because a repeated answer returns before SetRemoteMediaCapabilities has saved
    // the tag.
    m_sRemoteMediaDialogTag = message->GetId();
    return true;
}

bool CSDPOfferAnswerManager::AnswerSdpAccepted(const CSDPMessage* message, bool& result)
{
    if (!AcceptReceivedAnswer(message, result, "AnswerSdpAccepted")) {
        return false;
    }
    // Early media is ended just when the final answer differs from it. With the same SDP it keeps
    // playing without a break. The reservation is kept so that the media can be started again.
    if (m_bNewSdp && m_bEarlyMediaPlaying) {
        End(true);
    }
    m_bEarlyMediaPlaying = false;
    m_bFinalSdpAvailable = true;
    m_pVideoHandler->UpdateVideoChannelsWithNegotiatedInfo(m_ActiveSession);
    result = true;
    return true;
}

bool CSDPOfferAnswerManager::ReAnswerSdpAccepted(const CSDPMessage* message, bool& result)
{
    if (!AcceptReceivedAnswer(message, result, "ReAnswerSdpAccepted")) {
        return false;
    }
    // The channels first take the negotiated values, and the operation points are restored
    // afterwards.
    m_pVideoHandler->UpdateVideoChannelsWithNegotiatedInfo(m_ActiveSession);
    m_pVideoHandler->RestoreSVCOperationPoints(m_ActiveSession);
    result = true;
    return true;
}

bool CSDPOfferAnswerManager::AcceptProgressAnswer(const CSDPMessage* message)
{
    // Starts from the present state, so a context that leaves result alone reports early media as
    // it is.
    bool result = m_bEarlyMediaPlaying;
    m_pContext->AcceptProgressAnswer(message, result);
    VT_LOG_DEBUG << Prefix{m_nCallId, "ProcessProvisionalResponse"}
                 << ": SDP state machine now in state " << m_pContext->GetStateName();
    return result;
}

// Handles a provisional response, with or without SDP, and reports whether early media is playing
// afterwards. New or changed SDP restarts the media, and a response from another dialog ends it.
bool CSDPOfferAnswerManager::ProgressAnswerActivatesMedia(const CSDPMessage* message, bool& result)
{
    constexpr const char* kOperation = "ProgressAnswerActivatesMedia";
    if (!message) {
        result = m_bEarlyMediaPlaying;
        return result;
    }
    const com::norvane::sip::_Message* sip = message->GetMessage();
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Status Code = " << (sip ? sip->mStatusCode : 0) << StateDump();
    const std::string& tag = message->GetId();
    // Ends early media if there is any and keeps the reservation. It is safe to use on either
    // branch because it tests the flag itself.
    auto endEarlyMedia = [this] {
        if (m_bEarlyMediaPlaying) {
            m_bEarlyMediaPlaying = false;
            End(true);
        }
    };
    if (sip && sip->GetSdpContent()) {
        if (!SetRemoteMediaCapabilities(*message, false, false)) {
            // A refused SDP starts nothing and leaves early media as it is.
            result = m_bEarlyMediaPlaying;
            return result;
        }
        // A merge has already stored the new tag, so a changed SDP lands here with m_bNewSdp set.
        // With the flag unset nothing has changed and the media plays on.
        if (!m_sRemoteMediaDialogTag.empty() && m_sRemoteMediaDialogTag == tag) {
            if (!m_bNewSdp) {
                VT_LOG_WARNING << Prefix{m_nCallId, kOperation}
                               << ": SDP has not changed. Continuing with the current early media";
                result = m_bEarlyMediaPlaying;
                return result;
            }
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": SDP has changed. Re-start media";
            // The old media is stopped before Start below begins with the new values.
            endEarlyMedia();
        } else if (!m_sRemoteMediaDialogTag.empty()) {
            // The tags can differ here just when the SDP was a repeat and so wasn't merged: the
            // same media, but from another dialog. It is restarted under the new tag.
            endEarlyMedia();
        }
        m_pVideoHandler->UpdateVideoChannelsWithNegotiatedInfo(m_ActiveSession);
        // The tag and the flag are set once the media runs. After a failed start the flag tells
        // whether anything is still playing, which it isn't if it was ended above.
        if (Start()) {
            m_sRemoteMediaDialogTag = tag;
            m_bEarlyMediaPlaying = true;
            result = true;
        } else {
            result = m_bEarlyMediaPlaying;
        }
        return result;
    }
    // A response without SDP from a different dialog, as happens when a call is forked, means that
    // the playing media belongs to another branch. An empty tag on either side isn't taken as a
    // difference.
    if (m_bEarlyMediaPlaying && !m_sRemoteMediaDialogTag.empty() && !tag.empty() && m_sRemoteMediaDialogTag != tag) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": previous dialog tag= " << m_sRemoteMediaDialogTag
                     << ", current dialog tag= " << tag;
        endEarlyMedia();
        result = false;
        return result;
    }
    result = m_bEarlyMediaPlaying;
    return result;
}

void CSDPOfferAnswerManager::ClearOfferAnswer()
{
    // Resets the progress flags alone. The sessions, the dialog tag and the running engine media
    // are not touched.
    m_bFinalSdpAvailable = false;
    m_bNewSdp = false;
    m_bEarlyMediaPlaying = false;
}

// Media control.

bool CSDPOfferAnswerManager::Create(bool usePending)
{
    // Creates the engine session from the pending or the active session and then applies a mute or
    // silence that was asked for earlier. If any of this fails, the engine session is ended again
    // and false is returned.
    constexpr const char* kOperation = "Create";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": bUsePendingMedia = " << TrueFalse(usePending);
    if (!m_pMediaEngine) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to create media session";
        return false;
    }
    // Both sessions get the same id, because they describe the same engine session whichever of
    // them is used to create it.
    m_ActiveSession.SetEngineId(m_nCallId);
    m_PendingSession.SetEngineId(m_nCallId);
    CMediaSession& session = usePending ? m_PendingSession : m_ActiveSession;
    if (!m_pMediaEngine->CreateSession(session)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to create media session";
        return false;
    }
    // The engine may report success without an audio port, so the ports are checked separately.
    if (!IsAudioChannelCreatedSuccessfully(session)) {
        m_pMediaEngine->EndSession(session, false);
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to create media session";
        return false;
    }
    // MuteAudio just remembers the wish while no engine session exists, and here it is carried
    // out. If it fails the session is ended, since otherwise a user who muted the call would be
    // heard.
    if (m_bAudioMuted && !m_pAudioHandler->MuteAudio(m_ActiveSession, true)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation}
                     << ": Request received to create media session with audio muted, but mute failed. Ending the "
                        "session.";
        m_pMediaEngine->EndSession(m_ActiveSession, false);
        return false;
    }
    // The same rule for the speaker: a session that can't be silenced as requested isn't kept.
    if (m_bSpeakerSilenced && !m_pAudioHandler->SilenceSpeaker(m_ActiveSession, true)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation}
                     << ": Request received to create media session with silenced speaker, but silence failed. "
                        "Ending the session.";
        m_pMediaEngine->EndSession(m_ActiveSession, false);
        return false;
    }
    return true;
}

// Audio counts as created when the connection exists, is enabled here and has a local port in at
// least one of its groups. One working address family is therefore enough.
bool CSDPOfferAnswerManager::IsAudioChannelCreatedSuccessfully(const CMediaSession& session)
{
    const media::CAudioConnection* audio = session.GetAudioConnection();
    const bool allocated =
        audio && !audio->IsDisabledLocally() &&
        std::any_of(audio->GetMediaAddressGroups().begin(), audio->GetMediaAddressGroups().end(),
                    [](const media::CMediaAddressGroup& group) { return group.m_LocalAddress.GetPort() != 0; });
    if (!allocated) {
        VT_LOG_DEBUG << Prefix{m_nCallId, "IsAudioChannelCreatedSuccessfully"} << ": Audio port allocation failed somehow";
    }
    return allocated;
}

// Asks the engine for the video the session now contains. The callers treat 0 as success, and
// without an engine the result is -1.
std::int32_t CSDPOfferAnswerManager::CreateAddedVideo(CMediaSession& session)
{
    m_pVideoHandler->ResetIndeterminateConnections(session);
    const std::int32_t result = m_pMediaEngine ? m_pMediaEngine->AddVideo(session) : -1;
    if (media::IVideoEngine* video = VideoInterface()) {
        const auto mains = session.GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
        VT_LOG_DEBUG << Prefix{m_nCallId, "CreateAddedVideo"} << ": Number of existing video connections = "
                     << mains.size();
        for (const media::CVideoConnection* main : mains) {
            const media::CVideoChannel& channel = main->GetVideoChannel();
            // The source listener is registered for channels of direction type 2 or 0 and for
            // those asked to receive only. This happens whatever AddVideo returned.
            if (channel.m_eDirectionType == 2 || channel.m_eDirectionType == 0 ||
                channel.m_eRequestedMediaDirection == media::eMEDIA_DIRECTION_RECVONLY) {
                video->RegisterVideoSourceChangeListener(channel.m_nChannelId, m_pVideoSourceChangeListener);
            }
        }
    }
    return result;
}

// Brings the engine in line with the active session. Active audio starts the media the first time
// and modifies it afterwards; inactive audio ends running media, or does nothing if none is
// running. It can therefore be called after each exchange.
bool CSDPOfferAnswerManager::Start()
{
    constexpr const char* kOperation = "Start";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << m_ActiveSession.ToString("EXCHANGED MEDIA");
    if (!m_pMediaEngine) {
        // Without an engine there is nothing to start, and this counts as success.
        ConfigureBandwidthSendManagerTimer();
        return true;
    }
    // No engine session exists yet, for instance when this side answers the call or after Restart,
    // so it is created from the active session.
    if (m_ActiveSession.GetEngineId() == -1 && !Create(false)) {
        return false;
    }
    const bool audioActive = m_pAudioHandler->IsAudioActive();
    if (audioActive && !m_bMediaStarted) {
        const media::CAudioConnection* audio = m_ActiveSession.GetAudioConnection();
        // With no usable remote address and audio that just receives, there is nothing to send to.
        // It counts as success, and m_bMediaStarted stays false so that a later call tries again.
        if (audio && audio->HasNullRemoteIP() && audio->GetMediaState().IsLocalRecvOnly()) {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                         << ": Remote address has either black-holed IP or 0 port. Will not attempt to start media.";
            return true;
        }
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": StartSession";
        if (m_pTunnelHandler) {
            const auto connections = m_ActiveSession.GetMediaConnections();
            for (std::size_t i = 0; i < connections.size(); ++i) {
                VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Start TLS connection for channel " << i
                             << " of type " << connections[i]->GetMediaType() << " negotiated with fingerprint "
                             << connections[i]->GetFingerprint() << " and server fingerprint "
                             << connections[i]->GetRemoteFingerprint();
            }
        }
        if (!m_pMediaEngine->StartSession(m_ActiveSession)) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to start media";
            return false;
        }
        // Set after the engine has succeeded, since it makes the next call modify the session
        // instead of starting it.
        m_bMediaStarted = true;
        m_pAudioHandler->StartDTMFPlayer();
        ConfigureBandwidthSendManagerTimer();
        return true;
    }
    if (audioActive) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": ModifySession";
        if (!m_pMediaEngine->ModifySession(m_ActiveSession)) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to modify media";
            return false;
        }
        ConfigureBandwidthSendManagerTimer();
        return true;
    }
    // Neither active nor started: just the timer has to be brought up to date.
    if (!m_bMediaStarted) {
        ConfigureBandwidthSendManagerTimer();
        return true;
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": EndSession";
    // Cleared before the engine is called, so the media counts as stopped even if ending it fails.
    // The true below keeps the reservation for a later start.
    m_bMediaStarted = false;
    if (!m_pMediaEngine->EndSession(m_ActiveSession, true)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to end media";
        return false;
    }
    ConfigureBandwidthSendManagerTimer();
    return true;
}

// True when at least one main video connection is enabled on both sides and its transmit state is
// 2. Presentation video isn't counted.
bool CSDPOfferAnswerManager::IsSendingMainVideo()
{
    const auto mains = m_ActiveSession.GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
    VT_LOG_DEBUG << Prefix{m_nCallId, "IsSendingMainVideo"} << ": Number of existing video connections = "
                 << mains.size();
    bool sending = false;
    for (std::size_t i = 0; i < mains.size(); ++i) {
        VT_LOG_DEBUG << Prefix{m_nCallId, "IsSendingMainVideo"} << ": pVideoConnection[" << i << "] GetTxState["
                     << mains[i]->GetTxState() << "]";
        sending = sending || (!mains[i]->IsDisabledLocally() && !mains[i]->IsDisabledRemotely() &&
                              mains[i]->GetTxState() == 2);
    }
    return sending;
}

// The bandwidth timer runs while main video is sent. Holding the proxy keeps it going and dropping
// it gives it up, so a change of state is followed by calling this again.
void CSDPOfferAnswerManager::ConfigureBandwidthSendManagerTimer()
{
    if (IsSendingMainVideo() && m_pSendManager) {
        m_pTimerProxy = m_pSendManager->StartTimer();
    } else if (m_pTimerProxy) {
        VT_LOG_INFO << Prefix{m_nCallId, "ConfigureBandwidthSendManagerTimer"}
                    << ": Stopping BandwidthSendManager periodic timer";
        m_pTimerProxy.reset();
    }
}

// The details are cached while the engine session still exists, so this has to come before
// EndSession. Restart and End both keep to that order.
void CSDPOfferAnswerManager::StopMediaForEnd()
{
    m_pAudioHandler->StopDTMFPlayer();
    m_pAudioHandler->CacheAudioDetails();
    m_pVideoHandler->CacheVideoDetails();
}

// Ends the engine session and starts a new one from the same active session. It fails if no engine
// session exists, and also if either half fails.
bool CSDPOfferAnswerManager::Restart()
{
    constexpr const char* kOperation = "Restart";
    if (m_ActiveSession.GetEngineId() == -1) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Media was not created.";
        return false;
    }
    if (!m_pMediaEngine) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Invalid media engine pointer";
        return false;
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Media was started: " << TrueFalse(m_bMediaStarted);
    StopMediaForEnd();
    m_pTimerProxy.reset();
    m_bMediaStarted = false;
    // The engine gets a copy, so whatever it changes while ending doesn't reach the session that
    // is used for the new start.
    CMediaSession copy = m_ActiveSession;
    if (!m_pMediaEngine->EndSession(copy, false)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to end media session";
        return false;
    }
    // The -1 makes Start create a new engine session, and the cleared m_bMediaStarted makes it
    // start rather than modify.
    m_ActiveSession.SetEngineId(-1);
    if (!Start()) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to start media session";
        return false;
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Completed successfully.";
    return true;
}

// Stops the media. With keepReservation the call goes on and the media may start again; without it
// the context is told that the SDP session is over. A missing engine is logged but doesn't count
// as failure.
bool CSDPOfferAnswerManager::End(bool keepReservation)
{
    constexpr const char* kOperation = "End";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": bRetainReservation= " << YesNo(keepReservation)
                 << ", media was started= " << TrueFalse(m_bMediaStarted);
    StopMediaForEnd();
    if (m_pTimerProxy) {
        VT_LOG_INFO << Prefix{m_nCallId, kOperation}
                    << ": Releasing BandwidthSendManager periodic timer proxy (will stop if not still being used)";
        m_pTimerProxy.reset();
    }
    bool result = true;
    if (!m_pMediaEngine) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Invalid media engine pointer";
    } else {
        m_bMediaStarted = false;
        // With an id of -1 there is no engine session to end, and the result stays true.
        if (m_ActiveSession.GetEngineId() == -1) {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                         << ": No need to call media engine end because media resource was already removed.";
        } else {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": EndSession() started";
            // As in Restart, the engine works on a copy and the active session stays as it is.
            CMediaSession copy = m_ActiveSession;
            result = m_pMediaEngine->EndSession(copy, keepReservation);
            if (!result) {
                VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to end media session";
            }
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": EndSession() completed";
        }
    }
    // Runs even if the engine failed to end its session, so the context isn't left in an old
    // state.
    if (!keepReservation) {
        m_pContext->EndSdpSession();
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": completed";
    return result;
}

// Without an engine session the wish is just stored, and Create applies it later. If the engine
// refuses, the stored value keeps matching what is really in force.
bool CSDPOfferAnswerManager::MuteAudio(bool mute)
{
    if (m_ActiveSession.HasEngineSession() && !m_pAudioHandler->MuteAudio(m_ActiveSession, mute)) {
        return false;
    }
    m_bAudioMuted = mute;
    return true;
}

bool CSDPOfferAnswerManager::IsSpeakerSilenced()
{
    // Reports what is in effect: before an engine session exists the answer is false, even when
    // silence has already been asked for.
    return m_ActiveSession.HasEngineSession() && m_pAudioHandler->IsSpeakerSilenced(m_ActiveSession);
}

// Follows the same rule as MuteAudio: stored for Create when there is no session, and left
// unchanged when the engine refuses.
bool CSDPOfferAnswerManager::SilenceSpeaker(bool silence)
{
    if (m_ActiveSession.HasEngineSession() && !m_pAudioHandler->SilenceSpeaker(m_ActiveSession, silence)) {
        return false;
    }
    m_bSpeakerSilenced = silence;
    return true;
}

bool CSDPOfferAnswerManager::SendVideoKeyFrame() { return m_pVideoHandler->SendVideoKeyFrame(); }

bool CSDPOfferAnswerManager::SetNumberOfVideoParticipants(std::uint32_t participants)
{
    return m_pVideoHandler->ProcessNumberOfVideoParticipantsChange(participants);
}

CDTMFPlayer& CSDPOfferAnswerManager::GetDTMFPlayer() { return m_pAudioHandler->GetDTMFPlayer(); }

void CSDPOfferAnswerManager::GetAudioDetails(media::CAudioDetails& details) { m_pAudioHandler->GetAudioDetails(details); }

std::vector<media::CVideoDetails> CSDPOfferAnswerManager::GetVideoDetails() { return m_pVideoHandler->GetVideoDetails(); }

void CSDPOfferAnswerManager::HandleContentSharingRequest(media::CVideoDetails& details)
{
    m_pVideoHandler->GetPresentationVideoDetails(details);
}

// Puts saved channels back onto the video connections by position. If the counts differ the
// pairing would be wrong, so nothing at all is restored.
void CSDPOfferAnswerManager::RestoreVideoChannels(const std::vector<media::CVideoChannel>& channels)
{
    const auto videos = m_ActiveSession.GetVideoConnections();
    if (channels.size() != videos.size()) {
        VT_LOG_ERROR << Prefix{m_nCallId, "RestoreVideoChannels"}
                     << ": Number of video lines do not match. Connections size = " << videos.size()
                     << ", m_VideoChannelsBeforeMidCallOperation size = " << channels.size();
        return;
    }
    for (std::size_t i = 0; i < videos.size(); ++i) {
        if (videos[i]) {
            videos[i]->SetVideoChannel(channels[i], false);
        }
    }
}

// Moves the call to a new local address. Both sessions, the address group handler and BFCP have to
// agree on it, since later offers take it from all of them. The result speaks for the active
// session alone.
bool CSDPOfferAnswerManager::UpdateLocalAddress(const media::CTransportAddress& address, const std::string& identity)
{
    m_sLocalAddress = address.GetHost();
    m_sIdentity = identity;
    for (CMediaSession* session : {&m_PendingSession, &m_ActiveSession}) {
        session->SetLocalAddress(address);
        session->SetIdentity(identity);
    }
    m_AddressGroupHandler.SetLocalAddress(CoreAddress(m_sLocalAddress));
    if (m_pBFCPHandler) {
        m_pBFCPHandler->SetLocalAddress(m_sLocalAddress);
    }
    m_PendingSession.UpdateMediaSessionLocalAddress(address, identity);
    return m_ActiveSession.UpdateMediaSessionLocalAddress(address, identity);
}

std::int32_t CSDPOfferAnswerManager::EngineSessionUpdate(std::int32_t callId, media::IAudioChannelListener* listener)
{
    media::IAudioEngine* audio = AudioInterface();
    // Without an audio engine the result is -1, as in EngineSessionRelease.
    return audio ? audio->SessionUpdate(callId, listener) : -1;
}

std::int32_t CSDPOfferAnswerManager::EngineSessionRelease(std::int32_t callId)
{
    media::IAudioEngine* audio = AudioInterface();
    return audio ? audio->SessionRelease(callId) : -1;
}

void CSDPOfferAnswerManager::RegisterVideoSourceChangeListener(
    const std::weak_ptr<media::IVideoChannelSourceChangeListener>& listener)
{
    constexpr const char* kOperation = "RegisterVideoSourceChangeListener";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation};
    // Compares the objects behind the weak pointers, so the same listener isn't registered twice.
    // Two pointers without a living object count as equal too.
    if (listener.lock() == m_pVideoSourceChangeListener.lock()) {
        return;
    }
    // Stored as well as registered, because CreateAddedVideo hands it to channels that are created
    // later.
    m_pVideoSourceChangeListener = listener;
    ForEachMainVideoChannel(kOperation, [&](media::IVideoEngine& video, const media::CVideoConnection& main) {
        // Among the existing channels just those of direction type 2 are registered here.
        if (main.GetVideoChannel().m_eDirectionType == 2) {
            video.RegisterVideoSourceChangeListener(main.GetChannelId(), listener);
        }
    });
}

void CSDPOfferAnswerManager::RegisterKeyFrameRequestListener(
    const std::weak_ptr<media::IKeyFrameRequestListener>& listener)
{
    constexpr const char* kOperation = "RegisterKeyFrameRequestListener";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation};
    if (listener.lock() == m_pKeyFrameRequestListener.lock()) {
        return;
    }
    // Kept for later offers, where it is passed on when the video channels are updated.
    m_pKeyFrameRequestListener = listener;
    ForEachMainVideoChannel(kOperation, [&](media::IVideoEngine& video, const media::CVideoConnection& main) {
        // Unlike the source listener, this one goes to each main video channel whatever its
        // direction type.
        video.RegisterKeyFrameRequestListener(main.GetChannelId(), listener);
    });
}

void CSDPOfferAnswerManager::UnregisterKeyFrameRequestListener()
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "UnregisterKeyFrameRequestListener"};
    const std::weak_ptr<media::IKeyFrameRequestListener> none;
    // Tests for a pointer that was never set, not for one whose object is gone. After an expired
    // listener the channels still have to be unregistered, and a plain expired() test would miss
    // that.
    if (!m_pKeyFrameRequestListener.owner_before(none) && !none.owner_before(m_pKeyFrameRequestListener)) {
        return;  // none stored
    }
    ForEachMainVideoChannel("UnregisterKeyFrameRequestListener",
                            [](media::IVideoEngine& video, const media::CVideoConnection& main) {
                                video.UnregisterKeyFrameRequestListener(main.GetChannelId());
                            });
    m_pKeyFrameRequestListener.reset();
}

// The engine's main video channels are removed along with their key frame listeners, and the
// handler clears its own channels last. The stored listener pointer is kept.
void CSDPOfferAnswerManager::DeleteVideoChannels()
{
    ForEachMainVideoChannel("DeleteVideoChannels", [](media::IVideoEngine& video, const media::CVideoConnection& main) {
        video.DeleteVideoChannel(main.GetChannelId());
        video.UnregisterKeyFrameRequestListener(main.GetChannelId());
    });
    m_pVideoHandler->DeleteVideoChannels();
}

void CSDPOfferAnswerManager::SetReceiveVideoResolutionPreferences(const std::vector<std::int32_t>& preferences)
{
    m_pVideoHandler->SetReceiveVideoResolutionPreferences(preferences);
}

void CSDPOfferAnswerManager::SetVideoResolutionPreference(std::uint32_t preference)
{
    m_pVideoHandler->SetVideoResolutionPreference(preference);
}

void CSDPOfferAnswerManager::SetVideoHandlerMode(bool multipleVideoStreamAnswer)
{
    // Kept here too, because the reader of the next received SDP is told about this mode.
    m_bMultipleVideoStreamAnswer = multipleVideoStreamAnswer;
    m_pVideoHandler->SetVideoHandlerMode(multipleVideoStreamAnswer);
}

// Switches the call to tunneled media. From then on offers and answers pass through the tunnel
// handler, and multiplexed RTCP is accepted from the peer.
void CSDPOfferAnswerManager::MakeMediaTunneled(std::shared_ptr<CSelfSignedCertificateManager> certificateManager,
                                               bool disablePresentation)
{
    constexpr const char* kOperation = "MakeMediaTunneled";
    m_pTunnelHandler = std::make_unique<CMediaTunnelHandler>(std::move(certificateManager), disablePresentation);
    m_bMediaTunneled = true;
    const std::uint32_t anyNetwork = m_pTunnelHandler->GetAnyNetworkBandwidthLimit();
    // The tunnel's limit can lower the configured one but not raise it: a tunnel limit of 768
    // turns 1024 into 768 and leaves 512 alone. The cellular limit below follows the same rule.
    if (anyNetwork < m_pVideoHandler->GetAnyNetworkBandwidthLimit()) {
        VT_LOG_WARNING << Prefix{m_nCallId, kOperation} << ": Reducing configured video anyNetworkBandwidthLimit from "
                       << m_pVideoHandler->GetAnyNetworkBandwidthLimit() << " to " << anyNetwork << " kbps.";
        m_pVideoHandler->SetAnyNetworkBandwidthLimit(anyNetwork);
    }
    const std::uint32_t cellular = m_pTunnelHandler->GetCellularBandwidthLimit();
    if (cellular < m_pVideoHandler->GetCellularBandwidthLimit()) {
        VT_LOG_WARNING << Prefix{m_nCallId, kOperation}
                       << ": Reducing configured video cellularNetworkBandwidthLimit from "
                       << m_pVideoHandler->GetCellularBandwidthLimit() << " to " << cellular << " kbps.";
        m_pVideoHandler->SetCellularBandwidthLimit(cellular);
    }
}

void CSDPOfferAnswerManager::ResetMediaTunnel()
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "ResetMediaTunnel"};
    // Acts on the pending session's certificates and does nothing without a tunnel. The handler
    // and the tunneled mode stay in place.
    if (m_pTunnelHandler) {
        m_pTunnelHandler->ResetCertificates(m_PendingSession);
    }
}

bool CSDPOfferAnswerManager::GetVideoRestrictionState() { return m_pVideoHandler->GetVideoRestrictionState(); }

// Keeps this object's value and those of the two sessions the same. A version of -1 makes
// IsMultiVideoStreamReOfferGenerated refuse its offers.
void CSDPOfferAnswerManager::SetLocalMultipleVideoStreamSupportVersion(std::int32_t version)
{
    m_nLocalMSSVersion = version;
    m_ActiveSession.SetLocalMultipleVideoStreamSupportVersion(version);
    m_PendingSession.SetLocalMultipleVideoStreamSupportVersion(version);
}

}  // namespace vantorkit
