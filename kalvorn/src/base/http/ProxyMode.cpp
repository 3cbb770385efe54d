#include "base/http/ProxyMode.h"

#include "base/Assert.h"

namespace vantorkit {

std::ostream& ProxyModeToString(std::ostream& os, ProxyMode mode)
{
    switch (mode) {
        case eNO_PROXY:
            return os << "eNO_PROXY";
        case eUSE_OPERATING_SYSTEM_SETTINGS:
            return os << "eUSE_OPERATING_SYSTEM_SETTINGS";
        case eUSE_OPERATING_SYSTEM_SETTINGS_WITH_STUN:
            return os << "eUSE_OPERATING_SYSTEM_SETTINGS_WITH_STUN";
    }
    VT_FATAL("Unhandled switch case");
}

}  // namespace vantorkit
