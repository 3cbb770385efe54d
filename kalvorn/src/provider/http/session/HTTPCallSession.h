// One call over the HTTP call service: to the call layer a provider call, inside
// a state machine over the service connection it runs on. The session observes
// its connection (it makes an idle one connect), hears the call's events from the
// connection's transactions and tells its observers (its session manager) when
// it asks to start and when it has ended. Its guards and actions are those the
// machine asks of it (IHTTPCallSessionActions). It starts the call with its first
// SDP offer from its own offer/answer manager, applies the service's answer and
// starts the media, answers the service's offers and offer requests, and keeps
// the call's details up to date from the service's call actions. During the call
// it re-offers for hold, unhold, video changes, refreshes and the media tunnel,
// resends once what the service asked to retry, and reports the service
// unavailable while its connection is lost. It applies the call's video requests
// to its video channels and reports them, and hears the media engine's video
// events (posted to the core thread). Sessions are made only by the session
// manager. Core thread only, but for the media engine's listener operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Observable.h"
#include "base/http/CredentialRequester.h"
#include "base/http/ProxyInfo.h"
#include "platform/pellumar/AudioEngine.h"
#include "platform/pellumar/VideoEngine.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/connection/HTTPConnection.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/session/HTTPCallStateMachine.h"
#include "provider/interface/call/ContentSharing.h"
#include "provider/interface/call/ProviderCall.h"

namespace vantorkit {

class CBackgroundTaskAutoLock;
class CCredentialChallengeRequest;
class CHTTPCallAction_v1;
class CHTTPCallSession;
class CPowerManagement;
class ICredentialProvider;
class CSDPOfferAnswerManager;
class CTimer;
class INetworkConnectivityUtils;
struct CHTTPIdentitySettings;
struct CMediaPreferences;
struct CProviderCallCreationInfo;

namespace media {
class CMediaSession;
class CMediaState;
}  // namespace media

// What a session tells its observers, each with the session.
class IHTTPCallSessionObserver {
public:
    virtual ~IHTTPCallSessionObserver() = default;

