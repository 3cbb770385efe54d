// One call's negotiator between the media framework's sessions and its SDP
// exchanges: the active session holds what was exchanged and what the engine
// runs, the pending session the local offer being negotiated. It builds offers
// and answers with its audio, video, BFCP, SRTP and tunnel handlers, merges
// received SDP after checking it against the media security policy, sequences
// the exchanges with its state machine, and starts, modifies and ends the
// engine's media session. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pellumar/AudioEngine.h"
#include "platform/pellumar/MediaDetails.h"
#include "platform/pellumar/MediaSession.h"
#include "platform/pellumar/VideoEngine.h"
#include "provider/sdp/SDPBFCPHandler.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"
#include "provider/sdp/SDPStateMachine.h"

namespace vantorkit {

// Forward declarations are enough here because these types appear only behind pointers, references
// or smart pointers. Code that deletes or dereferences one needs its full header.
class CBandwidthReceiveManagerVTK;
class CBandwidthSendManagerTimerProxy;
class CBandwidthSendManagerVTK;
class CDTMFPlayer;
class CMediaTunnelHandler;
class CSDPAudioHandler;
class CSDPMessage;
class CSDPOtherMediaHandler;
class CSDPSRTPHandler;
class CSDPVideoHandler;
class CSelfSignedCertificateManager;
class ICoreFacilities;
class INetworkConnectivityUtils;

namespace media {
class IMediaEngine;
}

// Start-up settings for one manager, passed by const reference to its constructor. Every number,
// flag and pointer has a default, so a default-built object has no indeterminate values, but its
// engine pointer is then null.
struct COfferAnswerConfiguration {
    std::string m_sIdentity;
    std::string m_sLocalAddress;
    std::string m_sAlternateLocalAddress;
    std::int32_t m_nCallId = 0;
    bool m_bSelectCodecBasedOnCallerPreferences = false;
    std::vector<std::int32_t> m_EnabledCryptoSuites;
    bool m_bSRTCPEnabled = true;
    // Held as a plain integer, so the compiler does not check that a value belongs to the
    // enumeration.
    std::int32_t m_nMediaEncryptionPolicy = 0;  // etMediaEncryptionPolicy
    bool m_bVideoEnabled = false;
    // A limit of 1.5 Mbit/s is written as 1500, not 1500000.
    std::uint32_t m_unVideoAnyNetworkBandwidthLimit = 0;  // kbit/s
    std::uint32_t m_unVideoCellularBandwidthLimit = 0;
    std::uint32_t m_unVideoResolutionLevel = 0;
    std::int32_t m_nMediaAddressMode = 0;
    // Not owned: the struct has no destructor, and copying the configuration copies just the
    // address.
    media::IMediaEngine* m_pMediaEngine = nullptr;
};

class CSDPOfferAnswerManager : public ISDPOfferAnswerActions {
public:
    // The last three shared pointers arrive by value, so they can be moved into the members that
    // share ownership. No member has the type of coreFacilities, so this object does not itself
    // hold on to it. Members declared without an initializer, such as m_pMediaEngine, m_nCallId,
    // m_bVideoEnabled and m_nMediaEncryptionPolicy, have to be set in the constructor.
    CSDPOfferAnswerManager(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                           const COfferAnswerConfiguration& configuration,
                           std::shared_ptr<INetworkConnectivityUtils> networkConnectivityMonitor,
                           std::shared_ptr<CBandwidthSendManagerVTK> sendManager,
                           std::shared_ptr<CBandwidthReceiveManagerVTK> receiveManager,
                           const CSDPBFCPConfiguration& bfcpConfiguration);
    // Defined out of line because the unique_ptr members point to types that are only
    // forward-declared here, and deleting them needs the complete types. Defaulting it in this
    // header would fail to compile wherever those types are incomplete.
    ~CSDPOfferAnswerManager() override;
    // With copying deleted and no move operations declared, the object stays at one address.
    // Session pointers and references handed to callers therefore stay valid for as long as the
    // manager lives.
    CSDPOfferAnswerManager(const CSDPOfferAnswerManager&) = delete;
    CSDPOfferAnswerManager& operator=(const CSDPOfferAnswerManager&) = delete;

    // Negotiation. The sessions returned are the manager's; null when nothing can be sent.
    media::CMediaSession* ConstructOffer(const CMediaPreferences& preferences);
    media::CMediaSession* ConstructMultiVideoStreamOffer(std::int32_t offerType, const CMediaPreferences& preferences);
    // The message is a pointer here and can be null, while SetRemoteMediaCapabilities takes a
    // reference, so a null check has to come before the message is dereferenced for it.
    media::CMediaSession* ProcessOffer(const CSDPMessage* message, bool updateVideoChannels);
    media::CMediaSession* CreateAnswer(bool initialOffer, const CMediaPreferences& preferences);
    media::CMediaSession* AcceptAnswer(const CSDPMessage* message);
    bool AcceptProgressAnswer(const CSDPMessage* message);
    // Answers from m_bFinalSdpAvailable alone. As an override of the actions interface it is also
    // open to the state machine, so changing that flag changes what the machine sees.
    bool IsReOfferPending() const override { return m_bFinalSdpAvailable; }

