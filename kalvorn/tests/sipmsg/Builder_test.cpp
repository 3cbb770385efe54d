#include "sipmsg/Builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/RStore.h"

namespace com::norvane::sip {
namespace {

using test::AllocationCounter;
using test::BuilderText;
using test::SipLogCapture;

struct AppendCase {
    const char* name;
    std::function<void(Builder&)> append;
    std::string expected;
};

void PrintTo(const AppendCase& c, std::ostream* os)
{
    *os << c.name;
}

class BuilderAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(BuilderAppend, WritesTheText)
{
    Builder builder;
    GetParam().append(builder);
    EXPECT_EQ(BuilderText(builder), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Appends, BuilderAppend,
    ::testing::Values(
        AppendCase{"UIntZero", [](Builder& b) { b.AppendUInt(0); }, "0"},
        AppendCase{"UIntMax", [](Builder& b) { b.AppendUInt(4294967295u); }, "4294967295"},
        AppendCase{"IntMin", [](Builder& b) { b.AppendInt(-2147483647 - 1); }, "-2147483648"},
        AppendCase{"Int64FiveBillionAndOne", [](Builder& b) { b.AppendInt64(5000000001LL); }, "5000000001"},
        AppendCase{"Int64Min", [](Builder& b) { b.AppendInt64(INT64_MIN); }, "-9223372036854775808"},
        AppendCase{"FixedHalfTwoDecimals", [](Builder& b) { b.AppendFixed(2, 0.5); }, "0.50"},
        AppendCase{"FixedLeadingZero", [](Builder& b) { b.AppendFixed(2, 0.05); }, "0.05"},
        AppendCase{"FixedWholeHasNoPoint", [](Builder& b) { b.AppendFixed(2, 2.0); }, "2"},
        AppendCase{"FixedThreeNines", [](Builder& b) { b.AppendFixed(3, 0.999); }, "0.999"},
        AppendCase{"FixedOne", [](Builder& b) { b.AppendFixed(3, 1.0); }, "1"},
        AppendCase{"FixedRoundsUpIntoWhole", [](Builder& b) { b.AppendFixed(3, 0.9999); }, "1"},
        AppendCase{"FixedRoundsUpWithFraction", [](Builder& b) { b.AppendFixed(1, 1.96); }, "2"},
        AppendCase{"FixedNegativeFraction", [](Builder& b) { b.AppendFixed(2, -0.5); }, "-0.50"},
        AppendCase{"FixedNegativeWhole", [](Builder& b) { b.AppendFixed(3, -1.0); }, "-1"},
        AppendCase{"FixedNoDecimalsTruncates", [](Builder& b) { b.AppendFixed(0, 2.7); }, "2"},
        AppendCase{"FixedNotANumber", [](Builder& b) { b.AppendFixed(2, std::nan("")); }, "0"},
        AppendCase{"FixedHuge", [](Builder& b) { b.AppendFixed(1, 1e300); }, "2147483647"},
        AppendCase{"HexZero", [](Builder& b) { b.AppendHex(0, 8); }, "0"},
        AppendCase{"HexNoLeadingZeros", [](Builder& b) { b.AppendHex(0x1A2B, 8); }, "1a2b"},
        AppendCase{"HexEightDigits", [](Builder& b) { b.AppendHex(0xDEADBEEF, 8); }, "deadbeef"},
        AppendCase{"HexAtMostTheDigitsGiven", [](Builder& b) { b.AppendHex(0x1A2B, 2); }, "2b"},
        AppendCase{"ContentLength42", [](Builder& b) { b.reserveContentLength(42); }, "   42"},
        AppendCase{"ContentLength99999", [](Builder& b) { b.reserveContentLength(99999); }, "99999"},
        AppendCase{"ContentLengthTooLarge", [](Builder& b) { b.reserveContentLength(100000); }, ""},
        AppendCase{"UpperCase", [](Builder& b) { b.AppendUpper("pcmu/8000"); }, "PCMU/8000"},
        AppendCase{"CRLF", [](Builder& b) { b.AppendCRLF(); }, "\r\n"},
        AppendCase{"Bracketed", [](Builder& b) { b.AppendBracketed('[', "::1", ']'); }, "[::1]"},
        AppendCase{"TagEquals", [](Builder& b) { b.AppendTagEquals('v'); }, "v="},
        AppendCase{"HeaderName", [](Builder& b) { b.AppendHeaderName("to"); }, "to: "},
        AppendCase{"HeaderNameInUri",
                   [](Builder& b) {
                       b.mUriHeaderMode = 1;
                       b.AppendHeaderName("to");
                   },
                   "?to="},
        AppendCase{"ParamOnEmptyOutput", [](Builder& b) { b.AppendParam("a", "1", '='); }, "a=1"},
        AppendCase{"ParamAfterText",
                   [](Builder& b) {
                       b.Append("x");
                       b.AppendParam("a", "1", '=');
                   },
                   "x;a=1"},
        AppendCase{"ParamAfterSemicolon",
                   [](Builder& b) {
                       b.Append("x;");
                       b.AppendParam("lr", TextRef(), '=');
                   },
                   "x;lr"},
        AppendCase{"ParamWithoutValue",
                   [](Builder& b) {
                       b.Append("x");
                       b.AppendParam("lr", TextRef(), '=');
                   },
                   "x;lr"},
        AppendCase{"QParam", [](Builder& b) { b.AppendQParam("q", 3, 0.5); }, "q=0.500"},
        AppendCase{"QParamZeroNamedQ", [](Builder& b) { b.AppendQParam("q", 1, 0.0); }, "q=0"},
        AppendCase{"QParamZeroOtherName",
                   [](Builder& b) {
                       b.Append("x");
                       b.AppendQParam("expires", 1, 0.0);
                   },
                   "x;expires"},
        AppendCase{"HexParam", [](Builder& b) { b.AppendHexParam("x", 255); }, "x=ff"},
        AppendCase{"IntParam", [](Builder& b) { b.AppendIntParam("ttl", -5); }, "ttl=-5"},
        AppendCase{"QuotedParam", [](Builder& b) { b.AppendQuotedParam("text", "busy"); }, "text=\"busy\""},
        AppendCase{"Quoted", [](Builder& b) { b.AppendQuoted("Bob"); }, "\"Bob\""},
        AppendCase{"QuotedAlreadyQuoted", [](Builder& b) { b.AppendQuoted("\"Bob\""); }, "\"Bob\""},
        AppendCase{"QuotedNull", [](Builder& b) { b.AppendQuoted(TextRef()); }, ""},
        AppendCase{"AuthParams",
                   [](Builder& b) {
                       bool written = b.AppendAuthParam("realm", "a", false, true, true);
                       written = b.AppendAuthParam("nc", TextRef(), written, false, true);
                       b.AppendAuthParam("nc", "00000001", written, false, true);
                   },
                   "realm=\"a\", nc=00000001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Builder, FixedBuilderOneByteShortRefusesTwoBytes)
{
    const std::function<void(Builder&)> twoByteAppends[] = {
        [](Builder& b) { b.Append("ab", 2); },
        [](Builder& b) { b.AppendCRLF(); },
        [](Builder& b) { b.AppendUInt(42); },
        [](Builder& b) { b.AppendTagEquals('o'); },
    };
    for (const auto& append : twoByteAppends) {
        char buffer[9] = "--------";
        Builder builder(buffer, 8, true);
        builder.Append("1234567", 7);
        append(builder);
        EXPECT_TRUE(builder.Failed());
        // A later append that would fit writes nothing either: no piece goes missing
        // in the middle of a text.
        builder.Append("x", 1);
        EXPECT_EQ(builder.mLength, 7u);
        EXPECT_EQ(builder.mNext, nullptr);
        EXPECT_EQ(std::string(buffer, 8), "1234567-");
        builder.Free();
        EXPECT_FALSE(builder.Failed());
    }
}

TEST(Builder, FixedBuilderReportsItRefusesToGrow)
{
    SipLogCapture log;
    char buffer[4];
    Builder builder(buffer, sizeof(buffer), true);
    EXPECT_EQ(builder.Allocate(8, false, false), nullptr);
    EXPECT_TRUE(log.Has("Not allowed to grow."));
    EXPECT_EQ(builder.Allocate(0xFFFFFFF0u, false, false), nullptr);
    builder.Free();
}

TEST(Builder, ScratchStoreContinuesInOneBlockOfItsOwn)
{
    AllocationCounter counter;
    {
        TStore<64> store;
        store.Append("ab", 2);
        void* bytes = store.Allocate(100, false, false);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(store.mLength, 2u);  // the inline block keeps what it had
        ASSERT_NE(store.mNext, nullptr);
        EXPECT_EQ(store.mNext->mMaxLength, 256u);
        EXPECT_EQ(store.mNext->mLength, 100u);
        EXPECT_EQ(bytes, store.mNext->mBuffer);
        EXPECT_EQ(BuilderLength(store), 102u);
        EXPECT_EQ(counter.allocations(), 1);
    }
    EXPECT_EQ(counter.releases(), 1);
}

TEST(Builder, GrowableBuilderKeepsEveryAppendWhole)
{
    AllocationCounter counter;
    std::string expected;
    {
        Builder builder;
        for (int i = 0; i < 200; ++i) {
            const std::string piece = "piece-" + std::to_string(i) + ";";
            builder.Append(piece.c_str(), static_cast<std::uint32_t>(piece.size()));
            expected += piece;
        }
        EXPECT_EQ(BuilderText(builder), expected);
        EXPECT_EQ(BuilderLength(builder), expected.size());
        EXPECT_GT(counter.allocations(), 2);
        builder.Free();
        EXPECT_EQ(counter.releases(), counter.allocations());
        EXPECT_EQ(BuilderLength(builder), 0u);
    }
}

TEST(Builder, AllocateAlignsAndZeroes)
{
    Builder builder;
    auto* first = static_cast<char*>(builder.Allocate(3, false, true));
    auto* second = static_cast<char*>(builder.Allocate(5, true, true));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ((second - builder.mBuffer) % kArenaAlignment, 0);
    EXPECT_EQ(std::string(second, 5), std::string(5, '\0'));

    builder.Append("x", 1);
    const std::uint32_t length = builder.mLength;
    auto* empty = static_cast<char*>(builder.Allocate(0, true, false));
    EXPECT_EQ(builder.mLength, length);
    EXPECT_EQ(*empty, '\0');
}

TEST(Builder, CopyStringMakesAlignedTerminatedCopies)
{
    Builder builder;
    builder.Append("x", 1);
    char* copy = builder.CopyString("hello world", 5);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ((copy - builder.mBuffer) % kArenaAlignment, 0);
    EXPECT_EQ(builder.CopyString(nullptr, 3), nullptr);
}

TEST(Builder, ContentLengthReservationRemembersItsPosition)
{
    Builder builder;
    builder.Append("Content-Length: ");
    builder.reserveContentLength(7);
    EXPECT_EQ(builder.mReservedPos, 16u);
    EXPECT_EQ(BuilderText(builder), "Content-Length:     7");
}

}  // namespace
}  // namespace com::norvane::sip
