/*
 * Sorts interface names by prefix; the order of the tests matters, since a name can match more
 * than one of them.
 */
#include "platform/network/InterfaceKind.h"

#include <atomic>

namespace platform::network {

namespace {
// Read at each classification of a wired name, so a change applies from the next call on.
std::atomic<bool> g_bWiredCountsAsWiFi{true};

bool StartsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes)
{
    for (const std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}
}  // namespace

InterfaceKind ClassifyInterface(std::string_view name)
{
    if (StartsWithAny(name, {"en0", "en7", "wl"})) {
        return InterfaceKind::eWiFi;
    }
    if (StartsWithAny(name, {"pdp_ip0", "wwan", "rmnet", "ccmni"})) {
        return InterfaceKind::eCellular;
    }
    // "enp3s0" gets here and follows the setting, while "en0" was already taken as Wi-Fi above.
    if (StartsWithAny(name, {"eth", "en"})) {
        return WiredInterfacesCountAsWiFi() ? InterfaceKind::eWiFi : InterfaceKind::eNone;
    }
    return InterfaceKind::eNone;
}

void SetWiredInterfacesCountAsWiFi(bool countAsWiFi) { g_bWiredCountsAsWiFi = countAsWiFi; }

bool WiredInterfacesCountAsWiFi() { return g_bWiredCountsAsWiFi; }

}  // namespace platform::network
