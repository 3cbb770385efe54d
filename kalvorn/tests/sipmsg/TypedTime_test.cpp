#include "sipmsg/TypedTime.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

using test::BuilderText;
using test::NewStore;
using test::SipLogCapture;

struct TimeCase {
    const char* text;
    std::optional<std::int64_t> seconds;
};

void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class TypedTimeParse : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TypedTimeParse, ConvertsToSeconds)
{
    const std::string text = GetParam().text;
    Scanner scanner = test::ScannerOn(text);
    std::int64_t seconds = 0;
    EXPECT_EQ(TypedTime::Parse(scanner, seconds), GetParam().seconds.has_value());
    if (GetParam().seconds) {
        EXPECT_EQ(seconds, *GetParam().seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Times, TypedTimeParse,
                         ::testing::Values(TimeCase{"2h", 7200}, TimeCase{"90", 90}, TimeCase{"x", std::nullopt},
                                           TimeCase{"-1d", -86400}, TimeCase{"5m", 300}, TimeCase{"7s", 7},
                                           TimeCase{"3600 h", 3600}, TimeCase{"-", std::nullopt},
                                           TimeCase{"999999999999999999d", std::nullopt}));

TEST(TypedTime, NonNumericValueIsLogged)
{
    SipLogCapture log;
    const std::string text = "x";
    Scanner scanner(text.data(), 1);
    std::int64_t seconds = 0;
    EXPECT_FALSE(TypedTime::Parse(scanner, seconds));
    EXPECT_TRUE(log.Has("Non-numeric time value 78"));
}

std::string Compact(std::int64_t seconds)
{
    Builder builder;
    WriteCompactSeconds(builder, seconds);
    return BuilderText(builder);
}

TEST(TypedTime, CompactSecondsUseTheLargestExactUnit)
{
    EXPECT_EQ(Compact(7200), "2h");
    EXPECT_EQ(Compact(90), "90");
    EXPECT_EQ(Compact(0), "0d");
    EXPECT_EQ(Compact(172800), "2d");
    EXPECT_EQ(Compact(120), "2m");
    EXPECT_EQ(Compact(-3600), "-1h");
}

TEST(TypedTime, TypedFormKeepsTheUnitAndWritesBack)
{
    const struct {
        const char* text;
        std::int64_t value;
        std::uint16_t unit;
        const char* written;
        const char* compact;
    } cases[] = {
        {"90", 90, TypedTime::kSeconds, "90", "90"},
        {"120", 120, TypedTime::kSeconds, "120", "2m"},
        {"25h", 25, TypedTime::kHours, "25h", "25h"},
        {"60m", 60, TypedTime::kMinutes, "1h", "1h"},
        {"7x", 7, TypedTime::kSeconds, "7", "7"},
        {"999999999999999999d", 999999999999999999, TypedTime::kDays, "999999999999999999d", "999999999999999999d"},
    };
    auto store = NewStore();
    for (const auto& c : cases) {
        const std::string text = c.text;
        Scanner scanner = test::ScannerOn(text);
        TypedTime time;
        ASSERT_TRUE(TypedTime::ParseTyped(scanner, time)) << c.text;
        EXPECT_EQ(time.mValue, c.value) << c.text;
        EXPECT_EQ(time.mUnit, c.unit) << c.text;
        Builder plain;
        time.Write(plain, false);
        EXPECT_EQ(BuilderText(plain), c.written) << c.text;
        Builder compact;
        time.Write(compact, true);
        EXPECT_EQ(BuilderText(compact), c.compact) << c.text;
        TypedTime* copy = time.CopyTo(store.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->mValue, c.value);
    }
}

}  // namespace
}  // namespace com::norvane::sip
