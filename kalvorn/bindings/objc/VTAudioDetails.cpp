/*
 * Turns a media engine audio record into an object of its own that can still be read once the
 * record is gone. initWithNativeDetails copies addresses, ports, counters and quality figures into
 * a fresh Impl, passing only the encryption type through a map. The accessors then read that Impl,
 * and description prints the same fields as a named list. Nothing here writes to the Impl after
 * the copy, so the object is a snapshot: newer figures need a new object made from a newer record.
 */
#include "bindings/objc/VTAudioDetailsImpl.h"

#include "bindings/objc/VTUtilities.h"
#include "platform/pellumar/MediaDetails.h"

using vantorkit::objc::VTPropertyList;

// Every object starts with an Impl, so the accessors use m_pImpl without a null check. Until
// initWithNativeDetails fills it, numbers read 0, flags false and strings empty.
VTAudioDetails::VTAudioDetails() : m_pImpl(std::make_unique<Impl>()) {}
// Defaulted in this file because deleting the Impl needs its full definition, which the include at
// the top brings in.
VTAudioDetails::~VTAudioDetails() = default;

// Creates the object first, then fills its Impl through a reference. Strings are copied and
// numbers stored by value, so nothing in the result points back into details, which need only live
// for the length of this call.
std::shared_ptr<VTAudioDetails> VTAudioDetails::Impl::initWithNativeDetails(
    const vantorkit::media::CAudioDetails* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTAudioDetails> object(new VTAudioDetails());
    Impl& impl = *object->m_pImpl;
    impl.m_sLocalIPAddress = details->m_sLocalAddress;
    impl.m_sRemoteIPAddress = details->m_sRemoteAddress;
    impl.m_unLocalPort = details->m_usLocalPort;
    impl.m_unRemotePort = details->m_usRemotePort;
    impl.m_sCodec = details->m_sCodecName;
    // The cast to unsigned sends a negative native value to the map's default case: -1 becomes
    // 4294967295, is logged and ends up as 0.
    impl.m_unEncryptionType = mapEncryptionType(static_cast<std::uint32_t>(details->m_nEncryptionType));
    impl.m_bMediaTunneled = details->m_bTunneled;
    impl.m_bMediaProxied = details->m_bProxied;
    impl.m_bRTCSEncrypted = details->m_bRtcpEncrypted;
    impl.m_unDTMFPayloadType = details->m_unDTMFPayloadType;
    impl.m_unPacketizationMilliseconds = details->m_unPacketizationMs;
    const vantorkit::media::CMediaStatistics& counters = details->m_Statistics;
    impl.m_unRoundTripTimeMilliseconds = counters.m_unRoundTripMs;
    impl.m_unNumberOfPacketsTransmitted = counters.m_ullPacketsSent;
    impl.m_unNumberOfPacketsReceived = counters.m_ullPacketsReceived;
    impl.m_unNumberOfBytesTransmitted = counters.m_ullBytesSent;
    impl.m_unNumberOfBytesReceived = counters.m_ullBytesReceived;
    const vantorkit::media::CAudioQualityStatistics& quality = details->m_Quality;
    impl.m_unLocalFractionLost = quality.m_unLocalFractionLost;
    impl.m_unRemoteFractionLost = quality.m_unRemoteFractionLost;
    impl.m_unAverageLocalJitterMilliseconds = quality.m_unAverageLocalJitterMs;
    impl.m_unAverageRemoteJitterMilliseconds = quality.m_unAverageRemoteJitterMs;
    impl.m_unCurrentBufferSizeMilliseconds = quality.m_unCurrentBufferSizeMs;
    impl.m_unPreferredBufferSizeMilliseconds = quality.m_unPreferredBufferSizeMs;
    impl.m_unCurrentPacketLossRate = quality.m_unCurrentPacketLossRate;
    impl.m_unCurrentDiscardRate = quality.m_unCurrentDiscardRate;
    impl.m_unCurrentExpandRate = quality.m_unCurrentExpandRate;
    impl.m_unCurrentPreemptiveRate = quality.m_unCurrentPreemptiveRate;
    impl.m_unCurrentAccelerateRate = quality.m_unCurrentAccelerateRate;
    return object;
}

