// A deterministic media engine: it reserves real UDP ports on the loopback
// address for a session's audio and video, records every operation it is
// asked for, and answers from tables a caller may change. It carries no media.
//
// Created sessions are known by their engine id (the session's GetEngineId).
// Operations may come from any thread; the record and the tables are guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/pellumar/AudioEngine.h"
#include "platform/pellumar/MediaEngine.h"
#include "platform/pellumar/VideoEngine.h"

namespace vantorkit::media {

// What the engine's encoder sends at a bandwidth tier: the picture, the rate and
// the H.264 parameters its encoder writes for them (profile-level-id and the
// base64 SPS and PPS).
struct CLoopbackVideoTier {
    std::uint32_t m_unWidth;
    std::uint32_t m_unHeight;
    std::uint32_t m_unFramesPerSecond;
    std::uint32_t m_unKbps;
    std::uint32_t m_unProfileLevelId;
    const char* m_sSpropParameterSets;
};

class CLoopbackMediaEngine : public IMediaEngine, public IAudioEngine, public IVideoEngine {
public:
    // Main video of tiers 1 to 7, then presentation video; null for another index.
    static const CLoopbackVideoTier* GetVideoTier(std::int32_t tier);
    static const CLoopbackVideoTier& GetPresentationVideoTier();

    // A new engine holding one reference for the caller.
    static CLoopbackMediaEngine* Create();

    // The audio formats offered on every audio line: OPUS (116, full band), G.722, PCMU,
    // PCMA, G.729 and telephone-event (101).
    static CMediaCapabilities DefaultAudioCapabilities();

    // IMediaEngine
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    void SetMediaEngineListener(IMediaEngineListener* listener) override;
    void ProcessPendingCallbacks() override {}
    bool CreateSession(CMediaSession& session) override;
    std::int32_t AddVideo(CMediaSession& session) override;
    bool ModifySession(CMediaSession& session) override;
    bool StartSession(CMediaSession& session) override;
    bool EndSession(CMediaSession& session, bool keepReservation) override;
    IAudioEngine* GetAudioInterface() override { return m_bHasAudio ? this : nullptr; }
    IVideoEngine* GetVideoInterface() override { return m_bHasVideo ? this : nullptr; }

    // IAudioEngine
    CMediaCapabilities GetAudioCapabilities(std::int32_t mediaDescriptionIndex) override;
    std::uint32_t GetDTMFPayloadType() override;
    bool SendDTMF(std::uint32_t toneCode, const CMediaSession& session) override;
    std::int32_t Mute(const CMediaSession& session, bool mute) override;
    bool SilenceSpeaker(const CMediaSession& session, bool silence) override;
    bool IsSpeakerSilenced(const CMediaSession& session) override;
    bool GetStatistics(std::int32_t engineSessionId, CMediaStatistics& statistics) override;
    std::uint32_t GetActiveTalkerValue() override;
    std::int32_t SessionUpdate(std::int32_t callId, IAudioChannelListener* listener) override;
    std::int32_t SessionRelease(std::int32_t callId) override;

    // IVideoEngine
    CMediaCapabilities GetMainVideoCapabilities(std::int32_t tier) override;
    CMediaCapabilities GetPresentationVideoCapabilities() override;
    bool GetSVCTransmitCapability(bool cellular, CH264SVCFormat& format) override;
    std::vector<CMSSReceiveVideoCapability> GetMSSReceiveVideoCapabilities(bool cellular) override;
    std::uint32_t GetTotalVideoBandwidth(bool cellular) override { return cellular ? 1500000 : 4000000; }
    std::int32_t GetLocalMultipleVideoStreamSupportVersion() override { return 1; }
    std::int32_t CreateVideoChannel() override;
    bool ConfigureVideoChannel(std::int32_t channelId,
                               const std::weak_ptr<IKeyFrameRequestListener>& keyFrameListener) override;
    bool DeleteVideoChannel(std::int32_t channelId) override;
    IVideoSink* GetVideoSink(std::int32_t channelId) override;
    bool SendKeyFrame(const CMediaSession& session) override;
    bool GetVideoStatistics(const CMediaSession& session, std::int32_t channelId, CVideoDetails& details) override;
    bool UpdateConnection(const CMediaSession& session, const CVideoConnection& connection) override;
    bool GetRecommendation(std::int32_t resolution, std::uint32_t& profileLevelId,
                           std::uint32_t& bitsPerSecond) override;
    void RegisterVideoSourceChangeListener(std::int32_t channelId,
                                           const std::weak_ptr<IVideoChannelSourceChangeListener>& listener) override;
    void RegisterKeyFrameRequestListener(std::int32_t channelId,
                                         const std::weak_ptr<IKeyFrameRequestListener>& listener) override;
    void UnregisterKeyFrameRequestListener(std::int32_t channelId) override;
    void AddCPUAdaptiveVideoControllerDelegate(ICPUAdaptiveVideoControllerDelegate* delegate) override;
    void RemoveCPUAdaptiveVideoControllerDelegate(ICPUAdaptiveVideoControllerDelegate* delegate) override;
    void SetVideoChannelListener(IVideoChannelListener* listener) override;

