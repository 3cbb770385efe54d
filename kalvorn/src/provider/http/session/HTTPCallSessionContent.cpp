// The call session's content sharing: a BFCP channel (id 3) and a presentation
// video channel go into the offers while a main video channel is active; once the
// call is established with BFCP negotiated by both parties, the content-sharing
// object (none in this system) gets the content channel's sink and polls the BFCP
// connection. Also the disabling of one video channel.
#include "base/Assert.h"
#include "base/Log.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaEngine.h"
#include "platform/pellumar/MediaSession.h"
#include "platform/pellumar/MediaState.h"
#include "platform/pellumar/MediaTypes.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/session/HTTPCallSession.h"
#include "provider/interface/call/ContentSharing.h"
#include "provider/sdp/SDPOfferAnswerManager.h"

namespace vantorkit {
namespace {

// The fixed id given to the BFCP channel that AddBFCPChannel builds. Video channels take theirs
// from CreateVideoChannel instead.
constexpr std::int32_t kBFCPChannelId = 3;

}  // namespace

// Only the exact value 1 turns BFCP on; a flag of 0 or 2 reads as off, and so does a null
// configuration.
bool CHTTPCallSession::IsBFCPEnabled() const { return m_pConfiguration != nullptr && m_pConfiguration->m_unBFCPFlag == 1; }

// Needs both a non-empty URL and a non-zero flag. When true it takes precedence over BFCP in two
// places: no BFCP channel is added to an offer, and connection polling is not started.
bool CHTTPCallSession::IsWebCollaborationSignalled() const
{
    return !m_sZWBUrl.empty() && m_pConfiguration != nullptr && m_pConfiguration->m_ucWebCollaborationFlag != 0;
}

// Looks the engine up through the configuration on each call. A null at any step carries through
// to pVideoEngine, so the single assertion covers a missing configuration, media engine or video
// interface.
media::IVideoEngine* CHTTPCallSession::RequireVideoEngine() const
{
    media::IMediaEngine* pMediaEngine =
        m_pConfiguration != nullptr ? m_pConfiguration->m_MediaConfiguration.GetMediaEngine() : nullptr;
    media::IVideoEngine* pVideoEngine = pMediaEngine != nullptr ? pMediaEngine->GetVideoInterface() : nullptr;
    VT_ASSERT_MSG(pVideoEngine != NULL, "Cannot proceed with NULL video engine.");
    return pVideoEngine;
}

// ---- Offers ----

void CHTTPCallSession::ManageContentSharingInOffer()
{
    if (!IsBFCPEnabled()) {
        return;
    }
    // The delegate is set before the channels are touched, because RemoveBFCPChannel can call into
    // the content-sharing object. shared_from_this() requires that a shared_ptr already owns this
    // call.
    if (m_pContentSharing) {
        m_pContentSharing->SetDelegate(shared_from_this());
    }
    // The order matters: the content step looks at HasBFCPChannels(), so the BFCP channel has to
    // be added or removed first for both to agree within one offer.
    ManageBFCPChannelInOffer();
    ManageContentChannelInOffer();
}

void CHTTPCallSession::ManageBFCPChannelInOffer()
{
    constexpr const char* kOperation = "ManageBFCPChannelInOffer";
    if (IsWebCollaborationSignalled()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "ZWB URL received during negotiation. BFCP will not be signaled";
        return;
    }
    const bool bMainActive = HasActiveMainVideoChannel();
    if (!HasBFCPChannels()) {
        // An active main channel already implies a non-empty list, so the emptiness test only
        // matters for the second alternative. Example: one main channel with
        // m_bNegotiatedMediaStatus true and no BFCP channel leads to an add; if that status is
        // false at a later offer, the other branch removes the BFCP channel.
        if ((bMainActive || AreAllVideoChannelsDisabledRemotely()) && !m_videoChannels.empty()) {
            AddBFCPChannel();
        }
    } else if (!bMainActive) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Video channel seems to be removed or disabled. Removing BFCP channel";
        RemoveBFCPChannel();
    }
}

// Fills in a channel that asks for media in both directions and hands it to the one-argument
// CProviderCall version, which is named explicitly because this method shares its name.
void CHTTPCallSession::AddBFCPChannel()
{
    VT_LOG_DEBUG << Prefix("AddBFCPChannel");
    media::CBFCPChannel channel(kBFCPChannelId, true, media::eMEDIA_DIRECTION_SENDRECV);
    channel.m_bRequestedMediaStatus = true;
    channel.m_eNegotiatedMediaDirection = 0;
    CProviderCall::AddBFCPChannel(channel);
}

