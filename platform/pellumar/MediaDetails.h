// What the engine reports about a running stream, and what a connection learns
// about its negotiated media once the engine runs it.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit::media {

// Counters of one stream as the engine keeps them.
struct CMediaStatistics {
    std::uint64_t m_ullPacketsSent = 0;
    std::uint64_t m_ullPacketsReceived = 0;
    std::uint64_t m_ullBytesSent = 0;
    std::uint64_t m_ullBytesReceived = 0;
    std::uint32_t m_unPacketsLost = 0;
    std::uint32_t m_unJitterMs = 0;
    std::uint32_t m_unRoundTripMs = 0;
    bool m_bProxied = false;
    bool m_bTunneled = false;
};

// How the engine's jitter buffer and the peer's reports see an audio stream.
struct CAudioQualityStatistics {
    std::uint32_t m_unLocalFractionLost = 0;
    std::uint32_t m_unRemoteFractionLost = 0;
    std::uint32_t m_unAverageLocalJitterMs = 0;
    std::uint32_t m_unAverageRemoteJitterMs = 0;
    std::uint32_t m_unCurrentBufferSizeMs = 0;
    std::uint32_t m_unPreferredBufferSizeMs = 0;
    // Rates of the jitter buffer's last period.
    std::uint32_t m_unCurrentPacketLossRate = 0;
    std::uint32_t m_unCurrentDiscardRate = 0;
    std::uint32_t m_unCurrentExpandRate = 0;
    std::uint32_t m_unCurrentPreemptiveRate = 0;
    std::uint32_t m_unCurrentAccelerateRate = 0;
};

// What the engine measures of one video stream, sent or received.
struct CVideoCommonStatistics {
    std::uint32_t m_unTargetFrameRate = 0;
    std::uint32_t m_unActualFrameRate = 0;
    std::uint32_t m_unWidth = 0;
    std::uint32_t m_unHeight = 0;
    std::uint32_t m_unJitterBufferSizeMs = 0;
    std::uint32_t m_unTargetBitrate = 0;
    std::uint32_t m_unActualBitrate = 0;
    std::uint32_t m_unPacketCount = 0;
    std::uint32_t m_unByteCount = 0;
    std::uint32_t m_unKeyFrameCount = 0;
    std::uint32_t m_unPacketLossTotal = 0;
    std::uint32_t m_unPacketLossFraction = 0;
};

// A sent video stream also carries the marks its packets leave with.
struct CVideoTransmitStatistics : CVideoCommonStatistics {
    std::uint32_t m_unRTP8021pTag = 0;
    std::uint32_t m_unRTPDSCP = 0;
};

struct CAudioDetails {
    std::string m_sLocalAddress;
    std::uint16_t m_usLocalPort = 0;
    std::string m_sRemoteAddress;
    std::uint16_t m_usRemotePort = 0;
    std::uint32_t m_unDTMFPayloadType = 0;
    std::string m_sCodecName;
    std::uint32_t m_unPacketizationMs = 0;
    bool m_bProxied = false;
    bool m_bTunneled = false;
    CMediaStatistics m_Statistics;
    std::int32_t m_nEncryptionType = 0;  // 0 none, then by suite (see the audio handler)
    bool m_bRtcpEncrypted = false;
    CAudioQualityStatistics m_Quality;
};

struct CVideoDetails {
    std::int32_t m_nChannelId = -1;
    std::string m_sLocalAddress;
    std::uint16_t m_usLocalPort = 0;
    std::string m_sRemoteAddress;
    std::uint16_t m_usRemotePort = 0;
    std::string m_sCodecName;
    std::uint32_t m_unWidth = 0;
    std::uint32_t m_unHeight = 0;
    std::uint32_t m_unFrameRate = 0;
    std::uint32_t m_unBitrateKbps = 0;
    bool m_bTunneled = false;
    CMediaStatistics m_Statistics;
    std::int32_t m_nEncryptionType = 0;
    bool m_bRtcpEncrypted = false;
    std::uint32_t m_unPayloadType = 0;
    CVideoTransmitStatistics m_TransmitStatistics;
    CVideoCommonStatistics m_ReceiveStatistics;
};

// What the engine negotiated for a running connection.
struct CDTMFInfo {
    std::uint32_t m_unPayloadType = 0;
};
struct CVoIPInfo {
    std::string m_sCodecName;
};

}  // namespace vantorkit::media
