// Texts that describe the device in the client's user agent: the operating
// system with its version, and the machine's model name.
#pragma once

#include <string>

namespace platform::system {

// The kernel's name, a blank and its release numbers: "Linux 6_1", or
// "Linux 6_1_7" when the third number is not 0.
std::string GetOSVersionString();
// The machine's product name from the firmware tables; empty when there is none.
std::string GetDeviceModel();

// The same from given texts and files, for tests.
std::string FormatOSVersionString(const std::string& systemName, const std::string& release);
std::string ReadDeviceModel(const std::string& productNamePath);

}  // namespace platform::system
