// Character classes and text helpers.
#pragma once

namespace vantorkit {

// Outside 32..126, except tab, line feed and carriage return.
constexpr bool IsNonPrintableCharacter(unsigned char c)
{
    return (c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r';
}

}  // namespace vantorkit
