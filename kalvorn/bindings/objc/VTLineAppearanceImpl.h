// What a VTLineAppearance keeps.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTLineAppearance.h"

// Storage filled once by initWithLineId; until then the numbers are 0 and the address empty.
struct VT_HIDDEN VTLineAppearance::Impl {
    std::int64_t m_nLineId = 0;
    std::int64_t m_nButtonLocation = 0;
    bool m_bBridged = false;
    std::string m_sLineOwnerAddress;
};
