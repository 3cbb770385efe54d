#include "kalvorn/VTAudioDetails.h"

#include "bindings/objc/VTUtilities.h"
#include "platform/pellumar/MediaDetails.h"

using vantorkit::objc::VTPropertyList;

std::shared_ptr<VTAudioDetails> VTAudioDetails::initWithNativeDetails(const vantorkit::media::CAudioDetails* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTAudioDetails> object(new VTAudioDetails());
    object->m_sLocalIPAddress = details->m_sLocalAddress;
    object->m_sRemoteIPAddress = details->m_sRemoteAddress;
    object->m_unLocalPort = details->m_usLocalPort;
    object->m_unRemotePort = details->m_usRemotePort;
    object->m_sCodec = details->m_sCodecName;
    object->m_unEncryptionType = mapEncryptionType(static_cast<std::uint32_t>(details->m_nEncryptionType));
    object->m_bMediaTunneled = details->m_bTunneled;
    object->m_bMediaProxied = details->m_bProxied;
    object->m_bRTCSEncrypted = details->m_bRtcpEncrypted;
    object->m_unDTMFPayloadType = details->m_unDTMFPayloadType;
    object->m_unPacketizationMilliseconds = details->m_unPacketizationMs;
    const vantorkit::media::CMediaStatistics& counters = details->m_Statistics;
    object->m_unRoundTripTimeMilliseconds = counters.m_unRoundTripMs;
    object->m_unNumberOfPacketsTransmitted = counters.m_ullPacketsSent;
    object->m_unNumberOfPacketsReceived = counters.m_ullPacketsReceived;
    object->m_unNumberOfBytesTransmitted = counters.m_ullBytesSent;
    object->m_unNumberOfBytesReceived = counters.m_ullBytesReceived;
    const vantorkit::media::CAudioQualityStatistics& quality = details->m_Quality;
    object->m_unLocalFractionLost = quality.m_unLocalFractionLost;
    object->m_unRemoteFractionLost = quality.m_unRemoteFractionLost;
    object->m_unAverageLocalJitterMilliseconds = quality.m_unAverageLocalJitterMs;
    object->m_unAverageRemoteJitterMilliseconds = quality.m_unAverageRemoteJitterMs;
    object->m_unCurrentBufferSizeMilliseconds = quality.m_unCurrentBufferSizeMs;
    object->m_unPreferredBufferSizeMilliseconds = quality.m_unPreferredBufferSizeMs;
    object->m_unCurrentPacketLossRate = quality.m_unCurrentPacketLossRate;
    object->m_unCurrentDiscardRate = quality.m_unCurrentDiscardRate;
    object->m_unCurrentExpandRate = quality.m_unCurrentExpandRate;
    object->m_unCurrentPreemptiveRate = quality.m_unCurrentPreemptiveRate;
    object->m_unCurrentAccelerateRate = quality.m_unCurrentAccelerateRate;
    return object;
}

std::uint32_t VTAudioDetails::mapEncryptionType(std::uint32_t type)
{
    switch (type) {
        case 0:
            return 0;
        case 1:
            return 2;
        case 2:
            return 1;
        case 3:
            return 4;
        case 4:
            return 3;
        default:
            vantorkit::objc::VTLogError("Unknown encryption type: %u", type);
            return 0;
    }
}

std::string VTAudioDetails::description() const
{
    const auto number = [](std::uint64_t value) { return vantorkit::objc::VTPropertyValue(value); };
    const auto flag = [](bool value) { return vantorkit::objc::VTPropertyValue(std::int64_t(value ? 1 : 0)); };
    const VTPropertyList properties = {
        {"localIPAddress", m_sLocalIPAddress},
        {"remoteIPAddress", m_sRemoteIPAddress},
        {"localPort", number(m_unLocalPort)},
        {"remotePort", number(m_unRemotePort)},
        {"codec", m_sCodec},
        {"encryptionType", number(m_unEncryptionType)},
        {"mediaTunneled", flag(m_bMediaTunneled)},
        {"mediaProxied", flag(m_bMediaProxied)},
        {"RTCSEncrypted", flag(m_bRTCSEncrypted)},
        {"DTMFPayloadType", number(m_unDTMFPayloadType)},
        {"packetizationMilliseconds", number(m_unPacketizationMilliseconds)},
        {"roundTripTimeMilliseconds", number(m_unRoundTripTimeMilliseconds)},
        {"numberOfPacketsTransmitted", number(m_unNumberOfPacketsTransmitted)},
        {"numberOfPacketsReceived", number(m_unNumberOfPacketsReceived)},
        {"numberOfBytesTransmitted", number(m_unNumberOfBytesTransmitted)},
        {"numberOfBytesReceived", number(m_unNumberOfBytesReceived)},
        {"localFractionLost", number(m_unLocalFractionLost)},
        {"remoteFractionLost", number(m_unRemoteFractionLost)},
        {"averageLocalJitterMilliseconds", number(m_unAverageLocalJitterMilliseconds)},
        {"averageRemoteJitterMilliseconds", number(m_unAverageRemoteJitterMilliseconds)},
        {"currentBufferSizeMilliseconds", number(m_unCurrentBufferSizeMilliseconds)},
        {"preferredBufferSizeMilliseconds", number(m_unPreferredBufferSizeMilliseconds)},
        {"currentPacketLossRate", number(m_unCurrentPacketLossRate)},
        {"currentDiscardRate", number(m_unCurrentDiscardRate)},
        {"currentExpandRate", number(m_unCurrentExpandRate)},
        {"currentPreemptiveRate", number(m_unCurrentPreemptiveRate)},
        {"currentAccelerateRate", number(m_unCurrentAccelerateRate)},
    };
    return vantorkit::objc::VTPropertyListDescription(*this, properties);
}
