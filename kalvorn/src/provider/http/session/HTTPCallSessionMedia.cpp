// The call session's media negotiation: the call's start with its first offer,
// the offers and answers it sends during the call, the service's answer to the
// first offer and the far end's offers. Every SDP text is logged with its SRTP
// keys masked.
#include <sstream>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/PowerManagement.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaEngine.h"
#include "platform/pellumar/MediaSession.h"
#include "platform/pellumar/MediaState.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPConnectionMessage.h"
#include "provider/http/protocol/HTTPLogMask.h"
#include "provider/http/session/HTTPCallSession.h"
#include "provider/interface/call/ConferenceDetails.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPOfferAnswerManager.h"
#include "provider/sdp/SDPSRTPHandler.h"
#include "provider/sdp/SDPVideoHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"

namespace vantorkit {
namespace {

// Call types of the creation info that carry details of their own.
constexpr std::int32_t kMeetMeCall = 1;
constexpr std::int32_t kGuestCall = 2;

// The request type of an offer the service asked for.
constexpr std::int32_t kOfferRequestedByService = 7;
// The multi-stream offer that keeps the receive channels as they are.
constexpr std::int32_t kKeepReceiveChannels = 5;
constexpr char kCallEndedTask[] = "CallEnded background task";

// The direction is handed over as the engine's own number, by a cast. BuildSDPCallAction instead
// translates the connection's state with ToChannelDirection, so the two ways of describing a
// channel have to be changed separately.
std::shared_ptr<CHTTPMediaChannel_v1> MediaChannel(const media::CChannel& channel, const std::string& sChannelId)
{
    auto pChannel = std::make_shared<CHTTPMediaChannel_v1>(channel.m_bNegotiatedMediaStatus,
                                                           static_cast<std::uint32_t>(channel.m_eRequestedMediaDirection));
    pChannel->SetChannelId(sChannelId);
    return pChannel;
}

// The encryption policy of the identity's mode: SRTP suites only, no SRTP only, or either.
std::int32_t EncryptionPolicyOf(std::uint32_t unMode)
{
    // Only 1 and 2 are singled out. A mode of 0, or of 3 and above, gives best effort.
    switch (unMode) {
    case 1:
        return eMEDIA_ENCRYPTION_ENFORCED;
    case 2:
        return eMEDIA_ENCRYPTION_DISABLED;
    default:
        return eMEDIA_ENCRYPTION_BEST_EFFORT;
    }
}

// Used by FormatSDP when no m_SDPWriter is set. The conference flag counts only for an answer; for
// an offer it is ignored. On false the text must not be used.
bool WriteSDP(media::CMediaSession& session, bool bAnswer, bool bConnectivityCheck, bool bConference,
              std::string& sText)
{
    CSDP writer(bAnswer ? eSDP_TYPE_ANSWER : eSDP_TYPE_OFFER, false, bAnswer, 1);
    if (bAnswer) {
        writer.SetMultipleVideoStreamAnswer(bConference);
    }
    writer.SetConnectivityCheckSupported(bConnectivityCheck);
    return writer.FormatSDP(session, sText, CSDPFormatOptions());
}

}  // namespace

std::string CHTTPCallSession::MakeMediaChannelId(const std::string& sMedia, std::uint32_t unNumber) const
{
    // With the instance id "ua1", media "video" and number 2 the result is "ua1-video-2". The
    // start of the call and the later call actions both build their ids here, so a change to the
    // format affects both.
    return m_connectionSetup.m_sUserAgentInstanceId + "-" + sMedia + "-" + std::to_string(unNumber);
}

etHTTPMediaDirection CHTTPCallSession::ToChannelDirection(const media::CMediaState& state)
{
    // The first test that holds decides. A state that matches none of them is reported as
    // inactive, so a channel in an unclear state is not announced as sending or receiving.
    if (state.IsInactive()) {
        return eHTTP_MEDIA_INACTIVE;
    }
    if (state.IsLocalRecvOnly()) {
        return eHTTP_MEDIA_RECEIVE_ONLY;
    }
    if (state.IsLocalSendOnly()) {
        return eHTTP_MEDIA_SEND_ONLY;
    }
    if (state.IsSendRecv()) {
        return eHTTP_MEDIA_SEND_RECEIVE;
    }
    return eHTTP_MEDIA_INACTIVE;
}

// ---- The call's start ----

bool CHTTPCallSession::StartYBQCall()
{
    // Gathers the call's preferences, builds the offer/answer manager, has it make the first offer
    // and hands both to the connection. Each failure on the way sets a failure reason and returns
    // false before StartCall, so the service has heard nothing of the call by then.
    constexpr const char* kOperation = "StartYBQCall";
    const auto pPreferences = CHTTPCallPreferences_v1::Create();
    // Other call types go without a participant entry as well as without the conference or context
    // data.
    if (m_Details.m_eCallType == kGuestCall || m_Details.m_eCallType == kMeetMeCall) {
        if (m_Details.m_eCallType == kGuestCall) {
            const auto pUserToUser = CHTTPUserToUserData_v1::Create();
            pUserToUser->SetContextId(m_Details.m_sContextId);
            pPreferences->SetUserToUserData(pUserToUser);
        } else {
            const auto pConference = CHTTPConferenceData_v1::Create();
            pConference->SetMeetingToken(m_Details.m_sPortalToken);
            pConference->SetMeetingId(m_Details.m_sConferenceId);
            pConference->SetMeetingPasscode(m_Details.m_sConferencePasscode);
            pConference->SetOtt(true);
            // The second tdlp flag counts only with the first.
            pConference->SetTdlp(m_pConfiguration != nullptr && m_pConfiguration->m_ucConferenceFlag != 0 &&
                                 m_pConfiguration->m_ucConferenceOption != 0);
            pConference->SetVideo(true);
            // This flag must be exactly 1, while the two tdlp flags above count with any value but
            // 0.
            pConference->SetWebCollaboration(m_pConfiguration != nullptr && m_pConfiguration->m_ucWebCollaborationFlag == 1);
            pConference->SetWebRTCAbleRemote(false);
            pPreferences->SetConferenceData(pConference);
        }
        const auto pParticipant = CHTTPParticipant_v1::Create();
        pParticipant->SetRemoteAddress(m_Details.m_sRemoteAddress);
        pPreferences->AddParticipant(pParticipant);
    }
    if (!m_audioChannels.empty()) {
        // Only the first audio channel is announced, even if the session has more.
        const media::CChannel& audio = m_audioChannels.front();
        pPreferences->SetAudioChannel(
            MediaChannel(audio, MakeMediaChannelId("audio", static_cast<std::uint32_t>(audio.m_nChannelId))));
    }
    pPreferences->SetSubject(m_Details.m_sSubject);

    COfferAnswerConfiguration parameters;
    parameters.m_sIdentity = kMediaIdentity;
    parameters.m_sLocalAddress = m_pConnection != nullptr ? m_pConnection->GetLocalIPAddress() : std::string();
    VT_LOG_DEBUG << Prefix(kOperation) << "Setting proper local IP address: " << parameters.m_sLocalAddress;
    // This check also covers a missing connection, which yields an empty address. It is what
    // allows StartCall at the end to use m_pConnection without a test of its own.
    if (parameters.m_sLocalAddress.empty()) {
        VT_LOG_ERROR << Prefix(kOperation) << "Empty Local IP address";
        SetFailureReason(eCALL_ERROR_MEDIA_NOT_CREATED);
        return false;
    }
    // EndMedia releases the engine's session under this same number, so the two must stay in step.
    parameters.m_nCallId = static_cast<std::int32_t>(m_nSessionId);
    parameters.m_bSelectCodecBasedOnCallerPreferences = m_connectionSetup.m_bSelectCodecBasedOnCallerPreferences;
    // Without a configuration the parameters keep their default values and the call goes on.
    if (m_pConfiguration != nullptr) {
        for (const std::uint32_t unSuite : m_pConfiguration->m_CryptoSuites) {
            // Zero entries are left out: suites of 1, 0, 2 are passed on as 1, 2, in the same
            // order.
            if (unSuite != 0) {
                parameters.m_EnabledCryptoSuites.push_back(static_cast<std::int32_t>(unSuite));
            }
        }
        parameters.m_bSRTCPEnabled = m_pConfiguration->m_ucSRTCPEnabled != 0;
        parameters.m_nMediaEncryptionPolicy = EncryptionPolicyOf(m_pConfiguration->m_unMediaEncryptionMode);
        parameters.m_bVideoEnabled = m_pConfiguration->m_unVideoEnabledPreference != 0;
        const CMediaConfiguration& media = m_pConfiguration->m_MediaConfiguration;
        parameters.m_unVideoAnyNetworkBandwidthLimit = static_cast<std::uint32_t>(media.m_nAnyNetworkBandwidthLimit);
        parameters.m_unVideoCellularBandwidthLimit = static_cast<std::uint32_t>(media.m_nCellularBandwidthLimit);
        parameters.m_unVideoResolutionLevel = static_cast<std::uint32_t>(media.m_nMaxVideoResolution);
        parameters.m_nMediaAddressMode = static_cast<std::int32_t>(m_pConfiguration->m_unMediaAddressMode);
        parameters.m_pMediaEngine = media.GetMediaEngine();
    }

    VT_LOG_DEBUG << Prefix(kOperation) << "Creation of pBandwidthSendManager";
    std::shared_ptr<CBandwidthSendManagerVTK> pSendManager;
    std::shared_ptr<CBandwidthReceiveManagerVTK> pReceiveManager;
    // Both managers come back through the pointer arguments. A missing send manager is logged but
    // does not stop the call; the offer/answer manager is then built with a null one.
    CBandwidthManager::SetupBandwidthSendReceiveManagers(
        *m_pCoreFacilities, pSendManager,
        m_pConfiguration != nullptr && m_pConfiguration->m_ucBandwidthRegulationEnabled != 0, pReceiveManager);
    if (pSendManager) {
        pSendManager->ClearDynamicLimits();
        VT_LOG_DEBUG << Prefix(kOperation) << "pBandwidthSendManager creation succeeded";
    } else {
        VT_LOG_ERROR << Prefix(kOperation)
                     << "pBandwidthSendManager creation failed, will construct m_pMedia having pBandwidthSendManager "
                        "parameter NULL";
    }
    CSDPBFCPConfiguration bfcp;
    if (m_pConfiguration != nullptr) {
        // BFCP is on only for the value 1. The port range is copied either way.
        bfcp.m_ucEnabled = m_pConfiguration->m_unBFCPFlag == 1 ? 1 : 0;
        bfcp.m_usLowestPort = m_pConfiguration->m_usLowestPort;
        bfcp.m_usHighestPort = m_pConfiguration->m_usHighestPort;
    }
    // The manager has to exist before CreateOffer, which works through m_pMedia without checking
    // it. The settings below are applied in between, so that they are in place when the offer is
    // built.
    m_pMedia = std::make_unique<CSDPOfferAnswerManager>(m_pCoreFacilities, parameters, m_pNetworkConnectivityUtils,
                                                        pSendManager, pReceiveManager, bfcp);
    // The session owns m_pMedia, so the listeners are registered weakly: a shared pointer stored
    // there would form a cycle and keep the session alive for good.
    const std::weak_ptr<CHTTPCallSession> self = weak_from_this();
    m_pMedia->RegisterVideoSourceChangeListener(std::weak_ptr<media::IVideoChannelSourceChangeListener>(self));
    m_pMedia->RegisterKeyFrameRequestListener(std::weak_ptr<media::IKeyFrameRequestListener>(self));
    // Preferences can be set before there is a media manager to take them; they wait in the
    // pending members until this point. An empty list is not passed on.
    if (!m_pendingReceiveVideoPreferences.empty()) {
        m_pMedia->SetReceiveVideoResolutionPreferences(
            std::vector<std::int32_t>(m_pendingReceiveVideoPreferences.begin(), m_pendingReceiveVideoPreferences.end()));
    }
    m_pMedia->SetVideoResolutionPreference(static_cast<std::uint32_t>(m_ePendingVideoResolutionPreference.m_eResolution));
    // Only the value 1 enforces tunnelling. The version has to be set before the offer is made, or
    // the offer could still be built for several video streams.
    if (m_pConfiguration != nullptr && m_pConfiguration->m_ucMediaTunnelingEnforced == 1) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Media tunneling is enforced. Disabling MSS.";
        m_pMedia->SetLocalMultipleVideoStreamSupportVersion(-1);
    }
    VT_LOG_DEBUG << Prefix(kOperation) << "CSDPOfferAnswerManager created";
    // Request type 0 is not the one that keeps the receive channels, so in a multi-stream call any
    // receive preferences are applied to this first offer.
    media::CMediaSession* pOffer = CreateOffer(0);
    // The loop reads the session's own channels. What CreateOffer changes to follow the receive
    // preferences is done on a copy and does not show here.
    for (const media::CVideoChannel& channel : m_videoChannels) {
        pPreferences->AddVideoChannel(
            MediaChannel(channel, MakeMediaChannelId("video", static_cast<std::uint32_t>(channel.m_nChannelId))));
    }
    if (pOffer == nullptr) {
        VT_LOG_ERROR << Prefix(kOperation) << "Failed to create SDP Offer";
        SetFailureReason(eCALL_ERROR_MEDIA_NOT_CREATED);
        return false;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << "Created SDP Offer";
    // The first offer announces the connectivity check only while its result is still awaited.
    // Offers and answers made later, in BuildSDPCallAction, pass false.
    const std::string sOffer = FormatSDP(*pOffer, false, m_eStunCheckState == eSTUN_CHECK_AWAITED);
    // A call without an offer would reach the service: it fails here as a missing offer does.
    if (sOffer.empty()) {
        VT_LOG_ERROR << Prefix(kOperation) << "SDP text generation failed.";
        SetFailureReason(eCALL_ERROR_MEDIA_NOT_CREATED);
        return false;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << "SDP Offer serialized:\n"
                 << MaskSrtpKeys(sOffer) << " \nEnd of SDP Offer serialized:";
    // The start-call transaction sends it when the service asks for the call's media.
    pPreferences->SetSdpOffer(sOffer);
    VT_LOG_DEBUG << Prefix(kOperation) << "StartCall";
    return m_pConnection->StartCall(pPreferences, shared_from_this());
}

bool CHTTPCallSession::ShouldOfferHeldMedia() const
{
    // Hold and refresh-held operations count in any state. A call in the held state stays held
    // through other operations except unhold, so a change of video during a hold does not resume
    // the media. A call that is to start held counts as held in the idle, initiating and remote
    // alerting states.
    const etProviderCallState eState = m_pCallState->GetState();
    return m_eMidCallOperation == ePROVIDER_CALL_OPERATION_HOLD ||
           m_eMidCallOperation == ePROVIDER_CALL_OPERATION_REFRESH_HELD ||
           (eState == ePROVIDER_CALL_STATE_HELD && m_eMidCallOperation != ePROVIDER_CALL_OPERATION_UNHOLD) ||
           ((eState == ePROVIDER_CALL_STATE_IDLE || eState == ePROVIDER_CALL_STATE_INITIATING ||
             eState == ePROVIDER_CALL_STATE_REMOTE_ALERTING) &&
            m_Details.m_bStartHeld);
}

CMediaPreferences CHTTPCallSession::OfferPreferences() const
{
    // The directions are changed in copies, and the session's own channels keep theirs. An offer
    // made after the hold therefore goes back to the earlier directions without having to restore
    // anything.
    CMediaPreferences preferences;
    preferences.m_Audio = GetAudioChannels();
    preferences.m_Video = m_videoChannels;
    preferences.m_BFCP = GetBFCPChannels();
    if (ShouldOfferHeldMedia()) {
        // Held audio is offered as send only, while held video is made inactive. The BFCP channels
        // are left as they are.
        for (media::CChannel& audio : preferences.m_Audio) {
            audio.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_SENDONLY;
        }
        for (media::CVideoChannel& video : preferences.m_Video) {
            video.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_INACTIVE;
        }
    }
    return preferences;
}

media::CMediaSession* CHTTPCallSession::CreateOffer(std::int32_t nRequestType)
{
    // Returns null when the media manager cannot make an offer; the callers test for it. Needs
    // m_pMedia to be set.
    ManageContentSharingInOffer();
    CMediaPreferences preferences = OfferPreferences();
    // A call with a single video stream ignores both the request type and the receive preferences.
    if (!IsMultiVideoStreamCall()) {
        return m_pMedia->ConstructOffer(preferences);
    }
    // Matches the preferences by position to the channels after the main one. With channels main,
    // A, B, C and two preferences, A and B are enabled with the first and second resolution and C
    // is disabled. An empty list, or the request type that keeps the receive channels, leaves all
    // of them as they are.
    if (nRequestType != kKeepReceiveChannels && !m_currentReceiveVideoPreferences.empty()) {
        std::size_t unIndex = 1;  // 0 is the main video channel
        for (const media::CVideoResolutionPreference& preference : m_currentReceiveVideoPreferences) {
            // Preferences beyond the last channel are dropped; no channel is added for them.
            if (unIndex >= preferences.m_Video.size()) {
                break;
            }
            media::CVideoChannel& channel = preferences.m_Video[unIndex++];
            // Only a channel that was off has its direction set to receive only. One already in
            // use keeps its direction and just takes the new resolution.
            if (!channel.m_bNegotiatedMediaStatus) {
                VT_LOG_DEBUG << Prefix("CreateOffer") << "Enabling receive video channel [id = " << channel.m_nChannelId
                             << "]";
                channel.m_eDisabledReason = media::eCHANNEL_DISABLED_NONE;
                channel.m_bNegotiatedMediaStatus = true;
                channel.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_RECVONLY;
            }
            channel.m_eConfiguredResolution = preference.m_eResolution;
        }
        // Goes on from where the preferences ran out, so channels that were in use before are
        // switched off when the list becomes shorter.
        for (; unIndex < preferences.m_Video.size(); ++unIndex) {
            media::CVideoChannel& channel = preferences.m_Video[unIndex];
            VT_LOG_DEBUG << Prefix("CreateOffer") << "Disabling receive video channel [id = " << channel.m_nChannelId
                         << "]";
            channel.Disable(media::eCHANNEL_DISABLED_RECEIVE_PREFERENCES);
        }
    }
    return m_pMedia->ConstructMultiVideoStreamOffer(nRequestType, preferences);
}

std::string CHTTPCallSession::FormatSDP(media::CMediaSession& session, bool bAnswer, bool bConnectivityCheck) const
{
    std::string sText;
    // A writer set in m_SDPWriter replaces WriteSDP altogether and has to meet the same terms:
    // false on failure, the text in the last argument.
    const bool bWritten = m_SDPWriter ? m_SDPWriter(session, bAnswer, bConnectivityCheck, m_Details.m_bConference, sText)
                                      : WriteSDP(session, bAnswer, bConnectivityCheck, m_Details.m_bConference, sText);
    if (!bWritten) {
        // Text left from a failed attempt is thrown away, because callers recognise failure by the
        // empty string alone.
        sText.clear();
    }
    return sText;
}

// ---- Call actions with SDP ----

std::shared_ptr<CHTTPCallAction_v1> CHTTPCallSession::BuildSDPCallAction(etCallAction eAction,
                                                                         media::CMediaSession* pSession,
                                                                         etHTTPSdpType eType,
                                                                         const char* sOperation) const
{
    // A null session is accepted on purpose: callers pass on the result of CreateOffer or
    // CreateAnswer unchecked, and the failure comes out as a null action.
    if (pSession == nullptr) {
        VT_LOG_ERROR << Prefix(sOperation) << "CMediaSession generation failed.";
        return nullptr;
    }
    const bool bAnswer = eType == eHTTP_SDP_ANSWER;
    const std::string sSdp = FormatSDP(*pSession, bAnswer, false);
    if (sSdp.empty()) {
        VT_LOG_ERROR << Prefix(sOperation) << "SDP text generation failed.";
        return nullptr;
    }
    VT_LOG_DEBUG << Prefix(sOperation) << (bAnswer ? "SDP Answer serialized:\n" : "SDP Offer serialized:\n")
                 << MaskSrtpKeys(sSdp) << " \n End of SDP Offer serialized.";
    const auto pAction = CHTTPCallAction_v1::Create();
    pAction->SetAction(eAction);
    const auto channelOf = [](const media::CMediaConnection& connection, const std::string& sChannelId) {
        auto pChannel = CHTTPMediaChannel_v1::Create();
        pChannel->SetChannelId(sChannelId);
        // Status 1 makes the channel disabled, and its direction is then inactive whatever the
        // media state says. Any other status takes the direction from the state.
        const bool bDisabled = connection.GetStatus() == 1;
        pChannel->SetState(bDisabled ? eHTTP_MEDIA_CHANNEL_DISABLE : eHTTP_MEDIA_CHANNEL_ENABLE);
        pChannel->SetDirection(bDisabled ? eHTTP_MEDIA_INACTIVE : ToChannelDirection(connection.GetMediaState()));
        return pChannel;
    };
    if (const media::CAudioConnection* pAudio = pSession->GetAudioConnection()) {
        // Audio has the fixed number 1, so there is one audio id per instance; each video channel
        // is numbered by its own channel id.
        pAction->SetAudioChannel(channelOf(*pAudio, MakeMediaChannelId("audio", 1)));
    }
    for (const media::CVideoConnection* pVideo : pSession->GetVideoConnections()) {
        pAction->AddVideoChannel(
            channelOf(*pVideo, MakeMediaChannelId("video", static_cast<std::uint32_t>(pVideo->GetChannelId()))));
    }
    pAction->SetSdp(sSdp);
    pAction->SetSdpType(eType);
    return pAction;
}

std::shared_ptr<CHTTPCallAction_v1> CHTTPCallSession::BuildSDPOfferCallAction(etCallAction eAction,
                                                                              std::int32_t nRequestType)
{
    auto pOffer = BuildSDPCallAction(eAction, CreateOffer(nRequestType), eHTTP_SDP_OFFER, "BuildSDPOfferCallAction");
    // Only an offer that was really built replaces the last one. After a failure m_pLastMediaOffer
    // still has the earlier offer.
    if (pOffer) {
        m_pLastMediaOffer = pOffer;
    }
    return pOffer;
}

std::shared_ptr<CHTTPCallAction_v1> CHTTPCallSession::BuildSDPAnswerCallAction(etCallAction eAction,
                                                                               media::CMediaSession* pAnswer)
{
    // Unlike an offer, an answer is not remembered in the session.
    return BuildSDPCallAction(eAction, pAnswer, eHTTP_SDP_ANSWER, "BuildSDPAnswerCallAction");
}

// ---- The service's answers and offers ----

etCallAction CHTTPCallSession::IncomingAction() const
{
    return m_pIncomingCallAction ? m_pIncomingCallAction->GetAction() : eCALL_ACTION_UNKNOWN_ACTION;
}

// Every SDP the call takes is read here. One above the bound is not copied: it reaches
// neither the log nor the SIP/SDP library, and the call takes it as an SDP that cannot be read.
std::string CHTTPCallSession::IncomingSdp() const
{
    // An empty result has three causes: no incoming action, an SDP above the bound, or an action
    // without an SDP. Callers cannot tell them apart and treat them alike.
    if (!m_pIncomingCallAction) {
        return std::string();
    }
    // The length is read before the text is fetched, so a refused SDP is not copied. A text of
    // exactly kMaxSdpBytes is still accepted.
    if (const std::size_t unLength = m_pIncomingCallAction->GetSdpLength(); unLength > kMaxSdpBytes) {
        VT_LOG_ERROR << Prefix("IncomingSdp") << "SDP of " << unLength << " bytes refused: larger than "
                     << kMaxSdpBytes << " bytes";
        return std::string();
    }
    return m_pIncomingCallAction->GetSdp().ValueOr(std::string());
}

void CHTTPCallSession::ProcessInitialAnswer()
{
    // Leaves its verdict in m_bMediaStarted, which ProcessCallEstablished reads: 0 keeps the call
    // from being established. A provisional answer and an ignored one leave that value alone.
    constexpr const char* kOperation = "ProcessInitialAnswer";
    const std::string sAnswer = IncomingSdp();
    VT_LOG_DEBUG << Prefix(kOperation) << "sdpAnswerString log start\n"
                 << MaskSrtpKeys(sAnswer) << "\nsdpAnswerString log end";
    CHTTPConnectionMessage message(m_Details.m_sCallID, sAnswer);
    // Reset for each answer, so that a final answer after a provisional one also ends the early
    // media mark.
    m_Details.m_bEarlyMedia = false;
    const bool bProvisional =
        m_pIncomingCallAction && m_pIncomingCallAction->GetEarlyMedia().ValueOr(false);
    if (bProvisional) {
        const bool bAccepted = m_pMedia->AcceptProgressAnswer(&message);
        VT_LOG_DEBUG << Prefix(kOperation) << "m_pMedia->ProcessProvisionalResponse() returned " << bAccepted;
        m_Details.m_bEarlyMedia = bAccepted;
        // A refused provisional answer only records a reason. The call is not failed for it, since
        // the final answer is still to come.
        if (!bAccepted) {
            SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED);
        }
        return;
    }
    // While an offer of a later negotiation is pending, this answer must not be taken as the
    // answer to that one, so it is dropped without any change to the call's media.
    if (m_pMedia->IsReOfferPending()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "SDP has received previously. Ignoring new message.";
        return;
    }
    media::CMediaSession* pSession = m_pMedia->AcceptAnswer(&message);
    if (pSession == nullptr) {
        VT_LOG_ERROR << Prefix(kOperation) << "m_pMedia->ProcessAnswer failed";
        VT_LOG_ERROR << Prefix(kOperation)
                     << "ProcessIncomingSDPAnswer: Unable to initialize received remote media capabilities";
        SetFailureReason(eCALL_ERROR_REMOTE_MEDIA_NOT_PROCESSED);
        // The value is cleared before the failure is posted, so a call-established event that
        // arrives in between finds that the media did not start.
        m_bMediaStarted = 0;
        FailRefusedInitialAnswer();
        return;
    }
    media::CAudioConnection* pAudio = pSession->GetAudioConnection();
    // An answer without audio counts as one without a connectivity check.
    const bool bStunCheck = pAudio != nullptr && pAudio->GetConnectivityCheckRequired();
    // With a check required, the STUN state is left for the check to settle. Without one it is set
    // to done at once, so nothing waits for a result.
    if (bStunCheck) {
        UpdateEngineSession();
    } else {
        VT_LOG_DEBUG << Prefix(kOperation) << "mediaSession2->GetAudioConnection()->m_bRequestStunCheck[" << bStunCheck
                     << "] ";
        m_eStunCheckState = eSTUN_CHECK_DONE;
    }
    // Read after AcceptAnswer has succeeded, so it reflects what both sides agreed on and not just
    // what was offered.
    m_Details.m_nMultiVideoStreamSupportVersion =
        ToMultiVideoStreamSupportVersion(m_pMedia->GetActiveSession().GetMultipleVideoStreamSupportVersion());
    // pAudio can be used here without a test, because bStunCheck is true only when there is an
    // audio connection. Proxy mode 1 alone is not enough: the connection must also name a proxy
    // host.
    if (bStunCheck && m_pCoreFacilities->GetProxyMode() == 1 && m_pConnection != nullptr &&
        !m_pConnection->GetProxyInfo().GetHost().empty()) {
        VT_LOG_DEBUG << Prefix(kOperation)
                     << "Disabling STUN check and enforcing tunnel setup according to configured proxy mode.";
        pAudio->SetConnectivityCheckRequired(false);
        m_bStunCheckFailedPriorToEstablished = 1;
        // Set although Start has not been called: the media is to come through the tunnel, and a 0
        // would make ProcessCallEstablished refuse the call.
        m_bMediaStarted = 1;
        return;
    }
    if (!m_bMediaResourceAvailable) {
        // Set for the same reason as in the tunnel case. The waiting mark below records that the
        // start itself is still owed.
        m_bMediaStarted = 1;
        VT_LOG_WARNING << Prefix(kOperation)
                       << "ProcessInitialAnswer: Media resources are still not available for joining session, will "
                          "start media once resources are available.";
        SetWaitingForMediaResourceAvailability(true);
        return;
    }
    m_bMediaStarted = m_pMedia->Start() ? 1 : 0;
    VT_LOG_DEBUG << Prefix(kOperation) << "m_pMedia->Start() returned " << (m_bMediaStarted != 0);
    if (m_bMediaStarted == 0) {
        SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED);
    }
}

