// The session's video: the call's video requests (mode, receive and send
// resolution preferences), how a mode is applied to the call's video channels,
// the channels reported to the listeners, the negotiated video merged back into
// them, the media engine's video events and the CPU-overload video control.
#include <algorithm>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaEngine.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/session/HTTPCallSession.h"
#include "provider/sdp/SDPOfferAnswerManager.h"
#include "provider/sdp/SDPVideoHandler.h"

namespace vantorkit {
namespace {

// The level of a restriction record that records none.
constexpr std::uint32_t kNoRestriction = 0xFFFFFFFFu;
// ReportOverloadStatus writes these three values into the m_eStatus of copied channels for the
// listeners, so the channels the session keeps do not carry them.
constexpr std::int32_t kOverloadNormal = 0;
constexpr std::int32_t kOverloadRestricted = 1;
constexpr std::int32_t kOverloadDeactivated = 2;

const char* BoolText(bool bValue) { return bValue ? "true" : "false"; }

// Reads the negotiated status, not the requested one. CreateVideoChannel sets both to true on a
// new channel, so a channel counts as enabled before the far end has answered.
bool IsEnabled(const media::CVideoChannel& channel) { return channel.m_bNegotiatedMediaStatus; }

// The name of the machine's current state; empty during a transition.
const char* StateName(const CHTTPCallSessionContext& fsm)
{
    // GetState gives null while a transition runs, and this helper is used in log lines that may
    // be reached then, so the null has to be caught before GetName.
    const statemap::State* pState = fsm.GetState();
    return pState != nullptr ? pState->GetName() : "";
}

}  // namespace

// ---- The three requests ----

void CHTTPCallSession::SetVideoMode(etVideoMode eMode)
{
    VT_LOG_DEBUG << Prefix("SetVideoMode") << "video mode = " << GetVideoModeName(eMode)
                 << ", current state = " << StateName(m_fsm);
    // The check comes before the state machine sees the request. Once past it, the current state
    // decides whether the mode is applied at once, queued, negotiated or rejected.
    if (!IsAnotherOperationInProgress()) {
        m_fsm.SetVideoMode(eMode);
        return;
    }
    VT_LOG_ERROR << Prefix("SetVideoMode") << "Failed: There is another operation in progress.";
    ReportSetVideoModeFailed(CallFailure(eCALL_ERROR_OPERATION_IN_PROGRESS), eMode);
}

void CHTTPCallSession::SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences)
{
    VT_LOG_DEBUG << Prefix("SetReceiveVideoResolutionPreferences");
    if (!IsAnotherOperationInProgress()) {
        m_fsm.SetReceiveVideoResolutionPreferences(preferences);
        return;
    }
    VT_LOG_ERROR << Prefix("SetReceiveVideoResolutionPreferences") << "Failed: There is another operation in progress.";
    // The last argument is false for this refusal and true when the state machine's default
    // handler rejects the same request for an invalid state, so the two causes stay
    // distinguishable. SetVideoResolutionPreference follows the same convention.
    ReportSetReceiveVideoResolutionPreferencesFailed(eCALL_ERROR_OPERATION_IN_PROGRESS, preferences, false);
}

void CHTTPCallSession::SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference)
{
    VT_LOG_DEBUG << Prefix("SetVideoResolutionPreference") << GetVideoResolutionName(preference);
    if (!IsAnotherOperationInProgress()) {
        m_fsm.SetVideoResolutionPreference(preference);
        return;
    }
    VT_LOG_ERROR << Prefix("SetVideoResolutionPreference") << "Failed: There is another operation in progress.";
    ReportSetVideoResolutionPreferenceFailed(eCALL_ERROR_OPERATION_IN_PROGRESS, preference, false);
}

// ---- Video mode ----

