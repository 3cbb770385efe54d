#include "kalvorn/VTVideoDetails.h"

#include "bindings/objc/VTUtilities.h"
#include "kalvorn/VTAudioDetails.h"
#include "platform/pellumar/MediaDetails.h"

using vantorkit::objc::VTPropertyList;
using vantorkit::objc::VTPropertyValue;

std::shared_ptr<VTVideoDetails> VTVideoDetails::initWithNativeDetails(const vantorkit::media::CVideoDetails* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTVideoDetails> object(new VTVideoDetails());
    object->m_sCodec = details->m_sCodecName;
    object->m_unPayloadType = details->m_unPayloadType;
    object->m_unRoundTripTimeMilliseconds = details->m_Statistics.m_unRoundTripMs;
    object->m_sLocalIPAddress = details->m_sLocalAddress;
    object->m_sRemoteIPAddress = details->m_sRemoteAddress;
    object->m_unLocalPort = details->m_usLocalPort;
    object->m_unRemotePort = details->m_usRemotePort;
    object->m_unEncryptionType = mapEncryptionType(static_cast<std::uint32_t>(details->m_nEncryptionType));
    object->m_bMediaTunneled = details->m_bTunneled;
    object->m_bMediaProxied = details->m_Statistics.m_bProxied;
    object->m_bRTCPEncrypted = details->m_bRtcpEncrypted;
    object->m_unChannelId = static_cast<std::uint32_t>(details->m_nChannelId);
    object->m_pTransmitStatistics = VTVideoTransmitStatistics::initWithTransmitDetails(&details->m_TransmitStatistics);
    object->m_pReceiveStatistics = VTVideoStatistics::initWithCommonDetails(&details->m_ReceiveStatistics);
    return object;
}

std::uint32_t VTVideoDetails::mapEncryptionType(std::uint32_t type) { return VTAudioDetails::mapEncryptionType(type); }

std::string VTVideoDetails::description() const
{
    const auto number = [](std::uint64_t value) { return VTPropertyValue(value); };
    const auto flag = [](bool value) { return VTPropertyValue(std::int64_t(value ? 1 : 0)); };
    const VTPropertyList properties = {
        {"codec", m_sCodec},
        {"payloadType", number(m_unPayloadType)},
        {"roundTripTimeMilliseconds", number(m_unRoundTripTimeMilliseconds)},
        {"localIPAddress", m_sLocalIPAddress},
        {"remoteIPAddress", m_sRemoteIPAddress},
        {"localPort", number(m_unLocalPort)},
        {"remotePort", number(m_unRemotePort)},
        {"encryptionType", number(m_unEncryptionType)},
        {"mediaTunneled", flag(m_bMediaTunneled)},
        {"mediaProxied", flag(m_bMediaProxied)},
        {"RTCPEncrypted", flag(m_bRTCPEncrypted)},
        {"channelId", number(m_unChannelId)},
        {"transmitStatistics", VTPropertyValue(std::shared_ptr<const NSObject>(m_pTransmitStatistics))},
        {"receiveStatistics", VTPropertyValue(std::shared_ptr<const NSObject>(m_pReceiveStatistics))},
    };
    return vantorkit::objc::VTPropertyListDescription(*this, properties);
}
