#include "base/StringUtils.h"

#include <cstdlib>
#include <locale>
#include <sstream>

#include "base/Log.h"

namespace vantorkit {
namespace {

constexpr char kWhiteSpace[] = " \t\n\v\f\r";

bool IsAsciiHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What sscanf("%x") gives for a text IsHexadecimal accepts, without its undefined overflow.
std::uint32_t HexadecimalValue(const std::string& text)
{
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

template <typename T>
std::string StreamToString(T value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

}  // namespace

bool IsHexadecimal(const std::string& text)
{
    // "0x" and more than 16 digits do not fit a 64-bit long.
    if (text.size() >= 19) {
        VT_LOG_DEBUG << "IsHexadecimal: String length is more than capacity of long type.";
    }
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') {
        return false;
    }
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (!IsAsciiHexDigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::int32_t StringToInt(const std::string& text)
{
    if (IsHexadecimal(text)) {
        return static_cast<std::int32_t>(HexadecimalValue(text));
    }
    // atoi, with glibc's defined result on overflow.
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::uint32_t StringToUInt(const std::string& text)
{
    if (IsHexadecimal(text)) {
        return HexadecimalValue(text);
    }
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

std::string ToString(std::int32_t value) { return StreamToString(value); }
std::string ToString(std::uint32_t value) { return StreamToString(value); }
std::string ToString(std::int64_t value) { return StreamToString(value); }
std::string ToString(std::uint64_t value) { return StreamToString(value); }

std::string BoolToString(bool value) { return value ? "true" : "false"; }

bool IsDigitsOnly(const std::string& text)
{
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool IsIPAddressText(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!IsAsciiHexDigit(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '[' && c != ']') {
            return false;
        }
    }
    return true;
}

std::string ToLower(const std::string& text)
{
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    std::string result = text;
    for (char& c : result) {
        c = facet.tolower(c);
    }
    return result;
}

bool EqualsIgnoreCase(std::string_view left, std::string_view right)
{
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (ToLowerAscii(left[i]) != ToLowerAscii(right[i])) {
            return false;
        }
    }
    return true;
}

std::string Trim(std::string text) { return TrimLeft(TrimRight(std::move(text))); }

std::string TrimLeft(std::string text)
{
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    text.erase(0, first == std::string::npos ? text.size() : first);
    return text;
}

std::string TrimRight(std::string text)
{
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string RemoveCharacters(const std::string& text, const std::string& characters)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (characters.find(c) == std::string::npos) {
            result.push_back(c);
        }
    }
    return result;
}

std::vector<std::string> Tokenize(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string JoinStrings(const std::vector<std::string>& pieces, const std::string& separator)
{
    std::string result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            result += separator;
        }
        result += pieces[i];
    }
    return result;
}

bool StringEndsWith(const std::string& text, const std::string& suffix)
{
    if (suffix.empty() || suffix.size() > text.size()) {
        return false;
    }
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const std::string& GetEmptyString()
{
    static const std::string& empty = *new std::string();
    return empty;
}

}  // namespace vantorkit