std::uint32_t CHTTPCallSession::ProcessVideoModeRequest(etVideoMode eMode)
{
    // The result tells the state machine what is left to do. 1 means that the mode is stored in
    // m_eQueuedVideoMode and must still be applied or negotiated, 0 that it was settled and
    // reported as set here, and 2 that it was refused and the failure reported here. The callers
    // test for 1 alone, so a path returning 0 or 2 must have sent its own report.
    constexpr const char* kOperation = "ProcessVideoModeRequest";
    VT_LOG_DEBUG << Prefix(kOperation) << "Video mode = " << GetVideoModeName(eMode)
                 << ", current state = " << StateName(m_fsm);
    if (eMode == eVIDEO_MODE_NONE) {
        VT_LOG_ERROR << Prefix(kOperation) << "Invalid video mode.";
        ReportSetVideoModeFailed(CallFailure(eCALL_ERROR_INVALID_PARAMETER), eMode);
        return 2;
    }
    if (eMode == m_Details.m_eVideoMode) {
        // all_of is true for an empty list, so asking again for the current mode with no channels
        // also returns 1 unless that mode is DISABLE. With one enabled channel the test is false,
        // and the request ends as already set.
        const bool bAllDisabledRemotely =
            std::all_of(m_videoChannels.begin(), m_videoChannels.end(), [](const media::CVideoChannel& channel) {
                return !IsEnabled(channel) && channel.m_eDisabledReason == media::eCHANNEL_DISABLED_REMOTE;
            });
        if (eMode != eVIDEO_MODE_DISABLE && bAllDisabledRemotely) {
            VT_LOG_DEBUG << Prefix(kOperation)
                         << "All current video channels are disabled by remote user. Triggering network "
                            "renegotiation.";
            // The mode is unchanged, yet the far end has switched the video off, so reporting
            // success would leave it off. Returning 1 makes the caller apply the mode again, which
            // enables the channels anew.
            m_eQueuedVideoMode = eMode;
            return 1;
        }
        VT_LOG_DEBUG << Prefix(kOperation) << "Requested video mode is the same as the current video mode.";
        ReportVideoModeSet(eMode);
        return 0;
    }
    if (eMode != eVIDEO_MODE_DISABLE) {
        // INACTIVE passes even while overload control holds video back; the other modes that reach
        // this point need m_bOverloadVideoActive. After OverloadVideoDeactivationRequested, for
        // instance, SEND_RECEIVE ends in 2 while INACTIVE still returns 1.
        if (eMode == eVIDEO_MODE_INACTIVE || m_bOverloadVideoActive) {
            m_eQueuedVideoMode = eMode;
            return 1;
        }
        VT_LOG_INFO << Prefix(kOperation) << "Overload: video activation not allowed.";
        ReportSetVideoModeFailed(CallFailure(eCALL_ERROR_OPERATION_FAILED), eMode);
        return 2;
    }
    // With no enabled channel there is nothing to negotiate away, so the request is finished
    // locally. A channel disabled for another reason, such as REMOTE, is relabelled NOT_WANTED,
    // which records that the local side now wants no video either.
    if (AreAllVideoChannelsDisabled()) {
        for (media::CVideoChannel& channel : m_videoChannels) {
            if (channel.m_eDisabledReason != media::eCHANNEL_DISABLED_NOT_WANTED) {
                channel.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_NONE;
                channel.Disable(media::eCHANNEL_DISABLED_NOT_WANTED);
            }
        }
        ReportVideoModeSet(eVIDEO_MODE_DISABLE);
        // ReportVideoModeSet has already run this update, so a second event goes out only if the
        // channels differ from the list just reported.
        SendVideoChannelsUpdated();
        return 0;
    }
    m_eQueuedVideoMode = eVIDEO_MODE_DISABLE;
    return 1;
}

void CHTTPCallSession::ProcessSetVideoMode(etVideoMode eMode)
{
    VT_LOG_DEBUG << Prefix("ProcessSetVideoMode") << "Video mode = " << GetVideoModeName(eMode);
    // The changes are made on a copy, so m_videoChannels still holds the old list when it is saved
    // to m_previousVideoChannels below.
    VideoChannels channels = m_videoChannels;
    if (channels.empty()) {
        channels.push_back(CreateVideoChannel(eMode));
    } else if (eMode != eVIDEO_MODE_DISABLE) {
        // A one-way mode leaves presentation channels as they are. With RECEIVE_ONLY, a main video
        // channel is enabled and gets the receive direction, while a kContentPresentation channel
        // keeps its status and direction; SEND_RECEIVE and INACTIVE are applied to both kinds.
        const bool bOneWay = eMode == eVIDEO_MODE_RECEIVE_ONLY || eMode == eVIDEO_MODE_SEND_ONLY;
        for (media::CVideoChannel& channel : channels) {
            if (bOneWay && channel.m_eType == media::CVideoChannel::kContentPresentation) {
                continue;
            }
            channel.Enable();
            ApplyVideoDirection(channel, VideoModeToMediaDirection(eMode));
        }
    } else {
        for (media::CVideoChannel& channel : channels) {
            // Channels that are already disabled are passed over, so they keep their earlier
            // reason, for example CANNOT_NEGOTIATE, instead of having it replaced by NOT_WANTED.
            if (IsEnabled(channel)) {
                channel.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_NONE;
                channel.Disable(media::eCHANNEL_DISABLED_NOT_WANTED);
            }
        }
    }
    // The old list must be saved before SetVideoChannels replaces it. The negotiated directions
    // are reset last, so that the reset works on the new list.
    m_previousVideoChannels = m_videoChannels;
    SetVideoChannels(channels);
    ResetNegotiatedVideoDirections();
}