// The service established a call whose media this side refuses: the call fails at once,
// once, and is ended at the service instead of being left behind there. A callEstablished
// that came first has failed it already (the media did not start); it is still ended.
void CHTTPCallSession::FailRefusedInitialAnswer()
{
    // The work is posted so that the answer's own handling finishes first, and the weak pointer
    // lets the task do nothing if the session has gone by then.
    std::weak_ptr<CHTTPCallSession> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf)] {
        const auto session = weakSelf.lock();
        if (!session) {
            return;
        }
        // The state is read again for the second test, so both may apply in turn: a started call
        // is failed and then ended, while one that had failed already is only ended. In any other
        // state nothing happens.
        if (session->GetMachineStateId() == HTTPCallStateMachine::eSTARTED) {
            session->m_fsm.CallStartFailed();
        }
        if (session->GetMachineStateId() == HTTPCallStateMachine::eFAILED) {
            session->m_fsm.EndLocal();
        }
    });
}

void CHTTPCallSession::ProcessMediaOfferRequest()
{
    VT_LOG_DEBUG << Prefix("ProcessMediaOfferRequest");
    // The offer is returned under the same action as the request. This request type is not the one
    // that keeps the receive channels, so the current receive preferences shape the offer.
    const auto pAction = BuildSDPOfferCallAction(IncomingAction(), kOfferRequestedByService);
    if (m_pConnection != nullptr) {
        m_pConnection->SendMediaReOffer(m_Details.m_sCallID, pAction);
    }
}