    // Media control.
    bool Start();
    bool Restart();
    bool End(bool keepReservation);
    bool IsAudioMuted() const { return m_bAudioMuted; }
    bool MuteAudio(bool mute);
    bool IsSpeakerSilenced();
    bool SilenceSpeaker(bool silence);
    bool SendVideoKeyFrame();
    bool SetNumberOfVideoParticipants(std::uint32_t participants);
    CDTMFPlayer& GetDTMFPlayer();
    void GetAudioDetails(media::CAudioDetails& details);
    // Returned by value: the caller owns the list, and later changes to the video channels do not
    // show up in it.
    std::vector<media::CVideoDetails> GetVideoDetails();
    void HandleContentSharingRequest(media::CVideoDetails& details);
    void RestoreVideoChannels(const std::vector<media::CVideoChannel>& channels);
    // Reads the started flag without asking the engine, so it is only as current as the last
    // change to m_bMediaStarted.
    bool GetMidCallState() const { return m_bMediaStarted; }
    bool UpdateLocalAddress(const media::CTransportAddress& address, const std::string& identity);
    // The listener of the call's audio reports in the engine, until EngineSessionRelease.
    std::int32_t EngineSessionUpdate(std::int32_t callId, media::IAudioChannelListener* listener);
    // The listener given to EngineSessionUpdate is a raw pointer that keeps nothing alive. Its
    // owner must make this call before destroying it, or the engine could report to a dead object.
    std::int32_t EngineSessionRelease(std::int32_t callId);
    // Taken as a weak pointer, so registering does not prolong the listener's life; the caller
    // must hold its own shared pointer for as long as it wants notifications.
    void RegisterVideoSourceChangeListener(const std::weak_ptr<media::IVideoChannelSourceChangeListener>& listener);
    void RegisterKeyFrameRequestListener(const std::weak_ptr<media::IKeyFrameRequestListener>& listener);
    void UnregisterKeyFrameRequestListener();
    void DeleteVideoChannels();
    void SetReceiveVideoResolutionPreferences(const std::vector<std::int32_t>& preferences);
    void SetVideoResolutionPreference(std::uint32_t preference);
    void SetVideoHandlerMode(bool multipleVideoStreamAnswer);
    void MakeMediaTunneled(std::shared_ptr<CSelfSignedCertificateManager> certificateManager,
                           bool disablePresentation);
    void ResetMediaTunnel();
    bool GetVideoRestrictionState();
    void SetLocalMultipleVideoStreamSupportVersion(std::int32_t version);

    // Gives the session itself, not a copy. A change made through the reference is seen by the
    // manager's next step, and a caller that needs a snapshot has to copy it.
    media::CMediaSession& GetActiveSession() { return m_ActiveSession; }
    media::CMediaSession& GetPendingSession() { return m_PendingSession; }
    // Const, so callers can inspect the state but not drive transitions through it. The pointer is
    // dereferenced unchecked, so m_pContext must be set whenever this can be called.
    const CSDPOfferAnswerManagerContext& GetStateMachine() const { return *m_pContext; }
    bool IsMediaTunneled() const { return m_bMediaTunneled; }
    // The last remote SDP applied changed the media.
    bool IsNewSdp() const { return m_bNewSdp; }
    bool IsEarlyMediaPlaying() const { return m_bEarlyMediaPlaying; }
    // Refers to the member, so the text can change under a caller that keeps the reference across
    // a later exchange.
    const std::string& GetRemoteMediaDialogTag() const { return m_sRemoteMediaDialogTag; }
    CSDPVideoHandler& GetVideoHandler() { return *m_pVideoHandler; }

    // The state machine's guards and actions.
    void ClearOfferAnswer() override;
    // This and the guards below give two separate outcomes, the return value and the result
    // parameter. An implementation has to settle both on each path, since a caller may read result
    // whatever is returned.
    bool IsInitialOfferAvailable(const CMediaPreferences& preferences, bool& result) override;
    bool IsReOfferGenerated(const CMediaPreferences& preferences, bool& result) override;
    bool IsMultiVideoStreamReOfferGenerated(std::int32_t offerType, const CMediaPreferences& preferences,
                                            bool& result) override;
    bool AcceptOfferedSdp(const CMediaPreferences& preferences, bool initial, const CSDPMessage* message,
                          bool& result) override;
    bool IsOfferValid(const CSDPMessage* message, bool& result) override;
    bool AnswerSdpAccepted(const CSDPMessage* message, bool& result) override;
    bool ReAnswerSdpAccepted(const CSDPMessage* message, bool& result) override;
    bool ProgressAnswerActivatesMedia(const CSDPMessage* message, bool& result) override;

