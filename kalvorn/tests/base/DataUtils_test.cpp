#include "base/DataUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace vantorkit {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct Base64Case {
    const char* name;
    std::string bytes;
    std::string text;
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }

class Base64Vectors : public ::testing::TestWithParam<Base64Case> {};

// RFC 4648 section 10.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         ::testing::Values(Base64Case{"empty", "", ""}, Base64Case{"f", "f", "Zg=="},
                                           Base64Case{"fo", "fo", "Zm8="}, Base64Case{"foo", "foo", "Zm9v"},
                                           Base64Case{"foob", "foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "foobar", "Zm9vYmFy"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Base64Vectors, EncodeAndDecode)
{
    const auto bytes = Bytes(GetParam().bytes);
    EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), GetParam().text);

    std::vector<std::uint8_t> decoded(16);
    const int count = Base64Decode(GetParam().text, decoded.data(), decoded.size());
    ASSERT_EQ(count, static_cast<int>(bytes.size()));
    decoded.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(decoded, bytes);
}

TEST(Base64, EncodeBytesNeedsRoomForTheTerminator)
{
    const auto bytes = Bytes("foo");
    char out[5];
    EXPECT_EQ(Base64EncodeBytes(bytes.data(), bytes.size(), out, 4), -1);
    EXPECT_EQ(Base64EncodeBytes(bytes.data(), bytes.size(), out, 5), 4);
    EXPECT_STREQ(out, "Zm9v");
}

TEST(Base64, EncodeSizesItsBufferForEveryLength)
{
    std::vector<std::uint8_t> bytes;
    for (int length = 0; length < 200; ++length) {
        const std::string text = Base64Encode(bytes.data(), bytes.size());
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        std::vector<std::uint8_t> decoded(bytes.size() + 1);
        EXPECT_EQ(Base64Decode(text, decoded.data(), decoded.size()), length);
        decoded.resize(bytes.size());
        EXPECT_EQ(decoded, bytes);
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
    }
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::size_t capacity;
    int result;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Base64Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decoding, CountOrMinusOne)
{
    std::vector<std::uint8_t> out(GetParam().capacity + 1, 0xEE);
    EXPECT_EQ(Base64Decode(GetParam().text, out.data(), GetParam().capacity), GetParam().result);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the capacity";
}

INSTANTIATE_TEST_SUITE_P(Table, Base64Decoding,
                         ::testing::Values(DecodeCase{"white_space_skipped", " Zm9v\r\nYmFy\t", 16, 6},
                                           DecodeCase{"outside_alphabet", "Zm9-", 16, -1},
                                           DecodeCase{"url_alphabet_refused", "Zm9_", 16, -1},
                                           DecodeCase{"misplaced_padding", "Zg==Zg==", 16, -1},
                                           DecodeCase{"padding_first", "=Zg=", 16, -1},
                                           DecodeCase{"does_not_fit", "Zm9vYmFy", 5, -1},
                                           DecodeCase{"fits_exactly", "Zm9vYmFy", 6, 6},
                                           DecodeCase{"empty", "", 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, NullBufferHasNoRoom)
{
    EXPECT_EQ(Base64Decode("Zm9v", nullptr, 0), -1);
    EXPECT_EQ(Base64Decode("Zm9v", nullptr, 16), -1);
    EXPECT_EQ(Base64Decode("", nullptr, 0), 0);
}

TEST(HexString, TwoLowerCaseDigitsPerByte)
{
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0x10};
    EXPECT_EQ(ToHexString(bytes, 2), "00ab");
    EXPECT_EQ(ToHexString(bytes, 4), "00ab7f10");
    EXPECT_EQ(ToHexString(bytes, 0), "");
    EXPECT_EQ(ToHexString(nullptr, 4), "");
}

TEST(UUID, UpperCaseRandomVersionFour)
{
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = CreateUUIDString();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vantorkit
