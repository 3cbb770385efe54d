// What the media engine measured of one video stream. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/foundation/NSObject.h"

class VTVideoStatistics : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTVideoStatistics() override;

    // " {" and "name = value;" per property, "}", on one line.
    std::string description() const override;

    std::uint64_t targetFrameRate() const;
    std::uint64_t actualFrameRate() const;
    std::uint64_t width() const;
    std::uint64_t height() const;
    std::uint64_t jitterBufferSizeMilliseconds() const;
    std::uint64_t targetBitrate() const;
    std::uint64_t actualBitrate() const;
    std::uint64_t packetCount() const;
    std::uint64_t byteCount() const;
    std::uint64_t keyFrameCount() const;
    std::uint64_t packetLossTotal() const;
    std::uint64_t packetLossFraction() const;

protected:
    VTVideoStatistics();
    // The properties the class declares (this one's or a subclass's own), as a
    // property-list dictionary on one line.
    virtual std::string VTPropertyDescriptionForObject(const std::type_info& objectClass) const;

private:
    std::unique_ptr<Impl> m_pImpl;
};
