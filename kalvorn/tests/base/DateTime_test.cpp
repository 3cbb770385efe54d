#include "base/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/ScopedTimeZone.h"

namespace vantorkit {
namespace {

using TimeZone = test::CScopedTimeZone;

TEST(DateTime, TimesBelowOneAreTheInvalidTimeZero)
{
    for (const CDateTime& time : {CDateTime(), CDateTime(0), CDateTime(-5), CDateTime(CDateTime(), CTimeSpan(0))}) {
        EXPECT_EQ(time.GetTime(), 0);
        EXPECT_EQ(time.GetSubSeconds(), 0u);
        EXPECT_FALSE(time.IsValid());
    }
    EXPECT_TRUE(CDateTime(1).IsValid());
    EXPECT_EQ(CDateTime(CDateTime(100), CTimeSpan(20)).GetTime(), 120);
}

struct SetCase {
    const char* name;
    int hour, minute, second, day, month, year, milliseconds;
    bool accepted;
    std::int64_t seconds;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class DateTimeSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(DateTimeSetTest, ChecksAndConvertsAsUtc)
{
    const SetCase& c = GetParam();
    CDateTime time(12345);
    EXPECT_EQ(time.Set(c.hour, c.minute, c.second, c.day, c.month, c.year, c.milliseconds), c.accepted);
    EXPECT_EQ(time.GetTime(), c.seconds);
    EXPECT_EQ(time.GetSubSeconds(), c.accepted ? static_cast<std::uint32_t>(c.milliseconds) : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, DateTimeSetTest,
                         ::testing::Values(SetCase{"Month13", 0, 0, 0, 1, 13, 2021, 0, false, 0},
                                           SetCase{"Hour24", 24, 0, 0, 1, 1, 2021, 0, false, 0},
                                           SetCase{"Millis1000", 0, 0, 0, 1, 1, 2021, 1000, false, 0},
                                           SetCase{"Year1969", 0, 0, 0, 31, 12, 1969, 0, false, 0},
                                           SetCase{"Day0", 0, 0, 0, 0, 1, 2021, 0, false, 0},
                                           SetCase{"April31RollsToMay1", 0, 0, 0, 31, 4, 2021, 0, true, 1619827200},
                                           SetCase{"WithMillis", 13, 45, 10, 1, 5, 2024, 999, true, 1714571110},
                                           SetCase{"EpochIsValidInput", 0, 0, 0, 1, 1, 1970, 0, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DateTime, OrderUsesMillisecondsButDifferenceDoesNot)
{
    CDateTime earlier;
    CDateTime later;
    ASSERT_TRUE(earlier.Set(10, 0, 0, 1, 1, 2024, 100));
    ASSERT_TRUE(later.Set(10, 0, 0, 1, 1, 2024, 900));
    EXPECT_TRUE(earlier < later);
    EXPECT_TRUE(later > earlier);
    EXPECT_FALSE(later < earlier);
    EXPECT_EQ((later - earlier).GetTotalSeconds(), 0u);
    EXPECT_EQ((CDateTime(100) - CDateTime(40)).GetTotalSeconds(), 60u);
    EXPECT_EQ((CDateTime(40) - CDateTime(100)).GetTotalSeconds(), 0u);
}

TEST(DateTime, FormatInUtc)
{
    EXPECT_EQ(CDateTime(86400).Format("%Y-%m-%d %H:%M:%S"), "1970-01-02 00:00:00");
    EXPECT_EQ(CDateTime(0).Format("%Y"), "");
    EXPECT_EQ(CDateTime(86400).Format(""), "");
    // Needs more than four bytes per pattern byte: the empty text.
    EXPECT_EQ(CDateTime(86400).Format("%c"), "");
}

struct ZoneCase {
    const char* name;
    const char* zone;
    std::int64_t utcSeconds;
    const char* local;
};
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class DateTimeZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DateTimeZoneTest, LocalTextCarriesTheOffset)
{
    const TimeZone zone(GetParam().zone);
    EXPECT_EQ(CDateTime(GetParam().utcSeconds).ToLocalString(), GetParam().local);
}

// 2024-05-01 11:45:10 UTC is 1714563910.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTimeZoneTest,
    ::testing::Values(ZoneCase{"TwoHoursEast", "<+02>-2", 1714563910, "2024-05-01 13:45:10 (UTC+02:00)"},
                      ZoneCase{"HalfHourEast", "<+0530>-5:30", 1714563910, "2024-05-01 17:15:10 (UTC+05:30)"},
                      ZoneCase{"EightHoursWest", "<-08>8", 1714563910, "2024-05-01 03:45:10 (UTC-08:00)"},
                      ZoneCase{"Utc", "UTC0", 1714563910, "2024-05-01 11:45:10 (UTC+00:00)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateTime, TimeZeroHasNoLocalTexts)
{
    const TimeZone zone("<+02>-2");
    EXPECT_EQ(CDateTime().GetTimeZoneText(), "");
    EXPECT_EQ(CDateTime().FormatLocal("%H"), "");
}

TEST(DateTime, NowIsValidAndLocalTextHasItsShape)
{
    EXPECT_TRUE(CDateTime::Now().IsValid());
    EXPECT_EQ(GetLocalDateTimeText().size(), std::string("2024-05-01 13:45:10 (UTC+02:00)").size());
}

}  // namespace
}  // namespace vantorkit
