// The scanner's character classes: one table of 16-bit class masks indexed by
// byte value. Bytes 128-255 are in no class.
#pragma once

#include <array>
#include <cstdint>

namespace com::norvane::sip {

enum CharClass : std::uint16_t {
    kWordChar = 1,         // RFC 3261 word (Call-ID values)
    kTokenChar = 2,        // RFC 3261 token
    kAlnumChar = 4,
    kDigitChar = 8,
    kParamChar = 16,
    kUriHeaderChar = 32,
    kHexChar = 64,
    kSchemeChar = 128,
    kHostChar = 256,       // letters, digits, "-" and "."
    kUserChar = 512,       // RFC 3261 user characters without "%"
    kPasswordChar = 1024,
    kBlankChar = 2048,     // SP and HT
    kPhoneDigit = 16384,
};

namespace detail {

struct ClassMembers {
    std::uint16_t bit;
    bool letters;
    bool digits;
    const char* others;
};

constexpr ClassMembers kClassMembers[] = {
    {kWordChar, true, true, "-.!%*_+`'~()<>:\\/[]?{}\""},
    {kTokenChar, true, true, "-.!%*_+`'~"},
    {kAlnumChar, true, true, ""},
    {kDigitChar, false, true, ""},
    {kParamChar, true, true, "!$%&'()*+-./:[]_`~"},
    {kUriHeaderChar, true, true, "!$'()*+-./:?[]_~"},
    {kHexChar, false, true, "ABCDEFabcdef"},
    {kSchemeChar, true, true, "+-."},
    {kHostChar, true, true, "-."},
    {kUserChar, true, true, "!$&'()*+,-./;=?_~"},
    {kPasswordChar, true, true, "!$&'()*+,-.=_~"},
    {kBlankChar, false, false, " \t"},
    {kPhoneDigit, false, true, "#()*-.ABCDPWabcdpw"},
};

constexpr std::array<std::uint16_t, 256> BuildCharClasses()
{
    std::array<std::uint16_t, 256> table{};
    for (const ClassMembers& members : kClassMembers) {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool digit = c >= '0' && c <= '9';
            if ((members.letters && letter) || (members.digits && digit)) {
                table[c] |= members.bit;
            }
        }
        for (const char* other = members.others; *other; ++other) {
            table[static_cast<std::uint8_t>(*other)] |= members.bit;
        }
    }
    return table;
}

}  // namespace detail

inline constexpr std::array<std::uint16_t, 256> kCharClasses = detail::BuildCharClasses();

constexpr bool IsInClass(char c, std::uint16_t mask)
{
    return (kCharClasses[static_cast<std::uint8_t>(c)] & mask) != 0;
}

constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// 0-15, or -1 for a character that is not a hexadecimal digit.
constexpr int HexDigitValue(char c)
{
    return IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

constexpr char ToLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace com::norvane::sip