// Runs for each offer made with BFCP enabled, so the two early exits keep repeated offers from
// adding a second presentation channel, and keep one from being added without BFCP.
void CHTTPCallSession::ManageContentChannelInOffer()
{
    constexpr const char* kOperation = "ManageContentChannelInOffer";
    VT_LOG_DEBUG << Prefix(kOperation);
    if (!HasBFCPChannels()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "BFCP Channel is not added. Content video will not be added";
        return;
    }
    if (HasContentVideoChannel()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "Content video already added.";
        return;
    }
    AddContentVideoChannel();
}

void CHTTPCallSession::AddContentVideoChannel()
{
    constexpr const char* kOperation = "AddContentVideoChannel";
    VT_LOG_DEBUG << Prefix(kOperation);
    media::CVideoChannel channel = CreateVideoChannel(eVIDEO_MODE_SEND_RECEIVE);
    media::IVideoEngine* pVideoEngine = RequireVideoEngine();
    // This type is what HasContentVideoChannel searches for later; it also keeps the channel from
    // counting as main video in HasActiveMainVideoChannel.
    channel.m_eType = media::CVideoChannel::kContentPresentation;
    media::IVideoSink* pSink = pVideoEngine->GetVideoSink(channel.m_nChannelId);
    // The sink is looked up before anything is stored, so a null sink leaves both m_videoChannels
    // and the content-sharing object unchanged.
    if (pSink == nullptr) {
        VT_LOG_ERROR << Prefix(kOperation) << "pVideoSink cannot be null while creating new Content Video Channel";
        return;
    }
    if (m_pContentSharing) {
        m_pContentSharing->SetContentVideoSink(pSink);
    }
    AddVideoChannel(channel);
    VT_LOG_DEBUG << Prefix(kOperation) << "Added content channel with channel Id : " << channel.m_nChannelId;
}

bool CHTTPCallSession::HasBFCPChannels() const { return !m_bfcpChannels.empty(); }

void CHTTPCallSession::RemoveBFCPChannel()
{
    VT_LOG_DEBUG << Prefix("RemoveBFCPChannel");
    // Sharing is stopped before the channel list is emptied. In the HOLDING state the list is
    // still cleared, but the content-sharing object is not told to stop.
    if (m_pContentSharing && GetState() != ePROVIDER_CALL_STATE_HOLDING) {
        m_pContentSharing->StopContentSharing();
    }
    m_bfcpChannels.clear();
}

// Goes by type alone: a presentation channel counts as present even if its media was never
// negotiated or has been disabled.
bool CHTTPCallSession::HasContentVideoChannel() const
{
    for (const media::CVideoChannel& channel : m_videoChannels) {
        if (channel.m_eType == media::CVideoChannel::kContentPresentation) {
            return true;
        }
    }
    return false;
}

// Reads the call's own channel list, which is what offers are built from.
// IsMainVideoConnectionActive asks the similar question of the media session's connections, once
// there is a session.
bool CHTTPCallSession::HasActiveMainVideoChannel() const
{
    for (const media::CVideoChannel& channel : m_videoChannels) {
        if (channel.m_eType == media::CVideoChannel::kContentMain && channel.m_bNegotiatedMediaStatus) {
            return true;
        }
    }
    return false;
}

// Returns the first presentation connection of the active session, or null if there is no media or
// no such connection. It can be null while HasContentVideoChannel() is true, since that one reads
// the call's channel list; callers therefore test both.
media::CVideoConnection* CHTTPCallSession::GetContentVideoConnection() const
{
    if (!m_pMedia) {
        return nullptr;
    }
    const std::vector<media::CVideoConnection*> content =
        m_pMedia->GetActiveSession().GetVideoConnectionsByType(media::eMEDIA_TYPE_PRESENTATION_VIDEO);
    return content.empty() ? nullptr : content.front();
}

// ---- Establishment ----

void CHTTPCallSession::ManageBFCPNegotiation()
{
    constexpr const char* kOperation = "ManageBFCPNegotiation";
    VT_LOG_DEBUG << Prefix(kOperation);
    if (!IsBFCPEnabled() || !m_pMedia) {
        return;
    }
    media::CMediaSession& negotiated = m_pMedia->GetActiveSession();
    // The session is handed over before the support check, so the content-sharing object receives
    // it even when the BFCP channel is then removed.
    if (m_pContentSharing) {
        m_pContentSharing->SetMediaSession(negotiated);
    }
    if (!BothPartiesSupportBFCP()) {
        RemoveBFCPChannel();
        return;
    }
    // Inactive main video only postpones the start: unlike the failed support check above, it
    // leaves the BFCP channel in place.
    if (!IsMainVideoConnectionActive()) {
        return;
    }
    media::CVideoConnection* pContent = GetContentVideoConnection();
    if (ShouldStartBFCPConnectionPolling()) {
        if (HasContentVideoChannel() && pContent != nullptr) {
            const std::int32_t nChannelId = pContent->GetVideoChannel().m_nChannelId;
            // A negative id ends the whole step, so polling is not started either.
            if (nChannelId < 0) {
                VT_LOG_ERROR << Prefix(kOperation) << "Invalid ChannelID";
                return;
            }
            SetContentChannelVideoSink(nChannelId);
        }
        // Reached with or without a content connection; only the sink assignment above depends on
        // one.
        StartBFCPConnectionPolling();
    } else if (m_bContentChannelRequested && HasContentVideoChannel() && pContent != nullptr &&
               pContent->GetVideoChannel().m_bNegotiatedMediaStatus) {
        // Polling is not due here, for example because it is already running, and the channel
        // asked for in OnContentChannelRequested has now been negotiated. The flag is cleared
        // before the callback, so one request gives one notification and a new request raised
        // inside the callback is not lost.
        m_bContentChannelRequested = false;
        if (m_pContentSharing) {
            m_pContentSharing->OnContentChannelAvailable();
        }
    }
}

