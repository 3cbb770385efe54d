// The video side of the media engine.
#pragma once

#include <cstdint>

namespace vantorkit::media {

class IVideoEngine {
public:
    // A hold on the engine the interface belongs to.
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IVideoEngine() = default;
};

}  // namespace vantorkit::media
