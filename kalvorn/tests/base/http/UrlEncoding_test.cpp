#include "base/http/UrlEncoding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/PythonOracle.h"

namespace vantorkit {
namespace {

TEST(UrlEncoding, EncodesAllButTheUnreservedCharacters)
{
    EXPECT_EQ(URLEncode("a b+c/~"), "a%20b%2Bc%2F~");
    EXPECT_EQ(URLEncode(""), "");
    EXPECT_EQ(URLEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(URLEncode(std::string("\xe9\x00=&", 4)), "%E9%00%3D%26");
}

TEST(UrlEncoding, EveryByteMatchesPython)
{
    const auto expected = test::RunPython(R"(from urllib.parse import quote
for b in range(256):
    print(quote(bytes([b]), safe="-._~"))
)");
    KIT_CHECK_PYTHON_RAN(expected);
    std::string encoded;
    for (int b = 0; b < 256; ++b) {
        encoded += URLEncode(std::string(1, static_cast<char>(b))) + "\n";
    }
    EXPECT_EQ(encoded, *expected);
}

TEST(UrlEncoding, Decodes)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    for (const Case& c : {Case{"a+b%41%2", "a bA%2"}, Case{"%zz", "%zz"}, Case{"%", "%"}, Case{"%4", "%4"},
                          Case{"%%41", "%A"}, Case{"%4g1", "%4g1"}, Case{"%2B+", "+ "}, Case{"%e9%C3", "\xe9\xc3"},
                          Case{"", ""}}) {
        EXPECT_EQ(URLDecode(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(URLDecode("%00"), std::string(1, '\0'));
}

TEST(UrlEncoding, DecodeUndoesEncode)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(URLDecode(URLEncode(all)), all);
}

TEST(UrlEncoding, BuildsQueryStrings)
{
    QueryParameterList parameters;
    EXPECT_EQ(BuildQueryString(parameters, true), "");
    EXPECT_EQ(BuildQueryString(parameters, false), "");
    AddQueryParameter(parameters, "a", "1");
    EXPECT_EQ(BuildQueryString(parameters, true), "?a=1");
    AddQueryParameter(parameters, "b", "2");
    EXPECT_EQ(BuildQueryString(parameters, true), "?a=1&b=2");
    EXPECT_EQ(BuildQueryString(parameters, false), "a=1&b=2");
    AddQueryParameter(parameters, "operation", "GetCACert&x=y");
    EXPECT_EQ(BuildQueryString(parameters, false), "a=1&b=2&operation=GetCACert%26x%3Dy");
}

}  // namespace
}  // namespace vantorkit
