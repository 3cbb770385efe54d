// What the media engine measured of a sent video stream, with the marks its
// packets leave with. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VTVideoStatistics.h"

class VTVideoTransmitStatistics : public VTVideoStatistics {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTVideoTransmitStatistics() override;

    // Its own two properties, then the common ones, on one line.
    std::string description() const override;

    std::uint64_t RTP8021pTag() const;
    std::uint64_t RTPDSCP() const;

protected:
    std::string VTPropertyDescriptionForObject(const std::type_info& objectClass) const override;

private:
    VTVideoTransmitStatistics();

    std::unique_ptr<Impl> m_pImpl;
};