media::CVideoChannel CHTTPCallSession::CreateVideoChannel(etVideoMode eMode)
{
    constexpr const char* kOperation = "CreateVideoChannel";
    VT_LOG_DEBUG << Prefix(kOperation) << "video mode = " << GetVideoModeName(eMode);
    // This range test relies on the enumerators from SEND_RECEIVE to INACTIVE being contiguous and
    // standing for a direction. A mode outside the range, such as DISABLE, leaves a new channel at
    // direction NONE and a reused one at its earlier requested direction.
    const bool bDirected = eMode >= eVIDEO_MODE_SEND_RECEIVE && eMode <= eVIDEO_MODE_INACTIVE;
    // A disabled channel is reused before a new one is made, which keeps its channel id. The
    // element inside m_videoChannels is changed and a copy returned. ProcessSetVideoMode calls
    // this with an empty list, so on that path the search finds nothing and a channel is built.
    const auto reusable = std::find_if(m_videoChannels.begin(), m_videoChannels.end(),
                                       [](const media::CVideoChannel& channel) { return !IsEnabled(channel); });
    if (reusable != m_videoChannels.end()) {
        reusable->Enable();
        reusable->m_eNegotiatedMediaDirection = media::eMEDIA_DIRECTION_NONE;
        if (bDirected) {
            reusable->m_eRequestedMediaDirection = VideoModeToMediaDirection(eMode);
        }
        return *reusable;
    }
    // A host may ask for video on a client whose media engine has none: the channel then
    // fails like one the engine cannot create, instead of stopping the process.
    media::IMediaEngine* pMediaEngine =
        m_pConfiguration != nullptr ? m_pConfiguration->m_MediaConfiguration.GetMediaEngine() : nullptr;
    media::IVideoEngine* pVideoEngine = pMediaEngine != nullptr ? pMediaEngine->GetVideoInterface() : nullptr;
    if (pVideoEngine == nullptr) {
        VT_LOG_ERROR << Prefix(kOperation) << (pMediaEngine == nullptr ? "pMediaEngine" : "pVideoEngine")
                     << " is NULL";
    }
    media::CVideoChannel channel;
    channel.m_nChannelId =
        pVideoEngine != nullptr ? pVideoEngine->CreateVideoChannel() : media::CChannel::kInvalidChannelId;
    channel.m_bRequestedMediaStatus = true;
    channel.m_bNegotiatedMediaStatus = true;
    channel.m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_NONE;
    channel.m_eConfiguredResolution = 0;
    // The null video engine must end in this branch, because the other one dereferences
    // pVideoEngine; that depends on kInvalidChannelId being negative. The failed channel is still
    // returned, disabled as CANNOT_NEGOTIATE, and ProcessSetVideoMode keeps it in the list.
    if (channel.m_nChannelId < 0) {
        VT_LOG_ERROR << Prefix(kOperation) << "Failed CreateVideoChannel";
        channel.Disable(media::eCHANNEL_DISABLED_CANNOT_NEGOTIATE);
    } else {
        // The engine is given a weak pointer, so the registration does not keep the session alive.
        // Its requests come back through OnKeyFrameRequested.
        pVideoEngine->RegisterKeyFrameRequestListener(channel.m_nChannelId,
                                                      std::weak_ptr<media::IKeyFrameRequestListener>(weak_from_this()));
    }
    if (bDirected) {
        channel.m_eRequestedMediaDirection = VideoModeToMediaDirection(eMode);
    }
    VT_LOG_DEBUG << Prefix(kOperation) << "Channel id of the new video channel = " << channel.m_nChannelId;
    return channel;
}

