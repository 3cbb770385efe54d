#include "base/StringUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/Log.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct NumberCase {
    const char* name;
    std::string text;
    bool hexadecimal;
    std::int32_t asInt;
    std::uint32_t asUInt;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class StringNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(StringNumbers, ConvertLikeTheCLibrary)
{
    const NumberCase& c = GetParam();
    EXPECT_EQ(IsHexadecimal(c.text), c.hexadecimal);
    EXPECT_EQ(StringToInt(c.text), c.asInt);
    EXPECT_EQ(StringToUInt(c.text), c.asUInt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringNumbers,
    ::testing::Values(NumberCase{"hex", "0x1F", true, 31, 31},
                      NumberCase{"hex_upper_x_is_not_hex", "0X1F", false, 0, 31},
                      NumberCase{"hex_prefix_alone", "0x", false, 0, 0},
                      NumberCase{"hex_bad_digit", "0x1G", false, 0, 1},
                      NumberCase{"hex_all_ones_is_minus_one", "0xFFFFFFFF", true, -1, 0xFFFFFFFFu},
                      NumberCase{"hex_over_32_bits_saturates", "0x123456789ABCDEF012", true, -1, 0xFFFFFFFFu},
                      NumberCase{"leading_zero_octal_for_unsigned", "010", false, 10, 8},
                      NumberCase{"hex_prefix_decimal_digits", "0x10", true, 16, 16},
                      NumberCase{"decimal", "10", false, 10, 10},
                      NumberCase{"trailing_letters", "12abc", false, 12, 12},
                      NumberCase{"leading_space_and_sign", "  -42", false, -42, static_cast<std::uint32_t>(-42)},
                      NumberCase{"empty", "", false, 0, 0},
                      NumberCase{"no_digits", "abc", false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringNumbers, LongHexadecimalTextIsReportedAtDebugLevel)
{
    test::CCapturingLogSink sink(3);
    EXPECT_TRUE(IsHexadecimal("0x" + std::string(17, 'f')));
    EXPECT_FALSE(IsHexadecimal("0x" + std::string(16, 'f') + "!"));
    EXPECT_TRUE(IsHexadecimal("0x" + std::string(16, 'f')));
    EXPECT_EQ(sink.Matching("IsHexadecimal: String length is more than capacity of long type.").size(), 2u);

    SetLogLevel(2);
    IsHexadecimal("0x" + std::string(20, '1'));
    EXPECT_EQ(sink.Lines().size(), 2u);
}

TEST(StringNumbers, ToStringWritesPlainDecimal)
{
    EXPECT_EQ(ToString(std::int32_t{-2147483647 - 1}), "-2147483648");
    EXPECT_EQ(ToString(std::uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(ToString(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
    EXPECT_EQ(ToString(std::uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(ToString(std::int32_t{1234567}), "1234567");  // no grouping
    EXPECT_EQ(BoolToString(true), "true");
    EXPECT_EQ(BoolToString(false), "false");
}

struct ClassCase {
    const char* name;
    std::string text;
    bool digitsOnly;
    bool ipAddressText;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class StringClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(StringClasses, TestCharactersOnly)
{
    EXPECT_EQ(IsDigitsOnly(GetParam().text), GetParam().digitsOnly);
    EXPECT_EQ(IsIPAddressText(GetParam().text), GetParam().ipAddressText);
}

INSTANTIATE_TEST_SUITE_P(Table, StringClasses,
                         ::testing::Values(ClassCase{"empty", "", true, false},
                                           ClassCase{"digits", "0123456789", true, true},
                                           ClassCase{"digits_then_letter", "12a", false, true},
                                           ClassCase{"negative", "-1", false, false},
                                           ClassCase{"high_byte", "1\xB2", false, false},
                                           ClassCase{"bracketed_ipv6", "[::1]", false, true},
                                           ClassCase{"ipv4", "10.0.0.1", false, true},
                                           ClassCase{"host_name", "host", false, false},
                                           ClassCase{"hex_letters_pass", "abc.def", false, true},
                                           ClassCase{"blank", "10.0.0.1 ", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringCase, ToLowerChangesOnlyAsciiLettersInTheCLocale)
{
    EXPECT_EQ(ToLower("AbC-XyZ 09 \xC3\x89"), "abc-xyz 09 \xC3\x89");
}

TEST(StringWhiteSpace, TrimRemovesAllSixWhiteSpaceCharacters)
{
    const std::string blanks = " \t\n\v\f\r";
    EXPECT_EQ(Trim(blanks + "a b" + blanks), "a b");
    EXPECT_EQ(TrimLeft(blanks + "a b" + blanks), "a b" + blanks);
    EXPECT_EQ(TrimRight(blanks + "a b" + blanks), blanks + "a b");
    EXPECT_EQ(Trim(blanks), "");
    EXPECT_EQ(TrimLeft(blanks), "");
    EXPECT_EQ(TrimRight(blanks), "");
    EXPECT_EQ(Trim(""), "");
}

TEST(StringPieces, RemoveCharactersDropsEveryMember)
{
    EXPECT_EQ(RemoveCharacters("+1 (555) 010-99", "+ ()-"), "155501099");
    EXPECT_EQ(RemoveCharacters("abc", ""), "abc");
}

struct TokenizeCase {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
};

void PrintTo(const TokenizeCase& c, std::ostream* os) { *os << c.name; }

class StringTokenize : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(StringTokenize, ReadsPiecesLikeLines)
{
    EXPECT_EQ(Tokenize(GetParam().text, ','), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Table, StringTokenize,
                         ::testing::Values(TokenizeCase{"adjacent_delimiters", "a,,b", {"a", "", "b"}},
                                           TokenizeCase{"trailing_delimiter", "a,b,", {"a", "b"}},
                                           TokenizeCase{"empty", "", {}},
                                           TokenizeCase{"only_delimiter", ",", {""}},
                                           TokenizeCase{"leading_delimiter", ",a", {"", "a"}},
                                           TokenizeCase{"two_trailing", "a,,", {"a", ""}},
                                           TokenizeCase{"no_delimiter", "abc", {"abc"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringPieces, JoinStringsPutsTheSeparatorBetween)
{
    EXPECT_EQ(JoinStrings({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(JoinStrings({"a"}, ", "), "a");
    EXPECT_EQ(JoinStrings({}, ", "), "");
}

TEST(StringPieces, StringEndsWith)
{
    EXPECT_TRUE(StringEndsWith("server.example", ".example"));
    EXPECT_TRUE(StringEndsWith("abc", "abc"));
    EXPECT_FALSE(StringEndsWith("server.example", ".EXAMPLE"));
    EXPECT_FALSE(StringEndsWith("abc", ""));
    EXPECT_FALSE(StringEndsWith("", ""));
    EXPECT_FALSE(StringEndsWith("bc", "abc"));
}

TEST(StringEmpty, OneSharedTextForEveryThread)
{
    std::vector<const std::string*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &GetEmptyString(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const std::string* text : seen) {
        EXPECT_EQ(text, &GetEmptyString());
    }
    EXPECT_THAT(GetEmptyString(), IsEmpty());
}

}  // namespace
}  // namespace vantorkit
