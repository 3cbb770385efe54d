// What a VTServiceStatus keeps, and how it is made from the native status.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTServiceStatus.h"

namespace vantorkit {
class CServiceStatus;
}

struct VT_HIDDEN VTServiceStatus::Impl {
    // Null for a null record.
    static std::shared_ptr<VTServiceStatus> initWithNativeServiceStatus(const vantorkit::CServiceStatus* status);
    // 1 to 5 stay as they are, anything else is 0.
    static std::uint64_t mapDisabledReason(std::int32_t reason);

    std::uint64_t m_unDisabledReason = 0;
};
