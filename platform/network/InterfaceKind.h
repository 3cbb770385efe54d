// What kind of network an interface reaches, read from its name: the device
// names first ("en0" and "en7" Wi-Fi, "pdp_ip0" cellular), then the Linux ones
// (modems "wwan", "rmnet", "ccmni" cellular; wireless "wl" Wi-Fi; wired "eth"
// and "en" counted as Wi-Fi unless the setting says otherwise). Everything else
// (loopback, bridges, veth, tunnels, containers) is neither.
#pragma once

#include <string_view>

namespace platform::network {

enum class InterfaceKind { eNone, eWiFi, eCellular };

InterfaceKind ClassifyInterface(std::string_view name);

// Process-wide, true at start: a wired link counts as Wi-Fi for calling preferences.
void SetWiredInterfacesCountAsWiFi(bool countAsWiFi);
bool WiredInterfacesCountAsWiFi();

}  // namespace platform::network