    virtual void OnHTTPCallSessionCreated(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    // The service accepted the call and gave it its call id.
    virtual void OnHTTPCallSessionStarted(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPCallSessionEstablished(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPCallSessionEnded(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    // The session asks to be allowed to start.
    virtual void OnHTTPRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    // The session asks to tunnel its media; the observer refuses by setting its check state to 2.
    virtual void OnHTTPRequestToStartTunneling(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPSessionMediaStarted(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPSessionWaitingForMediaResourceAvailablility(const std::shared_ptr<CHTTPCallSession>& session) = 0;
};

class CHTTPCallSession final : public CProviderCall,
                               public IHTTPConnectionObserver,
                               public CObservable<IHTTPCallSessionObserver>,
                               public IHTTPCallListener,
                               public media::IAudioChannelListener,
                               public ICredentialRequester,
                               public IVideoBasedContentSharingDelegate,
                               public media::IVideoChannelSourceChangeListener,
                               public media::IKeyFrameRequestListener,
                               public std::enable_shared_from_this<CHTTPCallSession>,
                               private IHTTPCallSessionActions {
public:
    // The media connectivity (STUN) check: awaited, media tunnelled, finished or not used.
    enum etStunCheckState : std::uint32_t {
        eSTUN_CHECK_AWAITED = 0,
        eSTUN_CHECK_TUNNELLED = 1,
        eSTUN_CHECK_DONE = 2,
    };

    // Leaves Idle at once when it has a connection: for Connected when the connection
    // is up, else for Connecting (an idle connection is asked to connect). The
    // configuration is the identity's and outlives the session.
    CHTTPCallSession(const CHTTPProviderSettings& connectionSetup,
                     std::shared_ptr<INetworkConnectivityUtils> networkConnectivityUtils,
                     std::shared_ptr<CPowerManagement> powerManagement, const CHTTPIdentitySettings* pConfiguration,
                     CHTTPConnection* pConnection, std::shared_ptr<ICoreFacilities> coreFacilities, bool bStartHeld,
                     bool bMediaResourceAvailable, void* pContext, const CProviderCallCreationInfo& info);
    // The offer/answer manager goes first, then the call state, then the rest.
    ~CHTTPCallSession() override;

    // ---- Provider call ----
    // Tells the observers it wants to start (the identity may hold the user's other
    // calls or abort this start), then starts unless aborted.
    void Start() override;
    void End() override;
    // Refused (holding, then hold failure 1) while another operation runs or while an
    // established call still awaits its connectivity check; Unhold the same (unholding).
    void Hold() override;
    void Unhold() override;
    // Not offered by the call service: refused at once, 13.
    void Deny(etCallDenialReason eReason) override;
    // To the DTMF player in order once the media exists; dropped before.
    void SendDigits(const std::vector<etCallDTMFTones>& tones) override;
    // Not offered by the call service: refused at once, 22.
    void UnattendedTransfer(const std::string& sTarget) override;
    void AttendedTransfer(const std::shared_ptr<CProviderCall>& otherCall) override;
    void UnattendedTransferToVoicemail(const std::string& sTarget) override;
    // Before the call has started they answer the details' flags.
    bool IsAudioMuted() override;
    bool MuteAudio(bool bMute) override;
    bool IsSpeakerSilenced() override;
    bool SilenceSpeaker(bool bSilence) override;
    // Before the call has started the count is only kept.
    void ProcessNumberOfVideoParticipantsChange(std::uint32_t unCount) override;
    std::uint32_t GetNumberOfVideoParticipants() const { return m_nNumberOfVideoParticipants; }
    etProviderCallState GetState() const override { return m_pCallState->GetState(); }
    etProviderCallState GetPreviousState() const override { return m_pCallState->GetSavedState(); }
    void SetMediaResourceAvailability(bool bAvailable) override;

    // ---- Video ----
    // Refused (failure 1) while another operation runs or while an established call still
    // awaits its connectivity check; otherwise to the machine.
    void SetVideoMode(etVideoMode eMode) override;
    void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) override;
    void SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference) override;
    void ProcessMidCallVideoResolutionPreference(const media::CVideoResolutionPreference& preference) override;
    // The statistics of the call's media, reported with the asker's context.
    void ReadAudioDetails(void* pContext) override;
    void ReadVideoDetails(void* pContext) override;
    // Whether the CPU-overload control lets video be activated.
    bool IsOverloadVideoActive() const { return m_bOverloadVideoActive; }
    // The media engine's, on any thread: each is posted to the core thread and dropped
    // there once the session has gone.
    void OnVideoChannelSourceChanged(std::uint32_t unChannelId, std::uint32_t unSource) override;
    void OnVideoChannelVideoStoppedRemotely(std::uint32_t unChannelId) override;
    void OnVideoChannelVideoStartedRemotely(std::uint32_t unChannelId) override;
    void OnKeyFrameRequested(std::int32_t nChannelId) override;
    // The local engine asks the far end for a key frame: a key-frame request for the call.
    void ProcessVideoKeyFrameRequestFromLocalMediaEngine(std::int32_t nConnectionId);
    // The provider call's, also as the machine asks them.
    bool IsMultiVideoStreamCall() const override { return CProviderCall::IsMultiVideoStreamCall(); }
    void ProcessMidCallReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) override
    {
        CProviderCall::ProcessMidCallReceiveVideoResolutionPreferences(preferences);
    }

    // Null once the connection has been destroyed while the session observed it. The
    // session manager gives back the session's use of it when the session has ended.
    CHTTPConnection* GetConnection() const { return m_pConnection; }
    // 1 for the first session of the process, then one more for each.
    std::uint32_t GetSessionId() const { return m_nSessionId; }
    // The id of the machine's current state, or -1 during a transition.
    int GetMachineStateId() const { return m_fsm.GetStateId(); }
    std::uint32_t GetStunCheckState() const override { return m_eStunCheckState; }
    void SetStunCheckState(std::uint32_t unState) { m_eStunCheckState = unState; }
    // The user part of the media session's origin: names no real party.
    static constexpr char kMediaIdentity[] = "vantorkit@localhost";
    // The largest SDP text a call takes, in bytes: many times a large video offer with
    // capability negotiation (a few KB), and the size of the largest SIP message common stacks take.
    static constexpr std::size_t kMaxSdpBytes = 64 * 1024;

    // Before the identity holds this call for another: 0 lets a hold stop the media.
    void SetIdentityOption(std::uint32_t unValue) { m_bKeepMediaOnHold = static_cast<std::uint8_t>(unValue); }
    bool KeepsMediaOnHold() const { return m_bKeepMediaOnHold != 0; }
    etCallErrorCode GetFailureReason() const override { return m_Failure.m_eError; }
    CallFailure GetFailure() const override { return m_Failure; }
    // The call's offer/answer manager, from the start of the call on; null before.
    CSDPOfferAnswerManager* GetOfferAnswerManager() const { return m_pMedia.get(); }
    // Writes a media session as SDP text (an answer, or an offer with the connectivity check
    // announced); false when it cannot. CSDP's writer unless replaced.
    using SDPWriter = std::function<bool(media::CMediaSession& session, bool bAnswer, bool bConnectivityCheck,
                                         bool bConference, std::string& sText)>;
    void SetSDPWriter(SDPWriter writer) { m_SDPWriter = std::move(writer); }
    // The call action that carried the last offer of this side; empty before the first.
    const std::shared_ptr<CHTTPCallAction_v1>& GetLastMediaOffer() const { return m_pLastMediaOffer; }

    // Sets the call state; true when that changes the call's capabilities, which the
    // listeners then hear when asked to report.
    bool UpdateCallStateAndCapabilities(etProviderCallState eState, bool bReport);

    // ---- Connection events ----
    void OnConnectionInProgress(CHTTPConnection* pConnection) override;
    void OnConnectionEstablished(CHTTPConnection* pConnection) override;
    void OnConnectionFailed(CHTTPConnection* pConnection, const std::shared_ptr<CHTTPError>& pError) override;
    // Gives up a connectivity check still awaited by an established call, or the
    // tunnelled media, stops the tunnel timers and fails the connection "suspended".
    void OnConnectionSuspended(CHTTPConnection* pConnection) override;
    void OnConnectionResumed(CHTTPConnection* pConnection) override;
    void OnConnectionSuspendFailed(CHTTPConnection* pConnection) override;
    void OnConnectionResumeFailed(CHTTPConnection* pConnection, const std::shared_ptr<CHTTPError>& pError) override;
    void OnConnectionDestroyed(CHTTPConnection* pConnection) override;
    void ReleaseConnection(CHTTPConnection*) override {}

    // ---- The call's events from the service ----
    void OnCallStarted(const std::shared_ptr<CHTTPCall>& pCall) override;
    void OnCallRinging(const std::shared_ptr<CHTTPCallAction>& pData) override;
    void OnCallEstablished(const std::shared_ptr<CHTTPCallAction>& pData) override;
    void OnCallEnded() override;
    void OnCallStartFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>& pAction) override;
    void OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer) override;
    void OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer) override;
    void OnSendMediaOfferSuccessful() override;
    void OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnSendMediaAnswerSuccessful() override;
    void OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnIncomingVideoKeyFrameRequest() override;
    void OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>& pAction) override;

