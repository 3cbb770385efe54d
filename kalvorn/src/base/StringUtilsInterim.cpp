#include "base/StringUtilsInterim.h"

#include <cstdio>
#include <cstdlib>
#include <locale>

namespace vantorkit {
namespace {

bool IsAsciiHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t ScanHex(const std::string& text)
{
    unsigned int value = 0;
    std::sscanf(text.c_str(), "%x", &value);
    return value;
}

}  // namespace

bool IsHexadecimal(const std::string& text)
{
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') {
        return false;
    }
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (!IsAsciiHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

bool IsDigitsOnly(const std::string& text)
{
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::int32_t StringToInt(const std::string& text)
{
    if (IsHexadecimal(text)) {
        return static_cast<std::int32_t>(ScanHex(text));
    }
    return std::atoi(text.c_str());
}

std::uint32_t StringToUInt(const std::string& text)
{
    if (IsHexadecimal(text)) {
        return ScanHex(text);
    }
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

std::string ToLower(const std::string& text)
{
    std::string result = text;
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    facet.tolower(result.data(), result.data() + result.size());
    return result;
}

}  // namespace vantorkit