bool CHTTPCallSession::RemoteOfferAccepted()
{
    // Answers an offer made during the call. The steps are to process the offer, bring the local
    // video channels in line with it, create the answer, start the media and send the answer.
    // Failure at any of these ends in the common block at the bottom. The result is false on both
    // ways out; the outcome is told by the answer sent or by ReportCallFailure.
    constexpr const char* kOperation = "RemoteOfferAccepted";
    const std::string sOffer = IncomingSdp();
    VT_LOG_DEBUG << Prefix(kOperation) << "sdpOfferString log start\n"
                 << MaskSrtpKeys(sOffer) << "\nsdpOfferString log end";
    // Both values are taken before ProcessOffer, because they have to describe the call as it was:
    // the branches below compare the old video state with the new offer.
    const bool bHasVideo = m_pMedia->GetActiveSession().HasStreamableVideoConnection();
    const bool bHeld = GetState() == ePROVIDER_CALL_STATE_HELD;
    // A connectivity check that is still awaited belongs to the first negotiation. The new offer
    // overtakes it, so the session stops waiting and does not ask for a tunnel on its account.
    if (m_eStunCheckState == eSTUN_CHECK_AWAITED) {
        VT_LOG_WARNING << Prefix(kOperation) << "Tunneling is being disabled by remote offer.";
        m_eStunCheckState = eSTUN_CHECK_DONE;
    }
    CHTTPConnectionMessage message(m_Details.m_sCallID, sOffer);
    media::CMediaSession* pOffer = m_pMedia->ProcessOffer(&message, m_Details.m_bConference);
    media::CMediaSession* pAnswer = nullptr;
    bool bMediaFailed = false;
    if (pOffer != nullptr) {
        const VideoChannels existing = GetVideoChannels();
        const std::vector<media::CVideoConnection*> incoming = pOffer->GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
        const std::vector<media::CVideoConnection*> content =
            pOffer->GetVideoConnectionsByType(media::eMEDIA_TYPE_PRESENTATION_VIDEO);
        VT_LOG_DEBUG << Prefix(kOperation) << "Call held: " << bHeld << ". Has active video: " << bHasVideo;
        VT_LOG_DEBUG << Prefix(kOperation) << "Number of existing video channels: " << existing.size()
                     << ". Number of incoming video channels: " << incoming.size();
        // Only the first presentation video stream is considered; an offer without one leaves the
        // local content channels alone.
        const auto syncContent = [&] {
            if (!content.empty()) {
                SyncLocalVideoChannelStatusBasedOnIncomingSDPOffer(content.front()->GetVideoChannel());
            }
        };
        // Cleared only once the multi-stream branch has made its own answer. If that attempt gives
        // null, the standard answer below is tried as well.
        bool bStandardAnswer = true;
        // The branches depend on whether the call had video and on how many streams are offered. A
        // held call, or an offer without video, matches none of them and goes straight to the
        // standard answer.
        if (!bHeld && !bHasVideo && incoming.size() == 1) {
            const media::CVideoConnection& video = *incoming.front();
            // Video that is off on this side stays off: the far end cannot switch it on by
            // offering it.
            const bool bAllDisabledLocally =
                m_Details.m_eVideoMode == eVIDEO_MODE_NONE || AreAllVideoChannelsDisabledLocally();
            // The far end's stream must be really usable. One that is disabled, has a null address
            // or is idle or inactive does not turn on local video, and the answer is made with the
            // channels as they are.
            if (!video.IsDisabledRemotely() && !video.HasNullRemoteIP() && !video.GetMediaState().IsIdle() &&
                !video.GetMediaState().IsInactive() && !bAllDisabledLocally) {
                EnableLocalVideoChannelsBasedOnIncomingSDPOffer(video.GetVideoChannel());
                if (!content.empty()) {
                    EnableLocalVideoChannelsBasedOnIncomingSDPOffer(content.front()->GetVideoChannel());
                }
            }
        } else if (!bHeld && !bHasVideo && incoming.size() > 1) {
            VT_LOG_ERROR << Prefix(kOperation) << "Remote escalation directly into MSS is not supported";
            // All the offered streams are disabled, but the offer is not rejected: the standard
            // answer still follows, so the call can go on with audio.
            for (media::CVideoConnection* pVideo : incoming) {
                pVideo->Disable();
            }
        } else if (!bHeld && bHasVideo && incoming.size() == 1) {
            SyncLocalVideoChannelStatusBasedOnIncomingSDPOffer(incoming.front()->GetVideoChannel());
            syncContent();
        } else if (!bHeld && bHasVideo && incoming.size() > 1) {
            VT_LOG_DEBUG << Prefix(kOperation) << "Incoming MSS offer with multiple video streams.";
            const etVideoMode eMode = m_Details.m_eVideoMode;
            VideoChannels collected;
            for (media::CVideoConnection* pVideo : incoming) {
                media::CVideoChannel& channel = pVideo->GetVideoChannel();
                // Adjusts channels that are in use to the local video mode. Direction type 2 is
                // stopped in the send only and inactive modes, type 1 in the receive only and
                // inactive modes. In receive only mode, for example, a type 2 channel keeps its
                // directions and a type 1 channel becomes inactive.
                if (channel.m_bNegotiatedMediaStatus &&
                    ((channel.m_eDirectionType == 2 &&
                      (eMode == eVIDEO_MODE_SEND_ONLY || eMode == eVIDEO_MODE_INACTIVE)) ||
                     (channel.m_eDirectionType == 1 &&
                      (eMode == eVIDEO_MODE_RECEIVE_ONLY || eMode == eVIDEO_MODE_INACTIVE)))) {
                    // The channel is a reference into the offer's connection, so the change is
                    // made there and also in the copy collected below.
                    channel.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_INACTIVE;
                    channel.m_eNegotiatedMediaDirection = media::eMEDIA_DIRECTION_INACTIVE;
                }
                collected.push_back(channel);
                SyncLocalVideoChannelStatusBasedOnIncomingSDPOffer(channel);
            }
            syncContent();
            m_pMedia->SetVideoHandlerMode(m_Details.m_bConference);
            CMediaPreferences preferences = OfferPreferences();
            // The answer is made from the channels of the offer instead of the session's own.
            // Audio and BFCP still come from OfferPreferences.
            preferences.m_Video = collected;
            pAnswer = m_pMedia->CreateAnswer(false, preferences);
            if (pAnswer != nullptr) {
                // The offered channels become the session's own only after an answer exists; with
                // a null answer this list is not replaced.
                m_videoChannels = collected;
                m_Details.m_nMultiVideoStreamSupportVersion = ToMultiVideoStreamSupportVersion(
                    m_pMedia->GetActiveSession().GetMultipleVideoStreamSupportVersion());
                SendVideoChannelsUpdated();
                bStandardAnswer = false;
            }
        }
        if (bStandardAnswer) {
            pAnswer = m_pMedia->CreateAnswer(false, OfferPreferences());
        }
        if (pAnswer != nullptr) {
            // Creating the answer can switch channels off. That is carried back to the session's
            // list by channel id, in one direction only: a channel that is off locally is not
            // switched on by this loop.
            for (media::CVideoChannel& local : m_videoChannels) {
                for (const media::CVideoChannel& negotiated : m_pMedia->GetVideoHandler().GetVideoChannels()) {
                    if (negotiated.m_nChannelId == local.m_nChannelId && local.m_bNegotiatedMediaStatus &&
                        !negotiated.m_bNegotiatedMediaStatus) {
                        VT_LOG_DEBUG << Prefix(kOperation) << "Video channel was disabled by the local platform.";
                        local.Disable(negotiated.m_eDisabledReason);
                        local.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_NONE;
                        local.m_eNegotiatedMediaDirection = media::eMEDIA_DIRECTION_NONE;
                    }
                }
            }
            if (!m_bMediaResourceAvailable) {
                VT_LOG_WARNING << Prefix(kOperation)
                               << "RemoteOfferAccepted: Media resources are still not available for joining session, "
                                  "will start media once resources are available.";
                // The answer is still sent below; only the start of the media waits.
                SetWaitingForMediaResourceAvailability(true);
            } else if (!bHeld && m_pMedia->IsNewSdp() && !m_pMedia->Start()) {
                // Reached only if Start was called and failed. A held call, or an SDP that is not
                // new, does not call Start and so cannot fail here.
                bMediaFailed = true;
            }
        }
    }
    if (!bMediaFailed) {
        // A null answer gives a null action, so a refused offer, a missing answer and an SDP that
        // could not be written all fall through to the failure below.
        if (const auto pAction = BuildSDPAnswerCallAction(IncomingAction(), pAnswer)) {
            if (m_pConnection != nullptr) {
                m_pConnection->SendMediaAnswer(m_Details.m_sCallID, pAction);
            }
            if (!GetVideoChannels().empty()) {
                SendVideoChannelsUpdated();
            }
            ReportAudioUpdates();
            return false;
        }
    }
    VT_LOG_ERROR << Prefix(kOperation) << "HTTP Mid call re-negotiation fails; ending the call";
    // The reason depends on how far the negotiation came. Without an offer or an answer the remote
    // media was not processed; with both, the media did not start, which also covers an answer
    // whose text could not be written.
    SetFailureReason((pOffer == nullptr || pAnswer == nullptr) ? eCALL_ERROR_REMOTE_MEDIA_NOT_PROCESSED
                                                                 : eCALL_ERROR_MEDIA_NOT_STARTED);
    ReportCallFailure(m_Failure);
    return false;
}

