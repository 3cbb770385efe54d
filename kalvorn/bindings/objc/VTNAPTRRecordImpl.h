// What a VTNAPTRRecord keeps.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTNAPTRRecord.h"

// Storage for one record, written once by initWithTarget and afterwards only read through the
// getters.
struct VT_HIDDEN VTNAPTRRecord::Impl {
    std::string m_sTarget;
    std::uint64_t m_ullTransport = 0;
    std::uint64_t m_ullOrder = 0;
    std::uint64_t m_ullPreference = 0;
};
