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
};

// What the engine negotiated for a running connection.
struct CDTMFInfo {
    std::uint32_t m_unPayloadType = 0;
};
struct CVoIPInfo {
    std::string m_sCodecName;
};

}  // namespace vantorkit::media