void CHTTPCallSession::ReportVideoModeSet(etVideoMode eMode)
{
    VT_LOG_DEBUG << Prefix("ReportVideoModeSet") << "Video mode = " << GetVideoModeName(eMode);
    // The mode event goes out first, then the mode is stored, then the channels are sent.
    // ProcessVideoModeRequest compares later requests with the value stored here, so a mode that
    // was not reported through this method does not count as current.
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) { l.OnProviderCallVideoModeSet(self, eMode); });
    m_Details.m_eVideoMode = eMode;
    SendVideoChannelsUpdated();
}

void CHTTPCallSession::SendVideoChannelsUpdated()
{
    for (const media::CVideoChannel& channel : m_videoChannels) {
        VT_LOG_DEBUG << "Channel[" << channel.m_nChannelId << "]: Is enabled: " << BoolText(IsEnabled(channel))
                     << ". Requested direction: " << GetMediaDirectionName(channel.m_eRequestedMediaDirection)
                     << ". Negotiated direction: " << GetMediaDirectionName(channel.m_eNegotiatedMediaDirection);
        if (!IsEnabled(channel)) {
            VT_LOG_DEBUG << "Disabled reason: '" << media::CChannel::GetDisabledReasonString(channel.m_eDisabledReason)
                         << "'.";
        }
    }
    // Compares with the list this method sent last, so repeated calls after a negotiation that
    // changed nothing stay silent. ReportOverloadStatus sends its own lists without recording
    // them, and they do not influence this comparison.
    if (m_videoChannels == m_reportedVideoChannels) {
        VT_LOG_DEBUG << Prefix("SendVideoChannelsUpdated")
                     << "Currently video channels are the same as previously reported video channels. \n\t Not "
                        "sending a video channels updated event.";
        return;
    }
    // One copy is both sent and recorded, so m_reportedVideoChannels matches what the listeners
    // were given even if m_videoChannels changes during the notification.
    const VideoChannels channels = m_videoChannels;
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallVideoChannelsUpdated(self, channels); });
    m_reportedVideoChannels = channels;
}

// ---- Resolution preferences ----

void CHTTPCallSession::ProcessReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences)
{
    VT_LOG_DEBUG << Prefix("ProcessReceiveVideoResolutionPreferences");
    // Saves the channels as ProcessSetVideoMode does. Without media the preferences are merely
    // kept as pending; with media they are also passed on as plain 32-bit integers.
    m_previousVideoChannels = m_videoChannels;
    SetPendingVideoPreferences(preferences);
    if (m_pMedia) {
        m_pMedia->SetReceiveVideoResolutionPreferences(
            std::vector<std::int32_t>(preferences.begin(), preferences.end()));
    }
}

void CHTTPCallSession::ProcessVideoResolutionPreference(const media::CVideoResolutionPreference& preference)
{
    VT_LOG_DEBUG << Prefix("ProcessVideoResolutionPreference") << GetVideoResolutionName(preference);
    ProcessMidCallVideoResolutionPreference(preference);
}

void CHTTPCallSession::ProcessMidCallVideoResolutionPreference(const media::CVideoResolutionPreference& preference)
{
    // The value stays pending until ReportVideoResolutionPreferenceSet makes it the current one.
    // The media session, if there is one, learns of it right away.
    SetPendingVideoPreference(preference);
    if (m_pMedia) {
        m_pMedia->SetVideoResolutionPreference(static_cast<std::uint32_t>(preference.m_eResolution));
    }
}

bool CHTTPCallSession::IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(
    const VideoResolutionPreferences& preferences)
{
    constexpr const char* kOperation = "IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest";
    // Despite the question in its name, this method has a side effect: when the preferences differ
    // it hands them to ProcessMidCallReceiveVideoResolutionPreferences before returning true. Call
    // it once per request, and follow a true result with the mid-call operation.
    if (!IsMultiVideoStreamCall()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Not yet a multi-stream video call";
        return false;
    }
    if (ReceiveVideoPreferencesDiffer(preferences)) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Video resolution preferences changed";
        ProcessMidCallReceiveVideoResolutionPreferences(preferences);
        return true;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << "Video resolution preferences did not change";
    return false;
}

