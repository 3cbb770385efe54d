// Battery level of the device, from the kernel's power-supply class.
#pragma once

#include <string>

namespace platform::system {

// Percent of the first battery (by name) under /sys/class/power_supply; -1 when there is none
// or it reports no capacity.
float GetBatteryLevel();
// The same under another directory, for tests.
float ReadBatteryLevel(const std::string& powerSupplyDirectory);

}  // namespace platform::system