// ---- Establishment and end ----

bool CHTTPCallSession::ProcessCallEstablished()
{
    VT_LOG_DEBUG << Prefix("ProcessCallEstablished");
    const std::shared_ptr<CHTTPConferenceData> pConference =
        m_pIncomingCallAction ? m_pIncomingCallAction->GetConferenceData() : nullptr;
    // Checked before anything is changed, so a refused call is neither marked as answered nor
    // given an established time. A value of 1 may also mean that the media is still to start,
    // through a tunnel or once resources are available.
    if (m_bMediaStarted == 0) {
        return false;
    }
    m_Details.m_bAnswered = true;
    m_Details.m_establishedTime = CDateTime::Now();
    // Listeners hear of a conference only if the service sent conference data with content. An
    // ordinary call is established without this notice.
    if (pConference && pConference->IsSet()) {
        auto pDetails = std::make_shared<CConferenceDetails>();
        pDetails->m_sWebCollaborationURL = m_sZWBUrl;
        pDetails->m_sTdlpURL = m_Details.m_sTdlpURL;
        pDetails->m_sConferencePasscode = m_Details.m_sConferencePasscode;
        // Video is assumed when the service does not say.
        pDetails->m_bVideo = pConference->GetVideo().ValueOr(true);
        NotifyCallListeners(
            [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallConferenceRequested(self, pDetails); });
    }
    return true;
}

