// What a VTSRVRecord keeps.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTSRVRecord.h"

// Storage for one record, written once by initWithHostname and afterwards only read through the
// getters.
struct VT_HIDDEN VTSRVRecord::Impl {
    std::string m_sHostname;
    std::uint64_t m_ullPort = 0;
    std::uint64_t m_ullPriority = 0;
    std::uint64_t m_ullWeight = 0;
};