    // The failure code of an error category: 15 for categories without their own.
    static etCallErrorCode FailureReasonOf(std::uint32_t unCategory);
    // The failure of an error of the service or the transport, with its cause.
    static CallFailure FailureOf(const CHTTPError& error);
    // The channel id of a media channel the session sends: "<instance>-<media>-<number>".
    std::string MakeMediaChannelId(const std::string& sMedia, std::uint32_t unNumber) const;
    // The direction code of a call document's media channel for a connection's media state.
    static etHTTPMediaDirection ToChannelDirection(const media::CMediaState& state);

    // ---- The media engine's audio reports, on the core thread (the engine tells the session's
    // relay, which posts each there for the session while it lives) ----
    // The contributing sources of the received audio: the active talkers, to their listeners.
    void OnIncomingCSRCChanged(std::int32_t nChannelId, const std::vector<std::uint32_t>& csrcList,
                               std::uint32_t nSessionId) override;
    // A failure (or a success while tunnelling is enforced, 5000 ms later) asks to tunnel the media.
    void OnStunCheckResponse(std::int32_t nChannelId, std::uint32_t nSessionId,
                             media::CChannel::etStunCheckResponse eResult) override;
    // Confirms the proxy credentials given and stops waiting for a lost tunnel.
    void OnTunnelConnect(std::int32_t nChannelId, std::uint32_t nSessionId) override;
    // A proxy that asks for authentication gets a credential request (retried once);
    // otherwise the call fails unless the tunnel is back within 5000 ms.
    void OnTunnelDisconnect(std::int32_t nChannelId, std::uint32_t nSessionId,
                            media::CChannel::etTunnelDisconnectReason eReason) override;
    // The answer to the tunnel proxy's credential request: the media restarts with it.
    void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>& request,
                               const std::shared_ptr<ICredential>& credential) override;
    // Drops the tunnel proxy's credential request, withdrawn at the provider while pending.
    void ClearProxyCredentialRequest();
    // What the engine is given as the session's audio listener.
    media::IAudioChannelListener* GetAudioChannelRelay();

    // ---- The content-sharing object's delegate (core thread) ----
    void OnBFCPSessionStarted() override;
    void OnBFCPSessionFailed() override;
    // Raises nothing while the call is held.
    void OnBFCPSessionEnded() override;
    // Offers a content channel unless the call has one.
    void OnContentChannelRequested() override;
    // The four queries answer false during a renegotiation of either side.
    bool IsContentChannelAvailable() override;
    void OnContentSharingRequest(std::int32_t nValue) override;
    void OnContentSharingStarted() override;
    bool IsConferenceCall() override { return m_Details.m_bConference; }
    bool IsContentVideoDisabledRemotely() override;
    bool IsBFCPDisabledLocally() override;
    bool IsBFCPDisabledRemotely() override;
    // Disables the channel of the list with the channel's id, for the channel's reason.
    void DisableVideoChannel(const media::CVideoChannel& channel);

    // ---- The media engine's reports, posted to the core thread by the session manager ----
    // The tunnel of a video stream went down; logged only.
    void OnTunnelDisconnect(std::int32_t nChannelId, media::CChannel::etTunnelDisconnectReason eReason);
    void OverloadVideoRestrictionRequested(media::VideoChangeInformation request);
    void OverloadVideoDeactivationRequested(media::VideoChangeInformation request);
    void OverloadVideoRestrictionRemoved(media::VideoChangeInformation request);
    void OverloadVideoActivationAllowed(media::VideoChangeInformation request);
    void OverloadMSSCodecMaximized(media::VideoChangeInformation request);
    // A restriction recorded by OverloadVideoRestrictionRequested; level 0xFFFFFFFF when none.
    const media::VideoChangeInformation& GetOverloadVideoRestriction() const { return m_overloadVideoRestriction; }