// A missing media object or BFCP connection counts as no support; otherwise neither side may have
// disabled the connection.
bool CHTTPCallSession::BothPartiesSupportBFCP() const
{
    const media::CBFCPConnection* pBFCP = m_pMedia ? m_pMedia->GetActiveSession().GetBFCPConnection() : nullptr;
    if (pBFCP != nullptr && !pBFCP->IsDisabledLocally() && !pBFCP->IsDisabledRemotely()) {
        VT_LOG_DEBUG << Prefix("BothPartiesSupportBFCP")
                     << "Valid media parameters exchanged to initiate BFCP connection polling";
        return true;
    }
    VT_LOG_DEBUG << Prefix("BothPartiesSupportBFCP")
                 << "BFCP not supported by both parties. Cannot initiate BFCP connection polling";
    return false;
}

bool CHTTPCallSession::IsMainVideoConnectionActive() const
{
    if (!m_pMedia) {
        return false;
    }
    for (const media::CVideoConnection* pVideo :
         m_pMedia->GetActiveSession().GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO)) {
        const media::CMediaState& state = pVideo->GetMediaState();
        // One connection passing all four tests is enough. Example: with two video connections,
        // the first having a null remote IP and the second remotely enabled, addressed and neither
        // inactive nor idle, the result is true.
        if (!pVideo->IsDisabledRemotely() && !pVideo->HasNullRemoteIP() && !state.IsInactive() && !state.IsIdle()) {
            return true;
        }
    }
    return false;
}

// Each test rules out one reason not to poll: no common support, web collaboration in use, polling
// already begun, session already up. With no content-sharing object the last two are skipped and
// the result can be true; StartBFCPConnectionPolling then does nothing.
bool CHTTPCallSession::ShouldStartBFCPConnectionPolling() const
{
    constexpr const char* kOperation = "ShouldStartBFCPConnectionPolling";
    VT_LOG_DEBUG << Prefix(kOperation);
    if (!BothPartiesSupportBFCP()) {
        return false;
    }
    if (IsWebCollaborationSignalled()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "ZWB URL received during negotiation. BFCP collaboration will not be created";
        return false;
    }
    if (m_pContentSharing && m_pContentSharing->IsConnectionPollingInitiated()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "BFCP polling is already initiated";
        return false;
    }
    if (m_pContentSharing && m_pContentSharing->IsBFCPSessionEstablished()) {
        VT_LOG_DEBUG << Prefix(kOperation) << "BFCP Session is already in established state.";
        return false;
    }
    return true;
}

// Takes the id from the negotiated connection, so the sink set here replaces the one
// AddContentVideoChannel passed on when the offer was prepared.
void CHTTPCallSession::SetContentChannelVideoSink(std::int32_t nChannelId)
{
    VT_LOG_DEBUG << Prefix("SetContentChannelVideoSink") << "ContentVideoChannelId = " << nChannelId;
    media::IVideoSink* pVideoSink = RequireVideoEngine()->GetVideoSink(nChannelId);
    VT_ASSERT_MSG(pVideoSink != NULL, "pVideoSink cannot be null");
    if (m_pContentSharing) {
        m_pContentSharing->SetContentVideoSink(pVideoSink);
    }
}

void CHTTPCallSession::StartBFCPConnectionPolling()
{
    VT_LOG_DEBUG << Prefix("StartBFCPConnectionPolling");
    if (m_pContentSharing && m_pMedia) {
        m_pContentSharing->StartConnectionPolling(m_pMedia->GetActiveSession());
    }
}

// ---- The content-sharing object's delegate ----

