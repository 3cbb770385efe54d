// The video side of the media engine: what it can send per bandwidth tier,
// for presentation and as a scalable transmit stream; the receive streams it
// can decode in a multi-stream call; its video channels, key frames and
// statistics; and what it recommends for a receive resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaCapabilities.h"
#include "platform/pellumar/MediaDetails.h"
#include "platform/pellumar/MediaFormat.h"

namespace vantorkit::media {

class CMediaSession;
class CVideoConnection;

// One receive stream the engine can decode in a multi-stream call.
struct CMSSReceiveVideoCapability {
    std::int32_t m_nReserved1 = 0;
    std::int32_t m_nProfile = eH264_PROFILE_UNKNOWN;  // etH264_PROFILE
    std::uint32_t m_unLevel = eH264_LEVEL_NONE;       // etH264_LEVEL
    std::int32_t m_nResolution = eVIDEO_RESOLUTION_180P;
    std::uint32_t m_unBitrate = 0;  // bits per second
    std::int32_t m_nReserved2 = 0;
    std::int32_t m_nStreamId = 0;

    // A level and a bit rate.
    bool IsUsable() const { return m_unLevel != 0 && m_unBitrate != 0; }
};

// Told when the far end starts or stops video on a received channel, or the
// contributing source of its stream changes.
class IVideoChannelSourceChangeListener {
public:
    virtual ~IVideoChannelSourceChangeListener() = default;
    virtual void OnVideoChannelSourceChanged(std::uint32_t channelId, std::uint32_t contributingSource) = 0;
    virtual void OnVideoChannelVideoStoppedRemotely(std::uint32_t channelId) = 0;
    virtual void OnVideoChannelVideoStartedRemotely(std::uint32_t channelId) = 0;
};

// Told when the far end asks for a key frame of a sent channel.
class IKeyFrameRequestListener {
public:
    virtual ~IKeyFrameRequestListener() = default;
    virtual void OnKeyFrameRequested(std::int32_t channelId) = 0;
};

// A request of the engine's CPU-overload control for one channel of one session.
struct VideoChangeInformation {
    std::uint32_t m_unSessionId = 0;
    std::int32_t m_nChannelId = -1;
    std::int32_t m_eCodecType = eCODEC_TYPE_NONE;  // 110 for scalable H.264
    std::uint32_t m_eLevel = eH264_LEVEL_NONE;     // etH264_LEVEL
};

// Told by the engine's CPU-overload control, on any of its threads.
class ICPUAdaptiveVideoControllerDelegate {
public:
    virtual ~ICPUAdaptiveVideoControllerDelegate() = default;
    virtual void OnOverloadVideoRestrictionRequested(VideoChangeInformation request) = 0;
    virtual void OnOverloadVideoDeactivationRequested(VideoChangeInformation request) = 0;
    virtual void OnOverloadVideoRestrictionRemoved(VideoChangeInformation request) = 0;
    virtual void OnOverloadVideoActivationAllowed(VideoChangeInformation request) = 0;
    virtual void OnOverloadMSSCodecMaximized(VideoChangeInformation request) = 0;
};

// Told when the tunnel of a video stream goes down, on any of the engine's threads.
class IVideoChannelListener {
public:
    virtual ~IVideoChannelListener() = default;
    virtual void OnTunnelDisconnect(std::int32_t channelId, CChannel::etTunnelDisconnectReason reason) = 0;
};

// Where the pictures of a video channel go; the engine owns it for the channel's life.
class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    virtual std::int32_t GetChannelId() const = 0;
};

class IVideoEngine {
public:
    static constexpr std::int32_t kTierCount = 7;

    // A hold on the engine the interface belongs to.
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

    // Main video formats for a bandwidth tier, 1 (highest) to 7; empty for another tier.
    virtual CMediaCapabilities GetMainVideoCapabilities(std::int32_t tier) = 0;
    virtual CMediaCapabilities GetPresentationVideoCapabilities() = 0;
    // The scalable transmit stream's format with its operation points, highest last; false without one.
    virtual bool GetSVCTransmitCapability(bool cellular, CH264SVCFormat& format) = 0;
    virtual std::vector<CMSSReceiveVideoCapability> GetMSSReceiveVideoCapabilities(bool cellular) = 0;
    // Bits per second for all video of a multi-stream call.
    virtual std::uint32_t GetTotalVideoBandwidth(bool cellular) = 0;
    // The multiple video stream version the engine supports; -1 for none.
    virtual std::int32_t GetLocalMultipleVideoStreamSupportVersion() = 0;

    // Channels: a new id (negative on failure), the listener of its key-frame requests, and its end.
    virtual std::int32_t CreateVideoChannel() = 0;
    virtual bool ConfigureVideoChannel(std::int32_t channelId,
                                       const std::weak_ptr<IKeyFrameRequestListener>& keyFrameListener) = 0;
    virtual bool DeleteVideoChannel(std::int32_t channelId) = 0;
    // The sink of a channel the engine created and has not deleted; null otherwise.
    virtual IVideoSink* GetVideoSink(std::int32_t channelId) = 0;

    virtual bool SendKeyFrame(const CMediaSession& session) = 0;
    // Statistics of a channel of the running session; false when there are none.
    virtual bool GetVideoStatistics(const CMediaSession& session, std::int32_t channelId, CVideoDetails& details) = 0;
    // Applies a changed format of a running connection at once; false when it cannot.
    virtual bool UpdateConnection(const CMediaSession& session, const CVideoConnection& connection) = 0;
    // The profile-level-id and bits per second the engine recommends for a receive resolution.
    virtual bool GetRecommendation(std::int32_t resolution, std::uint32_t& profileLevelId,
                                   std::uint32_t& bitsPerSecond) = 0;

    // Listeners of a channel, kept weakly.
    virtual void RegisterVideoSourceChangeListener(std::int32_t channelId,
                                                   const std::weak_ptr<IVideoChannelSourceChangeListener>& listener) = 0;
    virtual void RegisterKeyFrameRequestListener(std::int32_t channelId,
                                                 const std::weak_ptr<IKeyFrameRequestListener>& listener) = 0;
    virtual void UnregisterKeyFrameRequestListener(std::int32_t channelId) = 0;

    // The delegates of the CPU-overload control and the one listener of video tunnels, told on
    // any of the engine's threads; once a removal returns, the engine no longer calls the one removed.
    virtual void AddCPUAdaptiveVideoControllerDelegate(ICPUAdaptiveVideoControllerDelegate* delegate) = 0;
    virtual void RemoveCPUAdaptiveVideoControllerDelegate(ICPUAdaptiveVideoControllerDelegate* delegate) = 0;
    // Null clears it.
    virtual void SetVideoChannelListener(IVideoChannelListener* listener) = 0;

protected:
    virtual ~IVideoEngine() = default;
};

}  // namespace vantorkit::media
