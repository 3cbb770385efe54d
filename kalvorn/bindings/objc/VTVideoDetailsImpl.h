// What a VTVideoDetails keeps, and how it is made from the media engine's record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTVideoDetails.h"

namespace vantorkit::media {
struct CVideoDetails;
}

struct VT_HIDDEN VTVideoDetails::Impl {
    // Null for a null record.
    static std::shared_ptr<VTVideoDetails> initWithNativeDetails(const vantorkit::media::CVideoDetails* details);
    // As VTAudioDetails::Impl::mapEncryptionType.
    static std::uint32_t mapEncryptionType(std::uint32_t type);

    std::string m_sCodec;
    std::uint64_t m_unPayloadType = 0;
    std::uint64_t m_unRoundTripTimeMilliseconds = 0;
    std::string m_sLocalIPAddress;
    std::string m_sRemoteIPAddress;
    std::uint64_t m_unLocalPort = 0;
    std::uint64_t m_unRemotePort = 0;
    std::uint32_t m_unEncryptionType = 0;
    bool m_bMediaTunneled = false;
    bool m_bMediaProxied = false;
    bool m_bRTCPEncrypted = false;
    std::uint64_t m_unChannelId = 0;
    std::shared_ptr<VTVideoTransmitStatistics> m_pTransmitStatistics;
    std::shared_ptr<VTVideoStatistics> m_pReceiveStatistics;
};
