// The values of the BFCP "setup" and "floorctrl" attributes (RFC 4145, RFC
// 4583) as the media framework numbers them. Texts are compared exactly.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantorkit {

// "none" 0, "active" 1, "passive" 2, "actpass" 3; any other text 0.
std::int32_t ConvertBFCPSetup(std::string_view text);
// "none" 0, "c-only" 1, "s-only" 2, "c-s" 3, "c-only s-only" 4; any other text 0.
std::int32_t ConvertBFCPFloorControl(std::string_view text);

}  // namespace vantorkit
