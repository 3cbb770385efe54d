// What a VTCapability keeps, and how it is made from the native capability.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTCapability.h"

namespace vantorkit {
class CCapability;
}

struct VT_HIDDEN VTCapability::Impl {
    // Null for a null record.
    static std::shared_ptr<VTCapability> initWithNativeCapability(const vantorkit::CCapability* capability);
    // Native 13, 14 and 15 are host 15, 13 and 14; 1 to 12 and 16 stay; anything else is 0.
    static std::uint64_t mapDenialReason(std::uint32_t reason);
    // The exact inverse.
    static std::uint32_t mapDenialReasonToNative(std::uint64_t reason);

    bool m_bAllowed = false;
    std::uint64_t m_unDenialReason = 0;
};
