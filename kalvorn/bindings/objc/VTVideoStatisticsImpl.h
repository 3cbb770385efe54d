// What a VTVideoStatistics keeps, and how it is made from the media engine's record.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTVideoStatistics.h"

namespace vantorkit::media {
struct CVideoCommonStatistics;
}

struct VT_HIDDEN VTVideoStatistics::Impl {
    // Null for a null record.
    static std::shared_ptr<VTVideoStatistics> initWithCommonDetails(
        const vantorkit::media::CVideoCommonStatistics* details);
    // The common values of the record, into the object (or a subclass's object).
    static void initialize(VTVideoStatistics& statistics, const vantorkit::media::CVideoCommonStatistics& details);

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
