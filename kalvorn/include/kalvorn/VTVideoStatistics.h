// What the media engine measured of one video stream. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/foundation/NSObject.h"

namespace vantorkit::media {
struct CVideoCommonStatistics;
}

class VTVideoStatistics : public platform::foundation::NSObject {
public:
    // Null for a null record.
    static std::shared_ptr<VTVideoStatistics> initWithCommonDetails(
        const vantorkit::media::CVideoCommonStatistics* details);

    // " {" and "name = value;" per property, "}", on one line.
    std::string description() const override;

    std::uint64_t targetFrameRate() const { return m_unTargetFrameRate; }
    std::uint64_t actualFrameRate() const { return m_unActualFrameRate; }
    std::uint64_t width() const { return m_unWidth; }
    std::uint64_t height() const { return m_unHeight; }
    std::uint64_t jitterBufferSizeMilliseconds() const { return m_unJitterBufferSizeMilliseconds; }
    std::uint64_t targetBitrate() const { return m_unTargetBitrate; }
    std::uint64_t actualBitrate() const { return m_unActualBitrate; }
    std::uint64_t packetCount() const { return m_unPacketCount; }
    std::uint64_t byteCount() const { return m_unByteCount; }
    std::uint64_t keyFrameCount() const { return m_unKeyFrameCount; }
    std::uint64_t packetLossTotal() const { return m_unPacketLossTotal; }
    std::uint64_t packetLossFraction() const { return m_unPacketLossFraction; }

protected:
    VTVideoStatistics() = default;
    void initialize(const vantorkit::media::CVideoCommonStatistics& details);
    // The properties the class declares (this one's or a subclass's own), as a
    // property-list dictionary on one line.
    virtual std::string VTPropertyDescriptionForObject(const std::type_info& objectClass) const;

private:
    std::uint64_t m_unTargetFrameRate = 0;
    std::uint64_t m_unActualFrameRate = 0;
    std::uint64_t m_unWidth = 0;
    std::uint64_t m_unHeight = 0;
    std::uint64_t m_unJitterBufferSizeMilliseconds = 0;
    std::uint64_t m_unTargetBitrate = 0;
    std::uint64_t m_unActualBitrate = 0;
    std::uint64_t m_unPacketCount = 0;
    std::uint64_t m_unByteCount = 0;
    std::uint64_t m_unKeyFrameCount = 0;
    std::uint64_t m_unPacketLossTotal = 0;
    std::uint64_t m_unPacketLossFraction = 0;
};
