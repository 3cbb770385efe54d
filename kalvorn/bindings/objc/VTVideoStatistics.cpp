/*
 * Keeps video figures copied from the media engine and prints them, for a common set and for a
 * transmit set that extends it. The transmit class derives from the common one and each level has
 * an Impl of its own: initialize fills the common part for both, and initWithTransmitDetails then
 * adds the two transmit values. Printing is split the same way, with a type_info that selects the
 * level whose properties are wanted.
 */
#include "bindings/objc/VTVideoStatisticsImpl.h"

#include <algorithm>

#include "bindings/objc/VTUtilities.h"
#include "bindings/objc/VTVideoTransmitStatisticsImpl.h"
#include "platform/pellumar/MediaDetails.h"

using vantorkit::objc::VTPropertyList;
using vantorkit::objc::VTPropertyValue;

namespace {

// A dictionary's description on one line.
std::string OneLine(const VTPropertyList& properties)
{
    std::string text = vantorkit::objc::VTPropertyDictionaryDescription(properties);
    // std::remove only moves the kept characters forward and returns their new end; erase then
    // cuts off the leftover tail. Line breaks are dropped without a space in their place, so
    // "a\nb" becomes "ab".
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

}  // namespace

VTVideoStatistics::VTVideoStatistics() : m_pImpl(std::make_unique<Impl>()) {}
VTVideoStatistics::~VTVideoStatistics() = default;

std::shared_ptr<VTVideoStatistics> VTVideoStatistics::Impl::initWithCommonDetails(
    const vantorkit::media::CVideoCommonStatistics* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTVideoStatistics> object(new VTVideoStatistics());
    // initialize takes references, so the null check has to come first.
    initialize(*object, *details);
    return object;
}

void VTVideoStatistics::Impl::initialize(VTVideoStatistics& statistics,
                                         const vantorkit::media::CVideoCommonStatistics& details)
{
    // The parameter's type is the base class, so this is the common Impl even when the object is a
    // transmit one. All twelve fields are overwritten, and nothing from an earlier fill remains.
    Impl& impl = *statistics.m_pImpl;
    impl.m_unTargetFrameRate = details.m_unTargetFrameRate;
    impl.m_unActualFrameRate = details.m_unActualFrameRate;
    impl.m_unWidth = details.m_unWidth;
    impl.m_unHeight = details.m_unHeight;
    impl.m_unJitterBufferSizeMilliseconds = details.m_unJitterBufferSizeMs;
    impl.m_unTargetBitrate = details.m_unTargetBitrate;
    impl.m_unActualBitrate = details.m_unActualBitrate;
    impl.m_unPacketCount = details.m_unPacketCount;
    impl.m_unByteCount = details.m_unByteCount;
    impl.m_unKeyFrameCount = details.m_unKeyFrameCount;
    impl.m_unPacketLossTotal = details.m_unPacketLossTotal;
    impl.m_unPacketLossFraction = details.m_unPacketLossFraction;
}

std::string VTVideoStatistics::VTPropertyDescriptionForObject(const std::type_info& objectClass) const
{
    // typeid compares exact types and not ancestry. Asked for VTVideoTransmitStatistics, this
    // level answers with an empty dictionary.
    if (objectClass != typeid(VTVideoStatistics)) {
        return OneLine({});
    }
    const auto number = [](std::uint64_t value) { return VTPropertyValue(value); };
    return OneLine({
        {"targetFrameRate", number(m_pImpl->m_unTargetFrameRate)},
        {"actualFrameRate", number(m_pImpl->m_unActualFrameRate)},
        {"width", number(m_pImpl->m_unWidth)},
        {"height", number(m_pImpl->m_unHeight)},
        {"jitterBufferSizeMilliseconds", number(m_pImpl->m_unJitterBufferSizeMilliseconds)},
        {"targetBitrate", number(m_pImpl->m_unTargetBitrate)},
        {"actualBitrate", number(m_pImpl->m_unActualBitrate)},
        {"packetCount", number(m_pImpl->m_unPacketCount)},
        {"byteCount", number(m_pImpl->m_unByteCount)},
        {"keyFrameCount", number(m_pImpl->m_unKeyFrameCount)},
        {"packetLossTotal", number(m_pImpl->m_unPacketLossTotal)},
        {"packetLossFraction", number(m_pImpl->m_unPacketLossFraction)},
    });
}

std::string VTVideoStatistics::description() const
{
    // A transmit object gives the same text here even if the call is dispatched to its own
    // version, because that version hands this type back to the base.
    return " " + VTPropertyDescriptionForObject(typeid(VTVideoStatistics));
}

// The base constructor runs first and makes the common Impl, so a transmit object owns two. Inside
// this class m_pImpl means the transmit one and hides the base's.
VTVideoTransmitStatistics::VTVideoTransmitStatistics() : m_pImpl(std::make_unique<Impl>()) {}
VTVideoTransmitStatistics::~VTVideoTransmitStatistics() = default;

std::shared_ptr<VTVideoTransmitStatistics> VTVideoTransmitStatistics::Impl::initWithTransmitDetails(
    const vantorkit::media::CVideoTransmitStatistics* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTVideoTransmitStatistics> object(new VTVideoTransmitStatistics());
    // Fills the common Impl from the same record; the two lines after it write to the transmit
    // Impl.
    VTVideoStatistics::Impl::initialize(*object, *details);
    object->m_pImpl->m_unRTP8021pTag = details->m_unRTP8021pTag;
    object->m_pImpl->m_unRTPDSCP = details->m_unRTPDSCP;
    return object;
}

std::string VTVideoTransmitStatistics::VTPropertyDescriptionForObject(const std::type_info& objectClass) const
{
    if (objectClass != typeid(VTVideoTransmitStatistics)) {
        // The class name in the call matters: without it the call would come back to this method
        // with the same type and never end.
        return VTVideoStatistics::VTPropertyDescriptionForObject(objectClass);
    }
    return OneLine({{"RTP8021pTag", VTPropertyValue(m_pImpl->m_unRTP8021pTag)},
                    {"RTPDSCP", VTPropertyValue(m_pImpl->m_unRTPDSCP)}});
}

std::string VTVideoTransmitStatistics::description() const
{
    // The base description starts with a space of its own, so two spaces part the groups: " A" + "
    // " + " B" gives " A  B".
    return " " + VTPropertyDescriptionForObject(typeid(VTVideoTransmitStatistics)) + " " +
           VTVideoStatistics::description();
}

// The getters return what initialize last copied, or zero if it never ran.
std::uint64_t VTVideoStatistics::targetFrameRate() const { return m_pImpl->m_unTargetFrameRate; }
std::uint64_t VTVideoStatistics::actualFrameRate() const { return m_pImpl->m_unActualFrameRate; }
std::uint64_t VTVideoStatistics::width() const { return m_pImpl->m_unWidth; }
std::uint64_t VTVideoStatistics::height() const { return m_pImpl->m_unHeight; }
std::uint64_t VTVideoStatistics::jitterBufferSizeMilliseconds() const
{
    return m_pImpl->m_unJitterBufferSizeMilliseconds;
}
std::uint64_t VTVideoStatistics::targetBitrate() const { return m_pImpl->m_unTargetBitrate; }
std::uint64_t VTVideoStatistics::actualBitrate() const { return m_pImpl->m_unActualBitrate; }
std::uint64_t VTVideoStatistics::packetCount() const { return m_pImpl->m_unPacketCount; }
std::uint64_t VTVideoStatistics::byteCount() const { return m_pImpl->m_unByteCount; }
std::uint64_t VTVideoStatistics::keyFrameCount() const { return m_pImpl->m_unKeyFrameCount; }
std::uint64_t VTVideoStatistics::packetLossTotal() const { return m_pImpl->m_unPacketLossTotal; }
std::uint64_t VTVideoStatistics::packetLossFraction() const { return m_pImpl->m_unPacketLossFraction; }

std::uint64_t VTVideoTransmitStatistics::RTP8021pTag() const { return m_pImpl->m_unRTP8021pTag; }
std::uint64_t VTVideoTransmitStatistics::RTPDSCP() const { return m_pImpl->m_unRTPDSCP; }