bool CHTTPCallSession::IsReOfferRequiredForSetVideoResolutionPreferenceRequest(
    const media::CVideoResolutionPreference& preference)
{
    constexpr const char* kOperation = "IsReOfferRequiredForSetVideoResolutionPreferenceRequest";
    // As with the receive preferences, a true result means that the new value has already been
    // stored as pending and given to the media session.
    if (VideoResolutionPreferenceDiffers(preference)) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Video resolution preference changed";
        ProcessMidCallVideoResolutionPreference(preference);
        return true;
    }
    VT_LOG_DEBUG << Prefix(kOperation) << "Video resolution preferences did not change";
    return false;
}

void CHTTPCallSession::ReportReceiveVideoResolutionPreferencesSet(const VideoResolutionPreferences& preferences)
{
    VT_LOG_DEBUG << Prefix("ReportReceiveVideoResolutionPreferencesSet");
    // The value becomes current before the listeners hear of it. Before the call starts, the state
    // machine calls the matching Process method and then this one, so the same value goes from
    // pending to current in one step.
    SetCurrentReceiveVideoPreferences(preferences);
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallReceiveVideoResolutionPreferencesSet(self, preferences);
    });
}

void CHTTPCallSession::ReportVideoResolutionPreferenceSet(const media::CVideoResolutionPreference& preference)
{
    VT_LOG_DEBUG << Prefix("ReportVideoResolutionPreferenceSet") << GetVideoResolutionName(preference);
    SetCurrentVideoResolutionPreference(preference);
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallVideoResolutionPreferenceSet(self, preference);
    });
}

// ---- What a negotiation gave ----

void CHTTPCallSession::ReportVideoUpdates() { UpdateNegotiatedVideoInfo(true); }

void CHTTPCallSession::UpdateNegotiatedVideoInfo(bool bReportUpdates)
{
    // Merges the media session's video channels into the session's by channel id. The local copy
    // serves as the working list, and changes reach the session's own channels through
    // UpdateVideoChannel and DisableVideoChannel. With bReportUpdates false the merge still
    // happens, but no event is sent.
    constexpr const char* kOperation = "UpdateNegotiatedVideoInfo";
    VT_LOG_DEBUG << Prefix(kOperation) << "bReportUpdates= " << BoolText(bReportUpdates);
    const auto deleteMediaChannels = [this] {
        if (m_pMedia) {
            m_pMedia->DeleteVideoChannels();
        }
    };
    VideoChannels channels = m_videoChannels;
    // none_of is true for an empty list as well, so the emptiness test keeps a session without
    // channels from being taken for one whose channels are all disabled.
    if (!channels.empty() && std::none_of(channels.begin(), channels.end(), IsEnabled)) {
        VT_LOG_DEBUG << Prefix(kOperation) << "All of the video channels are disabled.";
        deleteMediaChannels();
        if (bReportUpdates) {
            SendVideoChannelsUpdated();
        }
        return;
    }
    bool bUpdated = false;
    const VideoChannels negotiated = m_pMedia ? m_pMedia->GetVideoHandler().GetVideoChannels() : VideoChannels();
    for (const media::CVideoChannel& result : negotiated) {
        const auto copy =
            std::find_if(channels.begin(), channels.end(), [&](const media::CVideoChannel& channel) {
                return channel.m_nChannelId == result.m_nChannelId;
            });
        // A negotiated channel whose id the session does not know is ignored; this merge adds no
        // channels.
        if (copy == channels.end()) {
            continue;
        }
        if (IsEnabled(result)) {
            if (!IsEnabled(*copy)) {
                copy->Enable();
            }
            if (copy->m_eNegotiatedMediaDirection != result.m_eNegotiatedMediaDirection) {
                copy->m_eNegotiatedMediaDirection = result.m_eNegotiatedMediaDirection;
                UpdateVideoChannel(*copy);
                VT_LOG_DEBUG << Prefix(kOperation) << "channel[" << copy->m_nChannelId
                             << "] direction=" << GetMediaDirectionName(copy->m_eNegotiatedMediaDirection);
                bUpdated = true;
            }
        } else if (!IsEnabled(*copy) && copy->m_eDisabledReason != media::eCHANNEL_DISABLED_NONE) {
            VT_LOG_DEBUG << Prefix(kOperation) << "Video channel id =  " << copy->m_nChannelId
                         << " is already disabled. Reason: "
                         << media::CChannel::GetDisabledReasonString(copy->m_eDisabledReason) << "'.";
            // The channel was already off for a known reason, so that reason is kept and not
            // overwritten with REMOTE. Of these reasons, RECEIVE_PREFERENCES alone counts as a
            // change worth reporting.
            bUpdated = bUpdated || copy->m_eDisabledReason == media::eCHANNEL_DISABLED_RECEIVE_PREFERENCES;
        } else {
            VT_LOG_DEBUG << Prefix(kOperation) << "Video channel id =  " << copy->m_nChannelId
                         << ". Disabled by remote user.";
            // Reached when the session's channel is still enabled, or disabled without a reason,
            // while the negotiated one is off. If channel 3 is enabled here and comes back
            // disabled, it becomes REMOTE in the copy and in m_videoChannels.
            // ProcessVideoModeRequest looks for that reason when the same mode is requested again.
            copy->Disable(media::eCHANNEL_DISABLED_REMOTE);
            DisableVideoChannel(copy->m_nChannelId, media::eCHANNEL_DISABLED_REMOTE);
            bUpdated = true;
        }
    }
    // Asked again after the loop, because the merge may just have disabled the last enabled
    // channel, in which case the media session's channels are to be deleted too.
    if (AreAllVideoChannelsDisabled()) {
        deleteMediaChannels();
    }
    if (bUpdated && bReportUpdates) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Video channels have been updated and need to be reported.";
        SendVideoChannelsUpdated();
    }
}