    // What the CPU-overload control can ask; ReportOverload tells every delegate, on the
    // calling thread, as the engine's own threads would.
    enum etOverloadRequest : std::int32_t {
        eOVERLOAD_VIDEO_RESTRICTION_REQUESTED,
        eOVERLOAD_VIDEO_DEACTIVATION_REQUESTED,
        eOVERLOAD_VIDEO_RESTRICTION_REMOVED,
        eOVERLOAD_VIDEO_ACTIVATION_ALLOWED,
        eOVERLOAD_MSS_CODEC_MAXIMIZED,
    };
    void ReportOverload(etOverloadRequest request, const VideoChangeInformation& information);
    // Tells the video channel listener, on the calling thread, that a video stream's tunnel went down.
    void ReportTunnelDisconnect(std::int32_t channelId, CChannel::etTunnelDisconnectReason reason);
    // The far end's video events and key-frame requests of a channel, told on the calling
    // thread to the listener registered for the channel; false when there is none (or it has gone).
    bool ReportVideoSourceChanged(std::int32_t channelId, std::uint32_t contributingSource);
    bool ReportVideoStoppedRemotely(std::int32_t channelId);
    bool ReportVideoStartedRemotely(std::int32_t channelId);
    bool ReportKeyFrameRequest(std::int32_t channelId);
    // The audio reports, as the engine's own threads would make them: each goes, on the
    // calling thread, to every listener given with SessionUpdate and not released (the
    // engine does not sort them by session: a listener checks the session id).
    void ReportStunCheckResponse(std::uint32_t sessionId, CChannel::etStunCheckResponse result);
    void ReportTunnelConnect(std::uint32_t sessionId);
    void ReportAudioTunnelDisconnect(std::int32_t channelId, std::uint32_t sessionId,
                                     CChannel::etTunnelDisconnectReason reason);
    void ReportIncomingCSRC(std::uint32_t sessionId, const std::vector<std::uint32_t>& contributingSources);
    // Whether a listener is registered for the call.
    bool HasAudioChannelListener(std::int32_t callId) const;
    std::size_t GetCPUAdaptiveVideoControllerDelegateCount() const;
    bool HasVideoChannelListener() const;

    // Main video formats every tier answers from now on; empty capabilities restore the tiers.
    void SetMainVideoCapabilities(const CMediaCapabilities& capabilities);
    // Replaces the receive capabilities the engine answers (cellular or not).
    void SetMSSReceiveVideoCapabilities(bool cellular, const std::vector<CMSSReceiveVideoCapability>& capabilities);
    // The channels created and not deleted.
    std::vector<std::int32_t> GetVideoChannels() const;

    // What the engine was asked, one line per operation ("CreateSession 7", "SendDTMF 17", ...).
    std::vector<std::string> GetRecord() const;
    void ClearRecord();
    // Operations (by the name in the record) that answer failure from now on.
    void FailOperation(const std::string& name, bool fail = true);
    void SetAudioCapabilities(const CMediaCapabilities& capabilities);
    void SetDTMFPayloadType(std::uint32_t payloadType);
    void SetActiveTalkerValue(std::uint32_t value);
    void SetHasAudio(bool on) { m_bHasAudio = on; }
    void SetHasVideo(bool on) { m_bHasVideo = on; }
    // The UDP ports reserved for the engine session, and whether it runs.
    std::vector<std::uint16_t> GetReservedPorts(std::int32_t engineSessionId) const;
    bool IsStarted(std::int32_t engineSessionId) const;
    bool IsMuted(std::int32_t engineSessionId) const;

private:
    struct CEngineSession {
        std::vector<int> m_Sockets;
        std::vector<std::uint16_t> m_Ports;
        bool m_bStarted = false;
        bool m_bMuted = false;
        bool m_bSpeakerSilenced = false;
        CMediaStatistics m_Statistics;
    };

    CLoopbackMediaEngine();
    ~CLoopbackMediaEngine() override;

    void Record(const std::string& line);
    bool Fails(const std::string& name) const;
    // Binds a UDP socket on the loopback address of the family; its port, or 0.
    std::uint16_t ReservePort(CEngineSession& session, bool ipv6);
    // Reserves ports for the groups of the connections of the types that have none yet.
    bool ReservePorts(CMediaSession& session, CEngineSession& held, bool video);
    static void CloseSockets(CEngineSession& session);
    // What the engine learns of a connection while it runs it.
    static void FillNegotiatedInformation(CMediaSession& session);

    std::atomic<std::uint32_t> m_unReferences{1};
    std::atomic<IMediaEngineListener*> m_pListener{nullptr};
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Record;
    std::set<std::string> m_Failures;
    CMediaCapabilities m_AudioCapabilities;
    std::uint32_t m_unDTMFPayloadType = 101;
    std::uint32_t m_unActiveTalkerValue = 1;
    std::map<std::int32_t, CEngineSession> m_Sessions;
    std::vector<CMSSReceiveVideoCapability> m_ReceiveCapabilities[2];
    CMediaCapabilities m_MainVideoCapabilities;
    struct CLoopbackVideoSink : IVideoSink {
        explicit CLoopbackVideoSink(std::int32_t id) : m_nChannelId(id) {}
        std::int32_t GetChannelId() const override { return m_nChannelId; }
        std::int32_t m_nChannelId;
    };
    std::map<std::int32_t, std::unique_ptr<CLoopbackVideoSink>> m_VideoChannels;
    std::int32_t m_nNextVideoChannelId = 1;
    bool m_bHasAudio = true;
    bool m_bHasVideo = true;
    // Held while a delegate or the listener is told, so that a removal waits for a report in progress.
    mutable std::mutex m_CallbackLock;
    std::vector<ICPUAdaptiveVideoControllerDelegate*> m_Delegates;
    IVideoChannelListener* m_pVideoChannelListener = nullptr;
    std::map<std::int32_t, std::weak_ptr<IVideoChannelSourceChangeListener>> m_SourceChangeListeners;
    std::map<std::int32_t, std::weak_ptr<IKeyFrameRequestListener>> m_KeyFrameListeners;
    std::map<std::int32_t, IAudioChannelListener*> m_AudioChannelListeners;
    // Each registered listener, told under m_CallbackLock.
    template <class Report>
    void ReportToAudioListeners(Report&& report);
};

}  // namespace vantorkit::media
