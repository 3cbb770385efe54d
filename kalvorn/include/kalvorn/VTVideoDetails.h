// The statistics of one video channel of a call as the media engine last reported
// them: the stream's codec, addresses, protection and carriage, and what was
// measured of its sent and received video. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VTVideoStatistics.h"
#include "VTVideoTransmitStatistics.h"
#include "platform/foundation/NSObject.h"

class VTVideoDetails : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTVideoDetails() override;

    // "<VTVideoDetails: 0x...> {" and one "    name = value;" line per property, "}".
    std::string description() const override;

    const std::string& codec() const;
    std::uint64_t payloadType() const;
    std::uint64_t roundTripTimeMilliseconds() const;
    const std::string& localIPAddress() const;
    const std::string& remoteIPAddress() const;
    std::uint64_t localPort() const;
    std::uint64_t remotePort() const;
    std::uint32_t encryptionType() const;
    bool mediaTunneled() const;
    bool isMediaProxied() const;
    bool isRTCPEncrypted() const;
    std::uint64_t channelId() const;
    std::shared_ptr<VTVideoTransmitStatistics> transmitStatistics() const;
    std::shared_ptr<VTVideoStatistics> receiveStatistics() const;

private:
    VTVideoDetails();

    std::unique_ptr<Impl> m_pImpl;
};