private:
    // ---- State-machine guards and actions ----
    void UnexpectedStimulus(const char* sEvent) override;
    void LogState(const char* sState) override;
    bool StartYBQCall() override;
    void ReportCallInitiating() override;
    void ReportCallStarted() override;
    void ReportRemoteAlerting() override;
    void ProcessInitialAnswer() override;
    bool ProcessCallEstablished() override;
    void ReportCallEstablished() override;
    bool EndLocalYBQCall() override;
    void EndRemoteYBQCall() override;
    void OnEntryEstablished() override;
    void StartQueuedOperationAfterAnswer() override;
    void OnEntryFarEndRenegotiating() override;
    void OnEntryEnded() override;
    void ReportInternalOperationStarted() override;
    void ReportInternalOperationCompleted() override;
    void ReportVideoUpdates() override;
    void ReportAudioUpdates() override;
    // A failure of the call's own: no cause from the service.
    void SetFailureReason(etCallErrorCode eReason) override { m_Failure = CallFailure(eReason); }
    etCallErrorCode SetFailureReasonFromError(const CHTTPError& error) override;
    // The call is failed; an answered call is then ended (posted).
    void ReportCallFailure(CallFailure failure) override;
    void ReportStateChanged(etProviderCallState eState) override;
    void ReportHoldFailed(CallFailure failure) override;
    void ReportUnholdFailed(CallFailure failure) override;
    bool IsTransactionInProgress() override;
    std::uint32_t SetMidCallOperation(etProviderCallOperation eOperation) override;
    std::uint32_t GetMidCallOperationResult() const override { return m_eMidCallOperationResult; }
    void SetQueuedOperation(etProviderCallOperation eOperation) override { m_eQueuedOperation = eOperation; }
    void SetRunQueuedOperationOnEntry() override { m_bRunQueuedOperationOnEntry = 1; }
    bool RemoteOfferAccepted() override;
    void ProcessMediaOfferRequest() override;
    std::uint32_t ReanswerAccepted() override;
    void HandleConnectionLost() override;
    bool HandleConnectionRecovered() override;
    std::uint32_t FailMidCallOperation(bool bReport) override;
    std::uint32_t CancelActiveMidCallOperation() override;
    bool StartRetryAfterTimer(std::uint32_t unDelayMs) override;
    bool ResendLastMediaOffer() override;
    void StopRetryAfterTimer() override;
    bool IsStunCheckEnabled() const override;
    void SetStunCheckFailedPriorToEstablished() override;
    std::uint32_t ProcessVideoModeRequest(etVideoMode eMode) override;
    void ProcessSetVideoMode(etVideoMode eMode) override;
    void ReportVideoModeSet(etVideoMode eMode) override;
    void SetQueuedVideoMode(etVideoMode eMode) override { m_eQueuedVideoMode = eMode; }
    void ReportSetVideoModeFailed(CallFailure failure, etVideoMode eMode) override;
    void ProcessReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) override;
    void ReportReceiveVideoResolutionPreferencesSet(const VideoResolutionPreferences& preferences) override;
    bool IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(
        const VideoResolutionPreferences& preferences) override;
    void ReportSetReceiveVideoResolutionPreferencesFailed(etCallErrorCode eCode,
                                                          const VideoResolutionPreferences& preferences,
                                                          bool bRestore) override;
    void ProcessVideoResolutionPreference(const media::CVideoResolutionPreference& preference) override;
    void ReportVideoResolutionPreferenceSet(const media::CVideoResolutionPreference& preference) override;
    bool IsReOfferRequiredForSetVideoResolutionPreferenceRequest(
        const media::CVideoResolutionPreference& preference) override;
    void ReportSetVideoResolutionPreferenceFailed(etCallErrorCode eCode,
                                                  const media::CVideoResolutionPreference& preference,
                                                  bool bRestore) override;

    // ---- Offers and answers ----
    // The manager's pending offer for the request type, null when none was built.
    media::CMediaSession* CreateOffer(std::int32_t nRequestType);
    // The channels an offer or answer is built with; offered held when the call is held or holds.
    CMediaPreferences OfferPreferences() const;
    bool ShouldOfferHeldMedia() const;
    // The session as SDP text; empty when it cannot be written.
    std::string FormatSDP(media::CMediaSession& session, bool bAnswer, bool bConnectivityCheck) const;
    // The offer or the answer with its channels; empty on failure. An offer is kept as the last.
    std::shared_ptr<CHTTPCallAction_v1> BuildSDPOfferCallAction(etCallAction eAction, std::int32_t nRequestType);
    std::shared_ptr<CHTTPCallAction_v1> BuildSDPAnswerCallAction(etCallAction eAction, media::CMediaSession* pAnswer);
    // The session's SDP with its channels; empty without a session or a text.
    std::shared_ptr<CHTTPCallAction_v1> BuildSDPCallAction(etCallAction eAction, media::CMediaSession* pSession,
                                                           etHTTPSdpType eType, const char* sOperation) const;
    // The refused initial answer fails the call and ends it at the service.
    void FailRefusedInitialAnswer();
    // The participant and conference data of a received call action, with the changes reported.
    void UpdateCallDetails(const std::shared_ptr<CHTTPCallAction>& pAction);
    void SetWaitingForMediaResourceAvailability(bool bWait) override;
    // The channel list to the listeners unless it equals the one reported last.
    void SendVideoChannelsUpdated();
    // A channel for the mode: the first disabled one reused, else a new one of the engine.
    media::CVideoChannel CreateVideoChannel(etVideoMode eMode);
    // Merges the negotiated video channels into the call's.
    void UpdateNegotiatedVideoInfo(bool bReportUpdates);
    // The call's channel of the id disabled for the reason.
    void DisableVideoChannel(std::int32_t nChannelId, std::int32_t nReason);
    // A copy of the channels with the overload status set (presentation channels keep
    // theirs unless told), to the listeners.
    void ReportOverloadStatus(std::int32_t nStatus, bool bPresentationToo);
    // The entry of a restriction or its removal: false when it is for another session or
    // the scalable-video capabilities are unchanged, else the Refresh event fired.
    bool RefreshForOverload(const char* sOperation, const media::VideoChangeInformation& request);
    // Runs the operation on the core thread with the session, unless it has gone by then.
    void PostToSession(std::function<void(CHTTPCallSession&)> operation);
    void ProcessVideoChannelSourceChanged(std::uint32_t unChannelId, std::uint32_t unSource);
    void ProcessRemoteVideoChanged(std::uint32_t unChannelId, bool bStarted);
    // Another mid-call operation runs, or the established call still awaits its connectivity check.
    bool IsAnotherOperationInProgress() const;
    // Releases the call's media session in the engine and ends it for good; keeps the
    // application running until the end is reported.
    void EndMedia();
    // Without an offer/answer manager: the video channels of the call deleted in the engine.
    void DeleteVideoChannels();
    // The action of the last call action received, or UNKNOWN_ACTION without one.
    etCallAction IncomingAction() const;
    // Its "sdp", empty without one or (logged) above kMaxSdpBytes.
    std::string IncomingSdp() const;

    // ---- Mid-call operations ----
    enum etReOfferSent { eREOFFER_SENT, eREOFFER_NOT_BUILT, eREOFFER_NOT_SENT };
    // Builds the re-offer (kept as the last offer) and hands it to the connection; logs the
    // text when the connection refuses it.
    etReOfferSent SendReOffer(etCallAction eAction, std::int32_t nRequestType, const char* sTransmitFailure);
    // The request type on a multi-stream call, 0 on any other.
    std::int32_t MultiStreamRequestType(std::int32_t nRequestType) const;
    // Each an etMidCallOperationResult.
    std::uint32_t StartHoldOperation();
    std::uint32_t StartUnholdOperation();
    std::uint32_t StartVideoOperation(etProviderCallOperation eOperation);
    std::uint32_t StartRefreshOperation(etProviderCallOperation eOperation);
    std::uint32_t StartTunnelOperation();
    // The failure report of a video operation, with the code.
    void ReportVideoOperationFailed(etProviderCallOperation eOperation, etCallErrorCode eCode);
    // Starts (or restarts) the media, or waits for resources; false, with failure reason 24,
    // when it did not start.
    bool StartMediaAfterAnswer(const char* sOperationName, bool bRestart);
    // The outcome of a failed hold; media the hold halted is started again.
    std::uint32_t RecoverFromFailedHold();
    // The media tunnel's proxy written into the answered session: at the tunnel's start, or
    // after a refresh found the connection on another proxy.
    void RefreshTunnelProxy(media::CMediaSession& session, bool bInitial);
    void ReportServiceUnavailable();
    void ReportServiceAvailable();

    // The entry of Established fires StunCheckFailed for a check that failed before.
    void TriggerPendingStunCheckFailure();
    // ---- Connectivity check and media tunnel ----
    void OnEnforceMediaTunnelingTimeout();
    void OnTunnelDisconnectTimeout();
    // Tells the observers the call asks to tunnel its media, then fires StunCheckFailed.
    void RequestTunneling();
    // A one-shot timer of 5000 ms calling the operation; false (logged) when one already runs.
    bool StartTunnelTimer(std::unique_ptr<CTimer>& pTimer, const char* sName, void (CHTTPCallSession::*onExpiry)(),
                          const char* sOperation, const char* sRunning);
    // The proxy of the tunnel asks for credentials: true when a request went to the provider.
    bool RequestProxyCredentials();
    bool IsConnectionSuspended() const;
    // Registers the relay as the engine's audio listener of the call.
    void UpdateEngineSession();
    // ---- Content sharing ----
    bool IsBFCPEnabled() const;
    // A web-collaboration URL came with the call and the configuration lets it replace BFCP.
    bool IsWebCollaborationSignalled() const;
    // The configuration's video engine; a missing one is a broken invariant (fatal).
    media::IVideoEngine* RequireVideoEngine() const;
    // The first step of every offer: BFCP and content channels while a main video channel is active.
    void ManageContentSharingInOffer();
    void ManageBFCPChannelInOffer();
    void ManageContentChannelInOffer();
    void AddBFCPChannel();
    void AddContentVideoChannel();
    void NegotiateContentVideoChannel();
    bool HasBFCPChannels() const;
    // Empties the BFCP channels, stopping content sharing unless the call is holding.
    void RemoveBFCPChannel();
    bool HasContentVideoChannel() const;
    bool HasActiveMainVideoChannel() const;
    media::CVideoConnection* GetContentVideoConnection() const;
    // At each entry of Established: the sink and BFCP polling to the content-sharing object.
    void ManageBFCPNegotiation();
    bool BothPartiesSupportBFCP() const;
    bool IsMainVideoConnectionActive() const;
    bool ShouldStartBFCPConnectionPolling() const;
    void SetContentChannelVideoSink(std::int32_t nChannelId);
    void StartBFCPConnectionPolling();
    // Renegotiating or Far-end Renegotiating.
    bool IsRenegotiating() const;
    // "Call[<session>]: CHTTPCallSession::<operation>(): "
    std::string Prefix(const char* sOperation) const;
    template <class Notify>
    void NotifyObservers(Notify&& notify);
    template <class Notify>
    void NotifyCallListeners(Notify&& notify);
    // Stops and deletes the timer when there is one; logs the text when it ran.
    void StopTimer(std::unique_ptr<CTimer>& pTimer, const char* sOperation, const char* sText);
    void ReportCallEnded();
    // Hold and Unhold: the event, or holding (unholding) then failure 1 while another
    // operation runs or an established call still awaits its connectivity check.
    void HoldOrUnhold(bool bHold);

    CHTTPCallSessionContext m_fsm;
    bool m_bEndedRemotely = false;
    // The connection was let go of by this side while the call was on it.
    bool m_bConnectionLetGo = false;
    CallFailure m_Failure{eCALL_ERROR_OPERATION_FAILED};
    CHTTPConnection* m_pConnection;
    // From construction until the session has ended or the connection is destroyed.
    bool m_bObservingConnection = false;
    std::unique_ptr<CSDPOfferAnswerManager> m_pMedia;
    SDPWriter m_SDPWriter;
    std::shared_ptr<CHTTPCallAction_v1> m_pLastMediaOffer;
    // The last call action received: ringing, established, a media offer, answer or offer request.
    std::shared_ptr<CHTTPCallAction> m_pIncomingCallAction;
    // Whether the last start or restart of the media through m_pMedia succeeded.
    std::uint8_t m_bMediaStarted = 0;
    const CHTTPProviderSettings m_connectionSetup;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivityUtils;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    const CHTTPIdentitySettings* m_pConfiguration;
    const std::uint32_t m_nSessionId;
    std::uint8_t m_bKeepMediaOnHold = 1;
    std::uint8_t m_nRetryAfterCount = 0;
    std::uint32_t m_eMidCallOutcome = eMID_CALL_OUTCOME_FAILED;
    std::uint32_t m_eMidCallOperationResult = eMID_CALL_OPERATION_FAILED;
    std::unique_ptr<CProviderCallState> m_pCallState;
    std::uint32_t m_eStunCheckState;
    std::string m_sLocalIPAddress;
    // The web-collaboration URL and the global session id of the call's details.
    std::string m_sZWBUrl;
    std::string m_sGlobalSessionId;
    std::uint8_t m_bRemotePartyChanged = 0;
    std::uint8_t m_bConferenceChanged = 0;
    std::uint8_t m_bWebCollaborationUrlChanged = 0;
    // The state whose entry ran last, as UnexpectedStimulus names it.
    std::string m_sState;
    std::uint8_t m_bStunCheckFailedPriorToEstablished = 0;
    std::unique_ptr<CTimer> m_pTunnelDisconnectTimer;
    std::unique_ptr<CTimer> m_pRetryAfterTimer;
    std::unique_ptr<CTimer> m_pEnforceMediaTunnelingTimer;
    // The media tunnel's proxy and the accepted media session its credentials go into.
    CProxyInfo m_tunnelProxyInfo;
    media::CMediaSession* m_pTunnelMediaSession = nullptr;
    std::shared_ptr<ICredentialProvider> m_pProxyCredentialProvider;
    std::shared_ptr<CCredentialChallengeRequest> m_pProxyChallengeRequest;
    bool m_bCredentialRequestPending = false;
    // Given to the engine: posts its reports to the core thread while the session lives.
    std::unique_ptr<media::IAudioChannelListener> m_pAudioChannelRelay;
    bool m_bAudioChannelRelayRegistered = false;
    std::uint8_t m_bRunQueuedOperationOnEntry = 0;
    // A refresh answer restarts the media instead of starting it.
    std::uint8_t m_bMediaRestartRequired = 0;
    std::shared_ptr<CBackgroundTaskAutoLock> m_pCallEndedBackgroundTask;
    std::uint32_t m_nNumberOfVideoParticipants = 0;
    // None in this system: no factory makes one.
    std::shared_ptr<IProviderContentSharing> m_pContentSharing;
    bool m_bContentChannelRequested = false;
    // The channel list last told to the listeners.
    VideoChannels m_reportedVideoChannels;
    media::VideoChangeInformation m_overloadVideoRestriction{0xFFFFFFFFu, -1, 0, 0xFFFFFFFFu};
    bool m_bOverloadVideoActive = true;
};

template <class Notify>
void CHTTPCallSession::NotifyObservers(Notify&& notify)
{
    const std::shared_ptr<CHTTPCallSession> self = weak_from_this().lock();
    NotifyRegisteredObservers([&](IHTTPCallSessionObserver& observer) { notify(observer, self); });
}

template <class Notify>
void CHTTPCallSession::NotifyCallListeners(Notify&& notify)
{
    const ProviderCallPtr self = weak_from_this().lock();
    NotifyListeners([&](IProviderCallListener& listener) { notify(listener, self); });
}

}  // namespace vantorkit
