// What a VTVideoTransmitStatistics keeps beyond the common statistics, and how it is
// made from the media engine's record.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTVideoTransmitStatistics.h"

namespace vantorkit::media {
struct CVideoTransmitStatistics;
}

struct VT_HIDDEN VTVideoTransmitStatistics::Impl {
    // Null for a null record.
    static std::shared_ptr<VTVideoTransmitStatistics> initWithTransmitDetails(
        const vantorkit::media::CVideoTransmitStatistics* details);

    std::uint64_t m_unRTP8021pTag = 0;
    std::uint64_t m_unRTPDSCP = 0;
};
