// The calling preference of a user's calls (over which networks a call may run)
// between the host's values and the native ones.
#pragma once

#include <cstdint>

#include "bindings/objc/Hidden.h"

class VT_HIDDEN VTMediaTransportPreferenceConverter {
public:
    // 1, 2 and 3 stay as they are, anything else becomes 0.
    static std::int64_t mapMediaTransportPreference(std::int32_t nativePreference);
    static std::int32_t nativeMediaTransportPreference(std::int64_t preference);

    VTMediaTransportPreferenceConverter() = delete;
};
