// The client-wide proxy policy.
#pragma once

#include <cstdint>
#include <ostream>

namespace vantorkit {

enum ProxyMode : std::int32_t {
    eNO_PROXY = 0,
    eUSE_OPERATING_SYSTEM_SETTINGS = 1,
    eUSE_OPERATING_SYSTEM_SETTINGS_WITH_STUN = 2,
};

// The mode's name; any other value is a broken invariant.
std::ostream& ProxyModeToString(std::ostream& os, ProxyMode mode);

}  // namespace vantorkit
