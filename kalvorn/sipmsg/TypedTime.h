// TypedTime: an SDP time with an optional unit letter (d, h, m).
#pragma once

#include <cstdint>

namespace com::norvane::sip {

class Builder;
class RStoreBase;
class Scanner;

class TypedTime {
public:
    enum Unit : std::uint16_t { kSeconds = 0, kMinutes = 1, kHours = 2, kDays = 3 };

    // [-]digits[d|h|m] in seconds. False for a non-numeric value or one out of range.
    static bool Parse(Scanner& scanner, std::int64_t& seconds);
    // The same grammar, keeping value and unit (another lower-case letter gives seconds).
    static bool ParseTyped(Scanner& scanner, TypedTime& time);
    // In seconds with WriteCompactSeconds when compact or when a unit is set,
    // else the value as it is.
    void Write(Builder& builder, bool compact) const;
    TypedTime* CopyTo(RStoreBase* store) const;

    std::int64_t mValue = 0;
    std::uint16_t mUnit = kSeconds;
};

// The largest unit that divides the seconds exactly ("2h", "90", "0d").
void WriteCompactSeconds(Builder& builder, std::int64_t seconds);

}  // namespace com::norvane::sip
