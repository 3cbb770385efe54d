// The video part of a user's configuration: over which networks calls may carry video.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CVideoUserConfiguration;
}

class VTVideoUserConfiguration : public platform::foundation::NSObject {
public:
    // Preference 1.
    static std::shared_ptr<VTVideoUserConfiguration> init();
    static std::shared_ptr<VTVideoUserConfiguration> initWithNativeConfiguration(
        const vantorkit::CVideoUserConfiguration* configuration);

    // A preference outside 1 to 3 becomes 0.
    vantorkit::CVideoUserConfiguration nativeConfiguration() const;

    // 0 no video, 1 any network, 2 Wi-Fi only, 3 as 1.
    std::int64_t enabledPreference() const { return m_nEnabledPreference; }
    void setEnabledPreference(std::int64_t value) { m_nEnabledPreference = value; }

private:
    VTVideoUserConfiguration() = default;

    std::int64_t m_nEnabledPreference = 0;
};
