// The video part of a user's configuration: over which networks calls may carry video.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

class VTVideoUserConfiguration : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTVideoUserConfiguration() override;

    // Preference 1.
    static std::shared_ptr<VTVideoUserConfiguration> init();

    // 0 no video, 1 any network, 2 Wi-Fi only, 3 as 1.
    std::int64_t enabledPreference() const;
    void setEnabledPreference(std::int64_t value);

private:
    VTVideoUserConfiguration();

    std::unique_ptr<Impl> m_pImpl;
};
