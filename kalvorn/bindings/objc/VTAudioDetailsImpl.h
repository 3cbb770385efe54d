// What a VTAudioDetails keeps, and how it is made from the media engine's record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTAudioDetails.h"

namespace vantorkit::media {
struct CAudioDetails;
}

struct VT_HIDDEN VTAudioDetails::Impl {
    // Null for a null record.
    static std::shared_ptr<VTAudioDetails> initWithNativeDetails(const vantorkit::media::CAudioDetails* details);
    // Native 0 none is 0; 1 and 2 trade places, as do 3 and 4. Anything else is
    // logged as unknown and read as 0.
    static std::uint32_t mapEncryptionType(std::uint32_t type);

    std::string m_sLocalIPAddress;
    std::string m_sRemoteIPAddress;
    std::uint64_t m_unLocalPort = 0;
    std::uint64_t m_unRemotePort = 0;
    std::string m_sCodec;
    std::uint32_t m_unEncryptionType = 0;
    bool m_bMediaTunneled = false;
    bool m_bMediaProxied = false;
    bool m_bRTCSEncrypted = false;
    std::uint64_t m_unDTMFPayloadType = 0;
    std::uint64_t m_unPacketizationMilliseconds = 0;
    std::uint64_t m_unRoundTripTimeMilliseconds = 0;
    std::uint64_t m_unNumberOfPacketsTransmitted = 0;
    std::uint64_t m_unNumberOfPacketsReceived = 0;
    std::uint64_t m_unNumberOfBytesTransmitted = 0;
    std::uint64_t m_unNumberOfBytesReceived = 0;
    std::uint64_t m_unLocalFractionLost = 0;
    std::uint64_t m_unRemoteFractionLost = 0;
    std::uint64_t m_unAverageLocalJitterMilliseconds = 0;
    std::uint64_t m_unAverageRemoteJitterMilliseconds = 0;
    std::uint64_t m_unCurrentBufferSizeMilliseconds = 0;
    std::uint64_t m_unPreferredBufferSizeMilliseconds = 0;
    std::uint64_t m_unCurrentPacketLossRate = 0;
    std::uint64_t m_unCurrentDiscardRate = 0;
    std::uint64_t m_unCurrentExpandRate = 0;
    std::uint64_t m_unCurrentPreemptiveRate = 0;
    std::uint64_t m_unCurrentAccelerateRate = 0;
};