void CHTTPCallSession::OnBFCPSessionStarted()
{
    VT_LOG_DEBUG << Prefix("OnBFCPSessionStarted");
    // The local copy holds its own reference, so every listener is given the same object even if
    // m_pContentSharing changes while they are being notified.
    const std::shared_ptr<IProviderContentSharing> contentSharing = m_pContentSharing;
    NotifyCallListeners([&](IProviderCallListener& l, const auto& self) {
        l.OnProviderCallContentSharingAvailable(self, contentSharing);
    });
}

void CHTTPCallSession::OnBFCPSessionFailed()
{
    VT_LOG_DEBUG << Prefix("OnBFCPSessionFailed");
    NotifyCallListeners(
        [](IProviderCallListener& l, const auto& self) { l.OnProviderCallContentSharingUnavailable(self); });
}

void CHTTPCallSession::OnBFCPSessionEnded()
{
    // A session that ends while the call is HELD is not reported to listeners, so they do not see
    // content sharing as unavailable merely because of that state.
    if (GetState() != ePROVIDER_CALL_STATE_HELD) {
        NotifyCallListeners(
            [](IProviderCallListener& l, const auto& self) { l.OnProviderCallContentSharingUnavailable(self); });
    }
}

void CHTTPCallSession::OnContentChannelRequested()
{
    if (!HasContentVideoChannel()) {
        // Remembers the request across the negotiation; ManageBFCPNegotiation consumes it once the
        // content connection is negotiated. If a presentation channel already exists, the request
        // changes nothing.
        m_bContentChannelRequested = true;
        NegotiateContentVideoChannel();
    }
}

void CHTTPCallSession::NegotiateContentVideoChannel()
{
    VT_LOG_DEBUG << Prefix("NegotiateContentVideoChannel");
    AddContentVideoChannel();
    // The channel reaches the far end with the next offer.
    SetPresentationVideoMode(eVIDEO_MODE_SEND_RECEIVE);
}

// Covers a renegotiation begun by either side. The queries below use it to avoid answering from
// channels or connections that are still being changed.
bool CHTTPCallSession::IsRenegotiating() const
{
    const etProviderCallState eState = m_pCallState->GetState();
    return eState == ePROVIDER_CALL_STATE_RENEGOTIATING || eState == ePROVIDER_CALL_STATE_FAR_END_RENEGOTIATING;
}

bool CHTTPCallSession::IsContentChannelAvailable() { return !IsRenegotiating() && HasContentVideoChannel(); }

void CHTTPCallSession::OnContentSharingRequest(std::int32_t nValue)
{
    // Without m_pMedia the request keeps its initial values, and the content-sharing object is
    // still called with them, so it gets a reply either way.
    media::CVideoDetails request{};
    if (m_pMedia) {
        m_pMedia->HandleContentSharingRequest(request);
    }
    if (m_pContentSharing) {
        m_pContentSharing->OnContentSharingRequestProcessed(request, nValue);
    }
}

void CHTTPCallSession::OnContentSharingStarted()
{
    NotifyCallListeners([](IProviderCallListener& l, const auto& self) { l.OnProviderCallContentSharingStarted(self); });
}

// False does not prove the channel is enabled: it is also the answer during renegotiation and when
// there is no content connection.
bool CHTTPCallSession::IsContentVideoDisabledRemotely()
{
    const media::CVideoConnection* pContent = IsRenegotiating() ? nullptr : GetContentVideoConnection();
    return pContent != nullptr && pContent->IsDisabledRemotely();
}

// As with the content video query, a renegotiation, missing media or a missing BFCP connection
// gives false. Use BothPartiesSupportBFCP to learn whether BFCP is usable.
bool CHTTPCallSession::IsBFCPDisabledLocally()
{
    const media::CBFCPConnection* pBFCP =
        IsRenegotiating() || !m_pMedia ? nullptr : m_pMedia->GetActiveSession().GetBFCPConnection();
    return pBFCP != nullptr && pBFCP->IsDisabledLocally();
}

bool CHTTPCallSession::IsBFCPDisabledRemotely()
{
    const media::CBFCPConnection* pBFCP =
        IsRenegotiating() || !m_pMedia ? nullptr : m_pMedia->GetActiveSession().GetBFCPConnection();
    return pBFCP != nullptr && pBFCP->IsDisabledRemotely();
}

// ---- Video channels ----

void CHTTPCallSession::DisableVideoChannel(const media::CVideoChannel& channel)
{
    VT_LOG_DEBUG << Prefix("DisableVideoChannel") << "video channel id =  " << channel.m_nChannelId
                 << ". Disabled reason = " << media::CChannel::GetDisabledReasonString(channel.m_eDisabledReason);
    // Only the id and the reason are passed to the two-argument overload, so other changes made to
    // the caller's channel object have no effect here.
    DisableVideoChannel(channel.m_nChannelId, channel.m_eDisabledReason);
}

}  // namespace vantorkit
