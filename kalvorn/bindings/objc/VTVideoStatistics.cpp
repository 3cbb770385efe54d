#include "kalvorn/VTVideoStatistics.h"

#include <algorithm>

#include "bindings/objc/VTUtilities.h"
#include "kalvorn/VTVideoTransmitStatistics.h"
#include "platform/pellumar/MediaDetails.h"

using vantorkit::objc::VTPropertyList;
using vantorkit::objc::VTPropertyValue;

namespace {

// A dictionary's description on one line.
std::string OneLine(const VTPropertyList& properties)
{
    std::string text = vantorkit::objc::VTPropertyDictionaryDescription(properties);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

}  // namespace

std::shared_ptr<VTVideoStatistics> VTVideoStatistics::initWithCommonDetails(
    const vantorkit::media::CVideoCommonStatistics* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTVideoStatistics> object(new VTVideoStatistics());
    object->initialize(*details);
    return object;
}

void VTVideoStatistics::initialize(const vantorkit::media::CVideoCommonStatistics& details)
{
    m_unTargetFrameRate = details.m_unTargetFrameRate;
    m_unActualFrameRate = details.m_unActualFrameRate;
    m_unWidth = details.m_unWidth;
    m_unHeight = details.m_unHeight;
    m_unJitterBufferSizeMilliseconds = details.m_unJitterBufferSizeMs;
    m_unTargetBitrate = details.m_unTargetBitrate;
    m_unActualBitrate = details.m_unActualBitrate;
    m_unPacketCount = details.m_unPacketCount;
    m_unByteCount = details.m_unByteCount;
    m_unKeyFrameCount = details.m_unKeyFrameCount;
    m_unPacketLossTotal = details.m_unPacketLossTotal;
    m_unPacketLossFraction = details.m_unPacketLossFraction;
}

std::string VTVideoStatistics::VTPropertyDescriptionForObject(const std::type_info& objectClass) const
{
    if (objectClass != typeid(VTVideoStatistics)) {
        return OneLine({});
    }
    const auto number = [](std::uint64_t value) { return VTPropertyValue(value); };
    return OneLine({
        {"targetFrameRate", number(m_unTargetFrameRate)},
        {"actualFrameRate", number(m_unActualFrameRate)},
        {"width", number(m_unWidth)},
        {"height", number(m_unHeight)},
        {"jitterBufferSizeMilliseconds", number(m_unJitterBufferSizeMilliseconds)},
        {"targetBitrate", number(m_unTargetBitrate)},
        {"actualBitrate", number(m_unActualBitrate)},
        {"packetCount", number(m_unPacketCount)},
        {"byteCount", number(m_unByteCount)},
        {"keyFrameCount", number(m_unKeyFrameCount)},
        {"packetLossTotal", number(m_unPacketLossTotal)},
        {"packetLossFraction", number(m_unPacketLossFraction)},
    });
}

std::string VTVideoStatistics::description() const
{
    return " " + VTPropertyDescriptionForObject(typeid(VTVideoStatistics));
}

std::shared_ptr<VTVideoTransmitStatistics> VTVideoTransmitStatistics::initWithTransmitDetails(
    const vantorkit::media::CVideoTransmitStatistics* details)
{
    if (details == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTVideoTransmitStatistics> object(new VTVideoTransmitStatistics());
    object->initialize(*details);
    object->m_unRTP8021pTag = details->m_unRTP8021pTag;
    object->m_unRTPDSCP = details->m_unRTPDSCP;
    return object;
}

std::string VTVideoTransmitStatistics::VTPropertyDescriptionForObject(const std::type_info& objectClass) const
{
    if (objectClass != typeid(VTVideoTransmitStatistics)) {
        return VTVideoStatistics::VTPropertyDescriptionForObject(objectClass);
    }
    return OneLine({{"RTP8021pTag", VTPropertyValue(m_unRTP8021pTag)}, {"RTPDSCP", VTPropertyValue(m_unRTPDSCP)}});
}

std::string VTVideoTransmitStatistics::description() const
{
    return " " + VTPropertyDescriptionForObject(typeid(VTVideoTransmitStatistics)) + " " +
           VTVideoStatistics::description();
}