void CHTTPCallSession::DisableVideoChannel(std::int32_t nChannelId, std::int32_t nReason)
{
    // Changes every channel with this id and does nothing when none matches. It reports nothing
    // itself; that is left to the caller.
    for (media::CVideoChannel& channel : m_videoChannels) {
        if (channel.m_nChannelId == nChannelId) {
            channel.Disable(nReason);
        }
    }
}

void CHTTPCallSession::ReportAudioUpdates()
{
    if (!m_pMedia) {
        return;
    }
    const media::CAudioConnection* pAudio = m_pMedia->GetActiveSession().GetAudioConnection();
    if (pAudio == nullptr) {
        return;
    }
    const media::CMediaState& state = pAudio->GetMediaState();
    // NONE remains if the media state matches none of the four tests below. The directions are
    // seen from the local side.
    media::etMediaDirection eDirection = media::eMEDIA_DIRECTION_NONE;
    if (state.IsSendRecv()) {
        eDirection = media::eMEDIA_DIRECTION_SENDRECV;
    } else if (state.IsLocalRecvOnly()) {
        eDirection = media::eMEDIA_DIRECTION_RECVONLY;
    } else if (state.IsLocalSendOnly()) {
        eDirection = media::eMEDIA_DIRECTION_SENDONLY;
    } else if (state.IsInactive()) {
        eDirection = media::eMEDIA_DIRECTION_INACTIVE;
    }
    bool bChanged = false;
    // The loop variable is a copy, so the new direction reaches the session through
    // UpdateAudioChannel. However many channels change, the listeners get one event, since the
    // direction comes from the single active audio connection.
    for (media::CChannel channel : m_audioChannels) {
        if (channel.m_eNegotiatedMediaDirection != eDirection) {
            channel.m_eNegotiatedMediaDirection = eDirection;
            UpdateAudioChannel(channel);
            bChanged = true;
        }
    }
    if (bChanged) {
        NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
            l.OnProviderCallAudioDirectionChanged(self, eDirection);
        });
    }
}

// ---- The media engine's video events ----

void CHTTPCallSession::PostToSession(std::function<void(CHTTPCallSession&)> operation)
{
    // Moves an engine callback onto the event loop, where the session's state is then read. The
    // posted task holds a weak pointer: it does not prolong the session's life, and it is dropped
    // if the session is gone when its turn comes.
    m_pCoreFacilities->PostEventLoopMethod([session = weak_from_this(), operation = std::move(operation)] {
        if (const std::shared_ptr<CHTTPCallSession> self = session.lock()) {
            operation(*self);
        }
    });
}

void CHTTPCallSession::OnVideoChannelSourceChanged(std::uint32_t unChannelId, std::uint32_t unSource)
{
    // The arguments are captured by value because the operation runs after this callback has
    // returned. The other engine callbacks below do the same.
    PostToSession([=](CHTTPCallSession& self) { self.ProcessVideoChannelSourceChanged(unChannelId, unSource); });
}