// The swaps make the map its own inverse for 0 to 4, so a value must pass through it exactly once:
// native 3 becomes 4, and mapping that again would give 3 back.
std::uint32_t VTAudioDetails::Impl::mapEncryptionType(std::uint32_t type)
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
            // Native 0 gives the same result, so this log line is what tells an unknown type from
            // a real 0.
            vantorkit::objc::VTLogError("Unknown encryption type: %u", type);
            return 0;
    }
}

// Wraps each field as a property value and leaves the layout of the text to
// VTPropertyListDescription. The list is written by hand: a field added to the Impl shows up here
// only once it has an entry of its own.
std::string VTAudioDetails::description() const
{
    // Widens to 64 bits, so the 32-bit encryption type goes into the list as the same kind of
    // value as the counters.
    const auto number = [](std::uint64_t value) { return vantorkit::objc::VTPropertyValue(value); };
    // Flags go in as the signed integers 1 and 0, so a tunneled call lists mediaTunneled with 1.
    const auto flag = [](bool value) { return vantorkit::objc::VTPropertyValue(std::int64_t(value ? 1 : 0)); };
    const VTPropertyList properties = {
        {"localIPAddress", m_pImpl->m_sLocalIPAddress},
        {"remoteIPAddress", m_pImpl->m_sRemoteIPAddress},
        {"localPort", number(m_pImpl->m_unLocalPort)},
        {"remotePort", number(m_pImpl->m_unRemotePort)},
        {"codec", m_pImpl->m_sCodec},
        {"encryptionType", number(m_pImpl->m_unEncryptionType)},
        {"mediaTunneled", flag(m_pImpl->m_bMediaTunneled)},
        {"mediaProxied", flag(m_pImpl->m_bMediaProxied)},
        {"RTCSEncrypted", flag(m_pImpl->m_bRTCSEncrypted)},
        {"DTMFPayloadType", number(m_pImpl->m_unDTMFPayloadType)},
        {"packetizationMilliseconds", number(m_pImpl->m_unPacketizationMilliseconds)},
        {"roundTripTimeMilliseconds", number(m_pImpl->m_unRoundTripTimeMilliseconds)},
        {"numberOfPacketsTransmitted", number(m_pImpl->m_unNumberOfPacketsTransmitted)},
        {"numberOfPacketsReceived", number(m_pImpl->m_unNumberOfPacketsReceived)},
        {"numberOfBytesTransmitted", number(m_pImpl->m_unNumberOfBytesTransmitted)},
        {"numberOfBytesReceived", number(m_pImpl->m_unNumberOfBytesReceived)},
        {"localFractionLost", number(m_pImpl->m_unLocalFractionLost)},
        {"remoteFractionLost", number(m_pImpl->m_unRemoteFractionLost)},
        {"averageLocalJitterMilliseconds", number(m_pImpl->m_unAverageLocalJitterMilliseconds)},
        {"averageRemoteJitterMilliseconds", number(m_pImpl->m_unAverageRemoteJitterMilliseconds)},
        {"currentBufferSizeMilliseconds", number(m_pImpl->m_unCurrentBufferSizeMilliseconds)},
        {"preferredBufferSizeMilliseconds", number(m_pImpl->m_unPreferredBufferSizeMilliseconds)},
        {"currentPacketLossRate", number(m_pImpl->m_unCurrentPacketLossRate)},
        {"currentDiscardRate", number(m_pImpl->m_unCurrentDiscardRate)},
        {"currentExpandRate", number(m_pImpl->m_unCurrentExpandRate)},
        {"currentPreemptiveRate", number(m_pImpl->m_unCurrentPreemptiveRate)},
        {"currentAccelerateRate", number(m_pImpl->m_unCurrentAccelerateRate)},
    };
    return vantorkit::objc::VTPropertyListDescription(*this, properties);
}