    // Whether an offer can be answered under the media security policy.
    bool ValidateIncomingOfferBasedOnLocalMediaSecurity(const media::CMediaSession& received) const;
    // The peer's OPUS format merged with this side's.
    void NegotiateOpusFormat(media::CMediaSession& received);

private:
    std::uint8_t SetMediaPreferences(const CMediaPreferences& preferences);
    // Three adjacent flags convert silently, so swapped arguments still compile. On the version:
    // offer/answer rules require a changed description to carry a number one higher than the last,
    // as from 3 to 4, while an unchanged one keeps its number.
    bool SetLocalCapabilities(bool useActiveSession, bool delayVideo, bool increaseVersion);
    void CopyLocalMediaInformation(media::CMediaSession& source, media::CMediaSession& target, bool offer);
    bool SetRemoteMediaCapabilities(const CSDPMessage& message, bool isOffer, bool updateVideoChannels);
    void KeepOneOfferedAudioLine(media::CMediaSession& received);
    void MergeAddressGroups(const media::CMediaSession& received);
    bool AcceptReceivedAnswer(const CSDPMessage* message, bool& result, const char* operation);
    bool Create(bool usePending);
    bool IsAudioChannelCreatedSuccessfully(const media::CMediaSession& session);
    std::int32_t CreateAddedVideo(media::CMediaSession& session);
    void ConfigureBandwidthSendManagerTimer();
    bool IsSendingMainVideo();
    void StopMediaForEnd();
    media::IAudioEngine* AudioInterface() const;
    // Can be null when the engine has no video side, the case in which ForEachMainVideoChannel
    // does nothing; test the result before use.
    media::IVideoEngine* VideoInterface() const;
    // Each main video connection of the active session with the engine's video side; nothing without one.
    void ForEachMainVideoChannel(const char* operation,
                                 const std::function<void(media::IVideoEngine&, const media::CVideoConnection&)>& apply);
    std::uint32_t ActiveTalkerValue() const;
    std::string StateDump() const;

    // A raw pointer, unlike the handlers below, so its lifetime is not tied to this object and the
    // engine must outlive every use made of it here.
    media::IMediaEngine* m_pMediaEngine;
    CSDPMediaAddressGroupHandler m_AddressGroupHandler;
    // Members are built in declaration order and destroyed in reverse, so this context is built
    // before, and destroyed after, the sessions and handlers below. It must not call back into the
    // actions while those do not exist.
    std::unique_ptr<CSDPOfferAnswerManagerContext> m_pContext;
    // Both sessions are held by value. Turning pending content into active content means copying
    // or moving it between them; a pointer to the pending session goes on pointing at the pending
    // one.
    media::CMediaSession m_ActiveSession;
    media::CMediaSession m_PendingSession;
    std::string m_sLocalAddress;
    std::string m_sIdentity;
    bool m_bMediaStarted = false;
    std::int32_t m_nCallId;
    bool m_bNewSdp = false;
    std::string m_sRemoteMediaDialogTag;
    bool m_bEarlyMediaPlaying = false;
    bool m_bSelectCodecBasedOnCallerPreferences;
    bool m_bAudioMuted = false;
    bool m_bSpeakerSilenced = false;
    bool m_bVideoEnabled;
    bool m_bMultipleVideoStreamAnswer = false;
    std::unique_ptr<CSDPAudioHandler> m_pAudioHandler;
    // GetVideoHandler dereferences this unchecked, so it must stay set for as long as callers can
    // reach that method.
    std::unique_ptr<CSDPVideoHandler> m_pVideoHandler;
    std::unique_ptr<CSDPBFCPHandler> m_pBFCPHandler;
    std::unique_ptr<CSDPOtherMediaHandler> m_pOtherMediaHandler;
    std::unique_ptr<CSDPSRTPHandler> m_pSRTPHandler;
    std::unique_ptr<CMediaTunnelHandler> m_pTunnelHandler;
    bool m_bFinalSdpAvailable = false;
    // Shared with whoever supplied it, so it can live on after this manager is destroyed.
    std::shared_ptr<CBandwidthSendManagerVTK> m_pSendManager;
    std::shared_ptr<CBandwidthSendManagerTimerProxy> m_pTimerProxy;
    std::shared_ptr<CBandwidthReceiveManagerVTK> m_pReceiveManager;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivityMonitor;
    // Lock it and test the result before each use, since the listener may have gone. Both listener
    // slots hold a single entry, not a list.
    std::weak_ptr<media::IVideoChannelSourceChangeListener> m_pVideoSourceChangeListener;
    std::weak_ptr<media::IKeyFrameRequestListener> m_pKeyFrameRequestListener;
    bool m_bMediaTunneled = false;
    std::int32_t m_nMediaEncryptionPolicy;
    std::vector<std::int32_t> m_EnabledCryptoSuites;
    // Signed so that the starting value of -1 stays distinct from version 0.
    std::int32_t m_nLocalMSSVersion = -1;
};

}  // namespace vantorkit
