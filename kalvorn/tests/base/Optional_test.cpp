#include "base/Optional.h"

#include <gtest/gtest.h>

#include <string>

#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

TEST(Optional, PresenceAndValue)
{
    COptional<std::string> text;
    EXPECT_FALSE(text.IsPresent());
    EXPECT_EQ(text.ValueOr("fallback"), "fallback");
    EXPECT_EQ(text.ValueOrDefault(), "");

    text.Set("x");
    EXPECT_TRUE(text);
    EXPECT_EQ(*text, "x");
    EXPECT_EQ(text->size(), 1u);
    EXPECT_EQ(text.ValueOr("fallback"), "x");

    text.Reset();
    EXPECT_FALSE(text.IsPresent());
    EXPECT_EQ(text.ValueOrDefault(), "") << "an absent value holds the default";
}

TEST(Optional, EqualityNeedsTheSamePresence)
{
    EXPECT_EQ(COptional<int>(), COptional<int>());
    EXPECT_NE(COptional<int>(0), COptional<int>());
    EXPECT_EQ(COptional<int>(3), COptional<int>(3));
    EXPECT_NE(COptional<int>(3), COptional<int>(4));
}

TEST(OptionalDeathTest, DereferencingAnAbsentValueIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink stderrSink;
    const COptional<int> absent;
    EXPECT_DEATH((void)*absent, R"(Assertion failed: \(m_bPresent\) at src/base/Optional\.cpp:[0-9]+\. )"
                                R"(De-referencing an object that is not present)");
}

}  // namespace
}  // namespace vantorkit