void CHTTPCallSession::OnVideoChannelVideoStoppedRemotely(std::uint32_t unChannelId)
{
    PostToSession([=](CHTTPCallSession& self) { self.ProcessRemoteVideoChanged(unChannelId, false); });
}

void CHTTPCallSession::OnVideoChannelVideoStartedRemotely(std::uint32_t unChannelId)
{
    PostToSession([=](CHTTPCallSession& self) { self.ProcessRemoteVideoChanged(unChannelId, true); });
}

void CHTTPCallSession::OnKeyFrameRequested(std::int32_t nChannelId)
{
    PostToSession([=](CHTTPCallSession& self) { self.ProcessVideoKeyFrameRequestFromLocalMediaEngine(nChannelId); });
}

void CHTTPCallSession::ProcessVideoChannelSourceChanged(std::uint32_t unChannelId, std::uint32_t unSource)
{
    VT_LOG_DEBUG << Prefix("OnVideoChannelSourceChanged") << ": video channel id = " << unChannelId
                 << ", contributing source id = " << unSource;
    const media::CVideoChannel* pChannel = GetVideoChannelById(static_cast<std::int32_t>(unChannelId));
    // A channel may have disappeared between the engine's callback and this posted step, so an
    // unknown id is dropped. No source change is reported either while the multi-stream version is
    // -1.
    if (pChannel == nullptr || m_Details.m_nMultiVideoStreamSupportVersion == -1) {
        return;
    }
    const media::CVideoChannel channel = *pChannel;
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallVideoSourceChanged(self, channel, unSource);
    });
}

void CHTTPCallSession::ProcessRemoteVideoChanged(std::uint32_t unChannelId, bool bStarted)
{
    VT_LOG_DEBUG << Prefix(bStarted ? "OnVideoChannelVideoStartedRemotely" : "OnVideoChannelVideoStoppedRemotely")
                 << "video channel id = " << unChannelId;
    const media::CVideoChannel* pChannel = GetVideoChannelById(static_cast<std::int32_t>(unChannelId));
    if (pChannel == nullptr) {
        return;
    }
    // The pointer refers to a channel held by the session, so a copy is taken before the listeners
    // run and could cause that list to change.
    const media::CVideoChannel channel = *pChannel;
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallRemoteVideoChanged(self, channel, bStarted);
    });
}

void CHTTPCallSession::ProcessVideoKeyFrameRequestFromLocalMediaEngine(std::int32_t nConnectionId)
{
    VT_LOG_DEBUG << Prefix("ProcessVideoKeyFrameRequestFromLocalMediaEngine") << " ConnectionId = " << nConnectionId;
    // The request is sent for the call as a whole: the id passed in appears in the log alone, and
    // without a connection the request is dropped.
    if (m_pConnection != nullptr) {
        m_pConnection->SendOutgoingKeyFrameRequest(GetCallId());
    }
}

// ---- CPU-overload video control ----

void CHTTPCallSession::ReportOverloadStatus(std::int32_t nStatus, bool bPresentationToo)
{
    // Marks a copy and sends it directly, bypassing SendVideoChannelsUpdated. The status is
    // therefore neither kept in m_videoChannels nor recorded as reported, and the event goes out
    // even if nothing else changed.
    VideoChannels channels = m_videoChannels;
    for (media::CVideoChannel& channel : channels) {
        if (bPresentationToo || channel.m_eType != media::CVideoChannel::kContentPresentation) {
            channel.m_eStatus = nStatus;
        }
    }
    NotifyCallListeners(
        [&](IProviderCallListener& l, const auto& self) { l.OnProviderCallVideoChannelsUpdated(self, channels); });
}

bool CHTTPCallSession::RefreshForOverload(const char* sOperation, const media::VideoChangeInformation& request)
{
    VT_LOG_DEBUG << Prefix(sOperation) << " for session " << request.m_unSessionId;
    // A false result tells the caller to stop: the request is for another session, or it concerns
    // scalable H.264 without media or without a restriction state. Otherwise Refresh is fired
    // before the caller updates its record, and true is returned whatever the current state made
    // of that event.
    if (request.m_unSessionId != m_nSessionId) {
        return false;
    }
    // A session without media has no scalable-video capabilities to compare: it stops.
    if (request.m_eCodecType == media::eCODEC_TYPE_H264_SVC && (!m_pMedia || !m_pMedia->GetVideoRestrictionState())) {
        VT_LOG_DEBUG << Prefix(sOperation) << " SVC Platform capabilities unchanged";
        return false;
    }
    m_fsm.Refresh();
    return true;
}

