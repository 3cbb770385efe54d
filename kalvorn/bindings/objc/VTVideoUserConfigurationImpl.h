// What a VTVideoUserConfiguration keeps, and its conversions from and to the native record.
#pragma once

#include <cstdint>
#include <memory>

#include "api/UserConfiguration.h"
#include "bindings/objc/Hidden.h"
#include "kalvorn/VTVideoUserConfiguration.h"

struct VT_HIDDEN VTVideoUserConfiguration::Impl {
    static std::shared_ptr<VTVideoUserConfiguration> initWithNativeConfiguration(
        const vantorkit::CVideoUserConfiguration* configuration);
    // A preference outside 1 to 3 becomes 0.
    static vantorkit::CVideoUserConfiguration nativeConfiguration(const VTVideoUserConfiguration& object);

    std::int64_t m_nEnabledPreference = 0;
};
