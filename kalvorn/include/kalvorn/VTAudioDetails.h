// The audio statistics of a call as the media engine last reported them: the
// addresses and codec of the stream, how it is protected and carried, and its
// counters. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

namespace vantorkit::media {
struct CAudioDetails;
}

class VTAudioDetails : public platform::foundation::NSObject {
public:
    // Null for a null record.
    static std::shared_ptr<VTAudioDetails> initWithNativeDetails(const vantorkit::media::CAudioDetails* details);

    // Native 0 none is 0; 1 and 2 trade places, as do 3 and 4. Anything else is
    // logged as unknown and read as 0.
    static std::uint32_t mapEncryptionType(std::uint32_t type);

    // "<VTAudioDetails: 0x...> {" and one "    name = value;" line per property, "}".
    std::string description() const override;

    const std::string& localIPAddress() const { return m_sLocalIPAddress; }
    const std::string& remoteIPAddress() const { return m_sRemoteIPAddress; }
    std::uint64_t localPort() const { return m_unLocalPort; }
    std::uint64_t remotePort() const { return m_unRemotePort; }
    const std::string& codec() const { return m_sCodec; }
    std::uint32_t encryptionType() const { return m_unEncryptionType; }
    bool isMediaTunneled() const { return m_bMediaTunneled; }
    bool isMediaProxied() const { return m_bMediaProxied; }
    bool RTCSEncrypted() const { return m_bRTCSEncrypted; }
    std::uint64_t DTMFPayloadType() const { return m_unDTMFPayloadType; }
    std::uint64_t packetizationMilliseconds() const { return m_unPacketizationMilliseconds; }
    std::uint64_t roundTripTimeMilliseconds() const { return m_unRoundTripTimeMilliseconds; }
    std::uint64_t numberOfPacketsTransmitted() const { return m_unNumberOfPacketsTransmitted; }
    std::uint64_t numberOfPacketsReceived() const { return m_unNumberOfPacketsReceived; }
    std::uint64_t numberOfBytesTransmitted() const { return m_unNumberOfBytesTransmitted; }
    std::uint64_t numberOfBytesReceived() const { return m_unNumberOfBytesReceived; }
    std::uint64_t localFractionLost() const { return m_unLocalFractionLost; }
    std::uint64_t remoteFractionLost() const { return m_unRemoteFractionLost; }
    std::uint64_t averageLocalJitterMilliseconds() const { return m_unAverageLocalJitterMilliseconds; }
    std::uint64_t averageRemoteJitterMilliseconds() const { return m_unAverageRemoteJitterMilliseconds; }
    std::uint64_t currentBufferSizeMilliseconds() const { return m_unCurrentBufferSizeMilliseconds; }
    std::uint64_t preferredBufferSizeMilliseconds() const { return m_unPreferredBufferSizeMilliseconds; }
    std::uint64_t currentPacketLossRate() const { return m_unCurrentPacketLossRate; }
    std::uint64_t currentDiscardRate() const { return m_unCurrentDiscardRate; }
    std::uint64_t currentExpandRate() const { return m_unCurrentExpandRate; }
    std::uint64_t currentPreemptiveRate() const { return m_unCurrentPreemptiveRate; }
    std::uint64_t currentAccelerateRate() const { return m_unCurrentAccelerateRate; }

private:
    VTAudioDetails() = default;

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
