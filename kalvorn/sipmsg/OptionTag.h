// OptionTag: a set of SIP option tags; bit i stands for kOptionTagNames[i].
#pragma once

#include <cstdint>

namespace com::norvane::sip {

class Builder;
class Scanner;

class OptionTag {
public:
    // A comma-separated list; false when a tag is unknown (the known ones are still set).
    static bool Parse(Scanner& scanner, std::uint32_t& set);
    // The names of the set bits from bit 0 up, separated by "," without blanks.
    static void Write(std::uint32_t set, Builder& builder);
};

}  // namespace com::norvane::sip
