#include "base/TimeSpan.h"

#include <gtest/gtest.h>

namespace vantorkit {
namespace {

struct SpanCase {
    const char* name;
    std::int64_t seconds;
    std::uint64_t total;
    std::uint32_t total32, days, hours, minutes, secs;
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class TimeSpanTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(TimeSpanTest, BreaksDownTheTotal)
{
    const SpanCase& c = GetParam();
    const CTimeSpan span(c.seconds);
    EXPECT_EQ(span.GetTotalSeconds(), c.total);
    EXPECT_EQ(span.GetTotalSeconds32(), c.total32);
    EXPECT_EQ(span.GetDays(), c.days);
    EXPECT_EQ(span.GetHours(), c.hours);
    EXPECT_EQ(span.GetMinutes(), c.minutes);
    EXPECT_EQ(span.GetSeconds(), c.secs);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeSpanTest,
                         ::testing::Values(SpanCase{"Negative", -5, 0, 0, 0, 0, 0, 0},
                                           SpanCase{"OneOfEach", 90061, 90061, 90061, 1, 1, 1, 1},
                                           SpanCase{"JustUnderADay", 86399, 86399, 86399, 0, 23, 59, 59},
                                           SpanCase{"Beyond32Bits", (std::int64_t{1} << 32) + 5,
                                                    (std::uint64_t{1} << 32) + 5, 5, 49710, 6, 28, 21}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeSpan, DefaultIsEmpty)
{
    const CTimeSpan span;
    EXPECT_EQ(span.GetTotalSeconds(), 0u);
    EXPECT_EQ(span.GetDays(), 0u);
}

}  // namespace
}  // namespace vantorkit
