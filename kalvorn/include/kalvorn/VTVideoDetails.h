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

namespace vantorkit::media {
struct CVideoDetails;
}

class VTVideoDetails : public platform::foundation::NSObject {
public:
    // Null for a null record.
    static std::shared_ptr<VTVideoDetails> initWithNativeDetails(const vantorkit::media::CVideoDetails* details);

    // As VTAudioDetails::mapEncryptionType.
    static std::uint32_t mapEncryptionType(std::uint32_t type);

    // "<VTVideoDetails: 0x...> {" and one "    name = value;" line per property, "}".
    std::string description() const override;

    const std::string& codec() const { return m_sCodec; }
    std::uint64_t payloadType() const { return m_unPayloadType; }
    std::uint64_t roundTripTimeMilliseconds() const { return m_unRoundTripTimeMilliseconds; }
    const std::string& localIPAddress() const { return m_sLocalIPAddress; }
    const std::string& remoteIPAddress() const { return m_sRemoteIPAddress; }
    std::uint64_t localPort() const { return m_unLocalPort; }
    std::uint64_t remotePort() const { return m_unRemotePort; }
    std::uint32_t encryptionType() const { return m_unEncryptionType; }
    bool mediaTunneled() const { return m_bMediaTunneled; }
    bool isMediaProxied() const { return m_bMediaProxied; }
    bool isRTCPEncrypted() const { return m_bRTCPEncrypted; }
    std::uint64_t channelId() const { return m_unChannelId; }
    std::shared_ptr<VTVideoTransmitStatistics> transmitStatistics() const { return m_pTransmitStatistics; }
    std::shared_ptr<VTVideoStatistics> receiveStatistics() const { return m_pReceiveStatistics; }

private:
    VTVideoDetails() = default;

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
