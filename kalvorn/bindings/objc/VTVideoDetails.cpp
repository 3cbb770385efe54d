/*
 * Copies the media engine's video record into an object with values of its own, and prints those
 * values as text. initWithNativeDetails fills the object once; the getters and description then
 * read only m_pImpl and never go back to the engine's record. The transmit and receive figures
 * become separate statistics objects, made from two parts of the same record.
 */
#include "bindings/objc/VTVideoDetailsImpl.h"

#include "bindings/objc/VTAudioDetailsImpl.h"
#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/VTVideoStatisticsImpl.h"
#include "bindings/objc/VTVideoTransmitStatisticsImpl.h"
#include "platform/pellumar/MediaDetails.h"

using vantorkit::objc::VTPropertyList;
using vantorkit::objc::VTPropertyValue;

// Defined where Impl is complete, since make_unique has to know its size. Until it is filled, an
// object holds zeros, false flags, empty strings and null statistics.
VTVideoDetails::VTVideoDetails() : m_pImpl(std::make_unique<Impl>()) {}
VTVideoDetails::~VTVideoDetails() = default;

std::shared_ptr<VTVideoDetails> VTVideoDetails::Impl::initWithNativeDetails(
    const vantorkit::media::CVideoDetails* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    // Impl is nested in VTVideoDetails, so it can call the constructor even if that is not public;
    // std::make_shared could not.
    std::shared_ptr<VTVideoDetails> object(new VTVideoDetails());
    Impl& impl = *object->m_pImpl;
    impl.m_sCodec = details->m_sCodecName;
    impl.m_unPayloadType = details->m_unPayloadType;
    // The round trip time and the proxied flag below come from m_Statistics, a different part of
    // the record from the transmit and receive statistics.
    impl.m_unRoundTripTimeMilliseconds = details->m_Statistics.m_unRoundTripMs;
    impl.m_sLocalIPAddress = details->m_sLocalAddress;
    impl.m_sRemoteIPAddress = details->m_sRemoteAddress;
    impl.m_unLocalPort = details->m_usLocalPort;
    impl.m_unRemotePort = details->m_usRemotePort;
    impl.m_unEncryptionType = mapEncryptionType(static_cast<std::uint32_t>(details->m_nEncryptionType));
    impl.m_bMediaTunneled = details->m_bTunneled;
    impl.m_bMediaProxied = details->m_Statistics.m_bProxied;
    impl.m_bRTCPEncrypted = details->m_bRtcpEncrypted;
    // Narrowing to 32 bits before the value widens to 64 keeps a negative id short: -1 becomes
    // 4294967295, not 18446744073709551615.
    impl.m_unChannelId = static_cast<std::uint32_t>(details->m_nChannelId);
    // The address of a member is never null, so both statistics pointers are set in every object
    // returned from here.
    impl.m_pTransmitStatistics =
        VTVideoTransmitStatistics::Impl::initWithTransmitDetails(&details->m_TransmitStatistics);
    impl.m_pReceiveStatistics = VTVideoStatistics::Impl::initWithCommonDetails(&details->m_ReceiveStatistics);
    return object;
}

std::uint32_t VTVideoDetails::Impl::mapEncryptionType(std::uint32_t type)
{
    // Shares the audio mapping, so a change there changes the video values too.
    return VTAudioDetails::Impl::mapEncryptionType(type);
}

std::string VTVideoDetails::description() const
{
    const auto number = [](std::uint64_t value) { return VTPropertyValue(value); };
    // Flags go in as the signed integers 1 and 0, while the number helper above makes unsigned
    // values.
    const auto flag = [](bool value) { return VTPropertyValue(std::int64_t(value ? 1 : 0)); };
    const VTPropertyList properties = {
        {"codec", m_pImpl->m_sCodec},
        {"payloadType", number(m_pImpl->m_unPayloadType)},
        {"roundTripTimeMilliseconds", number(m_pImpl->m_unRoundTripTimeMilliseconds)},
        {"localIPAddress", m_pImpl->m_sLocalIPAddress},
        {"remoteIPAddress", m_pImpl->m_sRemoteIPAddress},
        {"localPort", number(m_pImpl->m_unLocalPort)},
        {"remotePort", number(m_pImpl->m_unRemotePort)},
        {"encryptionType", number(m_pImpl->m_unEncryptionType)},
        {"mediaTunneled", flag(m_pImpl->m_bMediaTunneled)},
        {"mediaProxied", flag(m_pImpl->m_bMediaProxied)},
        {"RTCPEncrypted", flag(m_pImpl->m_bRTCPEncrypted)},
        {"channelId", number(m_pImpl->m_unChannelId)},
        {"transmitStatistics", VTPropertyValue(std::shared_ptr<const NSObject>(m_pImpl->m_pTransmitStatistics))},
        {"receiveStatistics", VTPropertyValue(std::shared_ptr<const NSObject>(m_pImpl->m_pReceiveStatistics))},
    };
    return vantorkit::objc::VTPropertyListDescription(*this, properties);
}

// The string getters return references into m_pImpl, so a caller that outlives this object has to
// copy them.
const std::string& VTVideoDetails::codec() const { return m_pImpl->m_sCodec; }
std::uint64_t VTVideoDetails::payloadType() const { return m_pImpl->m_unPayloadType; }
std::uint64_t VTVideoDetails::roundTripTimeMilliseconds() const { return m_pImpl->m_unRoundTripTimeMilliseconds; }
const std::string& VTVideoDetails::localIPAddress() const { return m_pImpl->m_sLocalIPAddress; }
const std::string& VTVideoDetails::remoteIPAddress() const { return m_pImpl->m_sRemoteIPAddress; }
std::uint64_t VTVideoDetails::localPort() const { return m_pImpl->m_unLocalPort; }
std::uint64_t VTVideoDetails::remotePort() const { return m_pImpl->m_unRemotePort; }
std::uint32_t VTVideoDetails::encryptionType() const { return m_pImpl->m_unEncryptionType; }
bool VTVideoDetails::mediaTunneled() const { return m_pImpl->m_bMediaTunneled; }
bool VTVideoDetails::isMediaProxied() const { return m_pImpl->m_bMediaProxied; }
bool VTVideoDetails::isRTCPEncrypted() const { return m_pImpl->m_bRTCPEncrypted; }
std::uint64_t VTVideoDetails::channelId() const { return m_pImpl->m_unChannelId; }
std::shared_ptr<VTVideoTransmitStatistics> VTVideoDetails::transmitStatistics() const
{
    // The caller shares ownership, so the statistics may outlive this object.
    return m_pImpl->m_pTransmitStatistics;
}
std::shared_ptr<VTVideoStatistics> VTVideoDetails::receiveStatistics() const { return m_pImpl->m_pReceiveStatistics; }
