// What a VTDNSRecordReporter keeps.
#pragma once

#include <cstdint>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTDNSRecordReporter.h"

// Set when the reporter is made; the reporter's methods only read it.
struct VT_HIDDEN VTDNSRecordReporter::Impl {
    std::uint64_t m_ullToken = 0;
};
