// Text helpers: numbers in text, character classes, case, white space,
// splitting and joining. Bytes of 128 and above belong to no class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorkit {

// Outside 32..126, except tab, line feed and carriage return.
constexpr bool IsNonPrintableCharacter(unsigned char c)
{
    return (c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r';
}

// "0x" (lower-case x) and at least one hexadecimal digit, nothing else.
bool IsHexadecimal(const std::string& text);

// Hexadecimal after "0x" (see IsHexadecimal), otherwise atoi: decimal, 0 without digits.
std::int32_t StringToInt(const std::string& text);
// Hexadecimal after "0x", otherwise strtoul with base 0 (so "010" is 8), cut to 32 bits.
std::uint32_t StringToUInt(const std::string& text);

std::string ToString(std::int32_t value);
std::string ToString(std::uint32_t value);
std::string ToString(std::int64_t value);
std::string ToString(std::uint64_t value);
std::string BoolToString(bool value);

// True for the empty text.
bool IsDigitsOnly(const std::string& text);
// Only hexadecimal digits, '.', ':', '[' and ']', and not empty; the structure is not checked.
bool IsIPAddressText(const std::string& text);

// ASCII capitals lowered; every other byte as it is.
constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower case by the global locale's ctype facet.
std::string ToLower(const std::string& text);
// Same length and the same bytes once ASCII capitals are lowered; other bytes compare as they are.
bool EqualsIgnoreCase(std::string_view left, std::string_view right);

std::string Trim(std::string text);
std::string TrimLeft(std::string text);
std::string TrimRight(std::string text);

// The text without every character that occurs in the set.
std::string RemoveCharacters(const std::string& text, const std::string& characters);

// Pieces as a line reader reads lines ending in the delimiter: "a,,b" gives three
// pieces, "a,b," two, the empty text none.
std::vector<std::string> Tokenize(const std::string& text, char delimiter);
std::string JoinStrings(const std::vector<std::string>& pieces, const std::string& separator);

// False for an empty suffix or one longer than the text.
bool StringEndsWith(const std::string& text, const std::string& suffix);

// The process-wide empty text, for functions that return a text by reference.
const std::string& GetEmptyString();

}  // namespace vantorkit
