// The audio statistics of a call as the media engine last reported them: the
// addresses and codec of the stream, how it is protected and carried, and its
// counters. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTAudioDetails : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTAudioDetails() override;

    // "<VTAudioDetails: 0x...> {" and one "    name = value;" line per property, "}".
    std::string description() const override;

    const std::string& localIPAddress() const;
    const std::string& remoteIPAddress() const;
    std::uint64_t localPort() const;
    std::uint64_t remotePort() const;
    const std::string& codec() const;
    std::uint32_t encryptionType() const;
    bool isMediaTunneled() const;
    bool isMediaProxied() const;
    bool RTCSEncrypted() const;
    std::uint64_t DTMFPayloadType() const;
    std::uint64_t packetizationMilliseconds() const;
    std::uint64_t roundTripTimeMilliseconds() const;
    std::uint64_t numberOfPacketsTransmitted() const;
    std::uint64_t numberOfPacketsReceived() const;
    std::uint64_t numberOfBytesTransmitted() const;
    std::uint64_t numberOfBytesReceived() const;
    std::uint64_t localFractionLost() const;
    std::uint64_t remoteFractionLost() const;
    std::uint64_t averageLocalJitterMilliseconds() const;
    std::uint64_t averageRemoteJitterMilliseconds() const;
    std::uint64_t currentBufferSizeMilliseconds() const;
    std::uint64_t preferredBufferSizeMilliseconds() const;
    std::uint64_t currentPacketLossRate() const;
    std::uint64_t currentDiscardRate() const;
    std::uint64_t currentExpandRate() const;
    std::uint64_t currentPreemptiveRate() const;
    std::uint64_t currentAccelerateRate() const;

private:
    VTAudioDetails();

    std::unique_ptr<Impl> m_pImpl;
};