void CHTTPCallSession::OverloadVideoRestrictionRequested(media::VideoChangeInformation request)
{
    constexpr const char* kOperation = "OverloadVideoRestrictionRequested";
    if (!RefreshForOverload(kOperation, request)) {
        return;
    }
    // One restriction is recorded at a time. If level 2 is in force and level 3 is requested, the
    // refresh above still happens, but the record stays at 2 and the listeners are not told again.
    if (m_overloadVideoRestriction.m_eLevel != kNoRestriction) {
        return;
    }
    m_overloadVideoRestriction = request;
    ReportOverloadStatus(kOverloadRestricted, false);
}

void CHTTPCallSession::OverloadVideoRestrictionRemoved(media::VideoChangeInformation request)
{
    constexpr const char* kOperation = "OverloadVideoRestrictionRemoved";
    if (!RefreshForOverload(kOperation, request)) {
        return;
    }
    // Only the removal of the recorded level lifts the restriction. With level 2 recorded, a
    // removal for level 1 causes a refresh and then stops here, leaving the record in place.
    if (m_overloadVideoRestriction.m_eLevel != request.m_eLevel) {
        return;
    }
    // Cleared, so that the next restriction is recorded and reported again.
    m_overloadVideoRestriction.m_eLevel = kNoRestriction;
    // Presentation channels are included here, although a restriction does not mark them, so the
    // whole list goes out with the normal status.
    ReportOverloadStatus(kOverloadNormal, true);
}

void CHTTPCallSession::OverloadVideoDeactivationRequested(media::VideoChangeInformation request)
{
    VT_LOG_DEBUG << Prefix("OverloadVideoDeactivationRequested") << " for session " << request.m_unSessionId;
    // A repeated request finds the flag already cleared and is not reported again.
    if (request.m_unSessionId != m_nSessionId || !m_bOverloadVideoActive) {
        return;
    }
    // From here on ProcessVideoModeRequest refuses modes that would activate video. This method
    // starts no renegotiation and leaves the session's channels as they are.
    m_bOverloadVideoActive = false;
    ReportOverloadStatus(kOverloadDeactivated, true);
}

void CHTTPCallSession::OverloadVideoActivationAllowed(media::VideoChangeInformation request)
{
    VT_LOG_DEBUG << Prefix("OverloadVideoActivationAllowed") << " for session " << request.m_unSessionId;
    if (request.m_unSessionId != m_nSessionId) {
        return;
    }
    // Unlike the deactivation, this does not test the flag first, so a repeated permission is
    // reported again as normal.
    m_bOverloadVideoActive = true;
    ReportOverloadStatus(kOverloadNormal, true);
}

void CHTTPCallSession::OverloadMSSCodecMaximized(media::VideoChangeInformation)
{
    VT_LOG_DEBUG << Prefix("OverloadMSSCodecMaximized") << "CHTTPCallSession::OverloadMSSCodecMaximized(): ";
    // Runs the participant handling again with the unchanged count; the request's contents, its
    // session id included, are not looked at.
    ProcessNumberOfVideoParticipantsChange(m_nNumberOfVideoParticipants);
}

// ---- Statistics ----

void CHTTPCallSession::ReadAudioDetails(void* pContext)
{
    // The reader gets an answer even without media, with default details in that case. pContext is
    // passed through untouched so that the listener can match the answer to its request.
    media::CAudioDetails details;
    if (m_pMedia) {
        m_pMedia->GetAudioDetails(details);
    }
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallAudioDetailsAvailable(self, details, pContext);
    });
}

void CHTTPCallSession::ReadVideoDetails(void* pContext)
{
    // Without media the listeners receive an empty list, so the request is still answered.
    const std::vector<media::CVideoDetails> details = m_pMedia ? m_pMedia->GetVideoDetails()
                                                               : std::vector<media::CVideoDetails>();
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallVideoDetailsAvailable(self, details, pContext);
    });
}

}  // namespace vantorkit
