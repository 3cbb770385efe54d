// What the media engine measured of a sent video stream, with the marks its
// packets leave with. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VTVideoStatistics.h"

namespace vantorkit::media {
struct CVideoTransmitStatistics;
}

class VTVideoTransmitStatistics : public VTVideoStatistics {
public:
    // Null for a null record.
    static std::shared_ptr<VTVideoTransmitStatistics> initWithTransmitDetails(
        const vantorkit::media::CVideoTransmitStatistics* details);

    // Its own two properties, then the common ones, on one line.
    std::string description() const override;

    std::uint64_t RTP8021pTag() const { return m_unRTP8021pTag; }
    std::uint64_t RTPDSCP() const { return m_unRTPDSCP; }

protected:
    std::string VTPropertyDescriptionForObject(const std::type_info& objectClass) const override;

private:
    VTVideoTransmitStatistics() = default;

    std::uint64_t m_unRTP8021pTag = 0;
    std::uint64_t m_unRTPDSCP = 0;
};