void CHTTPCallSession::ReportCallEstablished()
{
    // The engine's session is brought up to date first, so that it is current when listeners react
    // to the notices below.
    if (m_pMedia) {
        UpdateEngineSession();
    }
    // The state is changed before anyone is told, so listeners that ask the session see it
    // established. The order of the notices is state, then established, then capabilities, the
    // last only if the update reported a change.
    const bool bChanged = UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, false);
    ReportStateChanged(m_pCallState->GetState());
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallEstablished(self); });
    if (bChanged) {
        NotifyCallListeners(
            [](IProviderCallListener& l, const auto& self) { l.OnProviderCallCapabilitiesChanged(self); });
    }
}

void CHTTPCallSession::EndMedia()
{
    // A call that ended before its media was created has nothing to release, so no background lock
    // is taken for it either.
    if (!m_pMedia) {
        return;
    }
    m_pMedia->EngineSessionRelease(static_cast<std::int32_t>(m_nSessionId));
    m_bAudioChannelRelayRegistered = false;
    if (m_pPowerManagement) {
        // The lock is taken before End, so that the media's shutdown is covered by it. It is kept
        // in a member and therefore outlasts this method.
        m_pCallEndedBackgroundTask = m_pPowerManagement->CreateBackgroundTaskLock(kCallEndedTask);
    }
    m_pMedia->End(false);
}

}  // namespace vantorkit
