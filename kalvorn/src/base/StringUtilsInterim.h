// Interim: the text conversions below belong in base/StringUtils.h, which is
// being extended on another branch. When that lands, delete this file and its
// .cpp and include base/StringUtils.h instead; the calls stay as they are.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

// "0x" (lower-case x) followed by at least one hexadecimal digit and nothing else.
bool IsHexadecimal(const std::string& text);
// Every byte an ASCII decimal digit; true for the empty text.
bool IsDigitsOnly(const std::string& text);
// Hexadecimal through "%x" when IsHexadecimal holds, otherwise atoi.
std::int32_t StringToInt(const std::string& text);
// Hexadecimal through "%x" when IsHexadecimal holds, otherwise strtoul base 0, cut to 32 bits.
std::uint32_t StringToUInt(const std::string& text);
// Lower case through the global locale's ctype facet.
std::string ToLower(const std::string& text);

}  // namespace vantorkit