// The string accessors return references into the Impl, good only while this object lives. A
// caller about to drop its last shared_ptr has to copy the string first.
const std::string& VTAudioDetails::localIPAddress() const { return m_pImpl->m_sLocalIPAddress; }
const std::string& VTAudioDetails::remoteIPAddress() const { return m_pImpl->m_sRemoteIPAddress; }
std::uint64_t VTAudioDetails::localPort() const { return m_pImpl->m_unLocalPort; }
std::uint64_t VTAudioDetails::remotePort() const { return m_pImpl->m_unRemotePort; }
const std::string& VTAudioDetails::codec() const { return m_pImpl->m_sCodec; }
// This is the mapped number, not the native one: a record with type 1 reads 2 here.
std::uint32_t VTAudioDetails::encryptionType() const { return m_pImpl->m_unEncryptionType; }
bool VTAudioDetails::isMediaTunneled() const { return m_pImpl->m_bMediaTunneled; }
bool VTAudioDetails::isMediaProxied() const { return m_pImpl->m_bMediaProxied; }
bool VTAudioDetails::RTCSEncrypted() const { return m_pImpl->m_bRTCSEncrypted; }
std::uint64_t VTAudioDetails::DTMFPayloadType() const { return m_pImpl->m_unDTMFPayloadType; }
std::uint64_t VTAudioDetails::packetizationMilliseconds() const { return m_pImpl->m_unPacketizationMilliseconds; }
std::uint64_t VTAudioDetails::roundTripTimeMilliseconds() const { return m_pImpl->m_unRoundTripTimeMilliseconds; }
std::uint64_t VTAudioDetails::numberOfPacketsTransmitted() const { return m_pImpl->m_unNumberOfPacketsTransmitted; }
std::uint64_t VTAudioDetails::numberOfPacketsReceived() const { return m_pImpl->m_unNumberOfPacketsReceived; }
std::uint64_t VTAudioDetails::numberOfBytesTransmitted() const { return m_pImpl->m_unNumberOfBytesTransmitted; }
std::uint64_t VTAudioDetails::numberOfBytesReceived() const { return m_pImpl->m_unNumberOfBytesReceived; }
std::uint64_t VTAudioDetails::localFractionLost() const { return m_pImpl->m_unLocalFractionLost; }
std::uint64_t VTAudioDetails::remoteFractionLost() const { return m_pImpl->m_unRemoteFractionLost; }
std::uint64_t VTAudioDetails::averageLocalJitterMilliseconds() const
{
    return m_pImpl->m_unAverageLocalJitterMilliseconds;
}
std::uint64_t VTAudioDetails::averageRemoteJitterMilliseconds() const
{
    return m_pImpl->m_unAverageRemoteJitterMilliseconds;
}
std::uint64_t VTAudioDetails::currentBufferSizeMilliseconds() const
{
    return m_pImpl->m_unCurrentBufferSizeMilliseconds;
}
std::uint64_t VTAudioDetails::preferredBufferSizeMilliseconds() const
{
    return m_pImpl->m_unPreferredBufferSizeMilliseconds;
}
// The rates are handed out unscaled, in whatever unit the native record used.
std::uint64_t VTAudioDetails::currentPacketLossRate() const { return m_pImpl->m_unCurrentPacketLossRate; }
std::uint64_t VTAudioDetails::currentDiscardRate() const { return m_pImpl->m_unCurrentDiscardRate; }
std::uint64_t VTAudioDetails::currentExpandRate() const { return m_pImpl->m_unCurrentExpandRate; }
std::uint64_t VTAudioDetails::currentPreemptiveRate() const { return m_pImpl->m_unCurrentPreemptiveRate; }
std::uint64_t VTAudioDetails::currentAccelerateRate() const { return m_pImpl->m_unCurrentAccelerateRate; }
