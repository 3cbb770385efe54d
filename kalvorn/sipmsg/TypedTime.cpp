#include "sipmsg/TypedTime.h"

#include <new>

#include "sipmsg/Builder.h"
#include "sipmsg/CharClass.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

constexpr std::int64_t kUnitSeconds[] = {1, 60, 3600, 86400};

std::uint16_t UnitOf(char letter)
{
    switch (letter) {
    case 'm':
        return TypedTime::kMinutes;
    case 'h':
        return TypedTime::kHours;
    case 'd':
        return TypedTime::kDays;
    default:
        return TypedTime::kSeconds;
    }
}

}  // namespace

bool TypedTime::ParseTyped(Scanner& scanner, TypedTime& time)
{
    scanner.SkipLWS();
    const bool negative = !scanner.AtEnd() && scanner.mCurrent == '-';
    if (negative) {
        scanner.Advance(1);
    }
    if (scanner.AtEnd() || !IsDigit(scanner.mCurrent)) {
        SipLibraryLog(0, "TypedTime::Parse", "Non-numeric time value %x", static_cast<unsigned char>(scanner.mCurrent));
        return false;
    }
    const auto value = static_cast<std::uint64_t>(scanner.ScanInt64());
    time.mValue = static_cast<std::int64_t>(negative ? 0 - value : value);
    time.mUnit = kSeconds;
    if (!scanner.AtEnd() && scanner.mCurrent >= 'a' && scanner.mCurrent <= 'z') {
        time.mUnit = UnitOf(scanner.mCurrent);
        scanner.Advance(1);
    }
    return true;
}

bool TypedTime::Parse(Scanner& scanner, std::int64_t& seconds)
{
    TypedTime time;
    if (!ParseTyped(scanner, time)) {
        return false;
    }
    return !__builtin_mul_overflow(time.mValue, kUnitSeconds[time.mUnit], &seconds);
}

void TypedTime::Write(Builder& builder, bool compact) const
{
    const std::uint16_t unit = mUnit <= kDays ? mUnit : static_cast<std::uint16_t>(kSeconds);
    if (!compact && unit == kSeconds) {
        builder.AppendInt64(mValue);
        return;
    }
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(mValue, kUnitSeconds[unit], &seconds)) {
        builder.AppendInt64(mValue);  // too large in seconds: keep the unit
        builder.Append(&"smhd"[unit], 1);
        return;
    }
    WriteCompactSeconds(builder, seconds);
}

TypedTime* TypedTime::CopyTo(RStoreBase* store) const
{
    void* place = store ? store->Allocate(sizeof(TypedTime), true, true) : nullptr;
    return place ? new (place) TypedTime(*this) : nullptr;
}

void WriteCompactSeconds(Builder& builder, std::int64_t seconds)
{
    static const struct {
        std::int64_t size;
        char letter;
    } kUnits[] = {{86400, 'd'}, {3600, 'h'}, {60, 'm'}};
    for (const auto& unit : kUnits) {
        if (seconds % unit.size == 0) {
            builder.AppendInt64(seconds / unit.size);
            builder.Append(&unit.letter, 1);
            return;
        }
    }
    builder.AppendInt64(seconds);
}

}  // namespace com::norvane::sip
