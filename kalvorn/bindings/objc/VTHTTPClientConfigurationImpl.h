// What a VTHTTPClientConfiguration keeps, and its conversions from and to the native record.
#pragma once

#include <cstdint>
#include <memory>

#include "api/UserConfiguration.h"
#include "bindings/objc/Hidden.h"
#include "kalvorn/VTHTTPClientConfiguration.h"

struct VT_HIDDEN VTHTTPClientConfiguration::Impl {
    static std::shared_ptr<VTHTTPClientConfiguration> initWithNativeConfiguration(
        const vantorkit::CHTTPClientConfiguration* configuration);
    // Each time-out keeps its low 32 bits.
    static vantorkit::CHTTPClientConfiguration nativeConfiguration(const VTHTTPClientConfiguration& object);

    std::uint64_t m_unLocalVideoResponseTimeout = 0;
    std::uint64_t m_unResponseTimeout = 0;
    std::uint64_t m_unFastResponseTimeout = 0;
    bool m_bSelectCodecBasedOnCallerPreferences = false;
};
