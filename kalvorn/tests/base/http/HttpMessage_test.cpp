/*
 * Checks the HTTP message object and the helpers behind its headers. AddHeader refuses a name or
 * value with a line break or NUL; otherwise it stores a new entry or joins the value to an entry
 * whose name differs at most in case. The header list keeps the order of first insertion, and
 * copies of a message own their headers but share the body and proxy objects. The text check, name
 * hash and name equality are also tested directly, with bytes at the edges of their rules.
 */
#include "base/http/HttpMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using namespace std::string_literals;

TEST(HttpMessage, DefaultsAndFreshProxyInformation)
{
    const CHTTPMessage first;
    const CHTTPMessage second;
    EXPECT_EQ(first.m_eVersion, CHTTPMessage::eVERSION_1_1);
    EXPECT_TRUE(first.m_Headers.empty());
    EXPECT_EQ(first.m_Data, nullptr);
    ASSERT_NE(first.m_pProxyInfo, nullptr);
    EXPECT_EQ(first.m_pProxyInfo->GetType(), CProxyInfo::eHTTP_ANY);
    EXPECT_EQ(first.m_pProxyInfo->GetHost(), "");
    EXPECT_EQ(first.m_pProxyInfo->GetPort(), 0);
    // The pointers must differ, or proxy settings made through one message would show up in the
    // other.
    EXPECT_NE(first.m_pProxyInfo, second.m_pProxyInfo);

    const auto body = std::make_shared<CMemoryIOStream>("x");
    const CHTTPMessage withBody(CHTTPMessage::eVERSION_1, body);
    EXPECT_EQ(withBody.m_eVersion, CHTTPMessage::eVERSION_1);
    EXPECT_EQ(withBody.m_Data, body);
    EXPECT_NE(withBody.m_pProxyInfo, nullptr);
}

TEST(HttpMessage, RepeatedHeaderInAnyCaseJoinsUnderTheFirstSpelling)
{
    CHTTPMessage message;
    EXPECT_TRUE(message.AddHeader("WWW-Authenticate", "Basic realm=\"a\""));
    EXPECT_TRUE(message.AddHeader("www-authenticate", "Digest realm=\"b\""));
    EXPECT_TRUE(message.AddHeader("Accept", "text/plain"));
    ASSERT_EQ(message.m_Headers.size(), 2u);

    const auto found = message.m_Headers.find("WWW-AUTHENTICATE");
    ASSERT_NE(found, message.m_Headers.end());
    EXPECT_EQ(found->first, "WWW-Authenticate");
    EXPECT_EQ(found->second, "Basic realm=\"a\", Digest realm=\"b\"");

    EXPECT_EQ(message.m_Headers.erase("accept"), 1u);
    EXPECT_EQ(message.m_Headers.count(kHTTPHeaderAccept), 0u);
}

TEST(HttpMessage, HeadersKeepTheOrderTheyWereFirstAdded)
{
    CHTTPMessage message;
    // Each name doubles as its value, so the result shows which calls were joined: X-A lands
    // behind x-a in second place instead of opening a new entry.
    for (const char* name : {"X-C", "x-a", "X-B", "X-A", "Content-Type"}) {
        ASSERT_TRUE(message.AddHeader(name, name));
    }
    EXPECT_EQ(message.m_Headers.erase("x-b"), 1u);
    EXPECT_EQ(message.m_Headers.erase("x-b"), 0u);
    std::string order;
    for (const auto& [name, value] : message.m_Headers) {
        order += name + "=" + value + ";";
    }
    EXPECT_EQ(order, "X-C=X-C;x-a=x-a, X-A;Content-Type=Content-Type;");
    EXPECT_THROW(static_cast<void>(message.m_Headers.at("X-B")), std::out_of_range);

    // A repeated name in a list written out keeps its first value, as a map's would.
    const CHTTPMessage::HeaderList written{{"Location", "/a"}, {"location", "/b"}, {"ETag", "1"}};
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written.at("LOCATION"), "/a");
}

TEST(HttpMessage, CopiesShareBodyAndProxyButNotHeaders)
{
    CHTTPMessage original(CHTTPMessage::eVERSION_1_1, std::make_shared<CMemoryIOStream>("body"));
    original.AddHeader(kHTTPHeaderContentType, "text/plain");
    // Copied while the header holds one value, so the text joined by the next AddHeader may appear
    // in the copy alone. Body and proxy are compared as pointers, which shows sharing and not just
    // equal content.
    CHTTPMessage copy = original;
    copy.AddHeader(kHTTPHeaderContentType, "charset=utf-8");
    EXPECT_EQ(original.m_Headers.at("content-type"), "text/plain");
    EXPECT_EQ(copy.m_Headers.at("content-type"), "text/plain, charset=utf-8");
    EXPECT_EQ(copy.m_Data, original.m_Data);
    EXPECT_EQ(copy.m_pProxyInfo, original.m_pProxyInfo);
}

// The texts are std::string because some rows carry a NUL: v, NUL, w keeps all three characters,
// where a C string would end after v.
struct HeaderFieldCase {
    const char* name;
    std::string header;
    std::string value;
};

void PrintTo(const HeaderFieldCase& c, std::ostream* os) { *os << c.name; }

class HttpMessageUnsafeHeader : public ::testing::TestWithParam<HeaderFieldCase> {};

// A line break in a name or value would let outside text add header lines to a request.
TEST_P(HttpMessageUnsafeHeader, IsRefusedAndNothingIsStored)
{
    test::CCapturingLogSink sink(0);
    CHTTPMessage message;
    message.AddHeader("X-Existing", "kept");
    EXPECT_FALSE(message.AddHeader(GetParam().header, GetParam().value));
    // Joining value and header puts the refused byte into the value even for rows that have it in
    // the name, so extending an existing header is covered by every row.
    EXPECT_FALSE(message.AddHeader("X-Existing", GetParam().value + GetParam().header));
    EXPECT_FALSE(message.AddDistinctHeader(GetParam().header, GetParam().value));
    ASSERT_EQ(message.m_Headers.size(), 1u);
    EXPECT_EQ(message.m_Headers.at("X-Existing"), "kept");
    EXPECT_EQ(sink.Matching("Refused a header").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpMessageUnsafeHeader,
    ::testing::Values(HeaderFieldCase{"crlf_in_value", "X-A", "v\r\nSet-Cookie: evil=1"},
                      HeaderFieldCase{"lf_in_value", "X-A", "v\nX-B: 1"},
                      HeaderFieldCase{"cr_in_value", "X-A", "v\rX-B: 1"},
                      HeaderFieldCase{"nul_in_value", "X-A", "v\0w"s},
                      HeaderFieldCase{"crlf_in_name", "X-A\r\nX-B", "v"},
                      HeaderFieldCase{"nul_in_name", "X-A\0"s, "v"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpMessage, SafeHeaderTextAllowsTabsAndHighBytes)
{
    EXPECT_TRUE(IsSafeHeaderText("a\tb \xC3\xA9"));
    EXPECT_TRUE(IsSafeHeaderText(""));
    EXPECT_FALSE(IsSafeHeaderText("a\r"));
}

TEST(HttpMessage, SafeHeaderTextRefusesOnlyLineBreaksAndNulAnywhere)
{
    // 0x0B and 0x0C lie between line feed (0x0A) and carriage return (0x0D), so a check written as
    // a range would wrongly refuse them.
    const struct {
        std::string text;
        bool safe;
    } cases[] = {
        {"a\nb", false},   {"\rab", false},   {"ab\0"s, false}, {"a\0b"s, false},
        {"\x0B\x0C", true}, {"\x01\x09", true}, {"\x0E\x7F", true}, {std::string(40, 'v') + "\n", false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(IsSafeHeaderText(entry.text), entry.safe) << testing::PrintToString(entry.text);
    }
}

TEST(HttpMessage, SafeHeaderTextFindsABreakAtAnyPlaceOfALongText)
{
    // Bytes next to the refused ones, and high bytes, are safe at every place.
    const std::string safe = "\x09\x0B\x0C\x0E\x01\x80\xFF\x8A\x8D" + std::string(15, 'v');
    EXPECT_TRUE(IsSafeHeaderText(safe));
    for (const char refused : {'\r', '\n', '\0'}) {
        // safe is 24 bytes long, so each refused byte is tried at 24 places. The substr view
        // begins at that byte, which also varies the start and length of the text, down to a
        // single byte.
        for (std::size_t at = 0; at < safe.size(); ++at) {
            std::string text = safe;
            text[at] = refused;
            EXPECT_FALSE(IsSafeHeaderText(text)) << "byte " << int(refused) << " at " << at;
            EXPECT_FALSE(IsSafeHeaderText(std::string_view(text).substr(at))) << "byte " << int(refused) << " first";
        }
    }
}

TEST(HttpMessage, NameHashIsFnv1aOverLowerCasedBytes)
{
    // Names that compare equal must hash equal, so both spellings expect one number. The start
    // value 2166136261 is the 32-bit FNV offset basis, yet the results need a 64-bit std::size_t.
    const CHTTPMessage::CaseInsensitiveHash hash;
    EXPECT_EQ(hash(""), 2166136261u);
    EXPECT_EQ(hash("Content-Type"), 9134031606035974549u);
    EXPECT_EQ(hash("content-TYPE"), 9134031606035974549u);
    // High bytes enter sign-extended and are not case-folded.
    EXPECT_EQ(hash("\xC3\xA9"), 3781714543327733953u);
}

TEST(HttpMessage, NameEqualityIsAsciiCaseOnlyAndLengthAware)
{
    const CHTTPMessage::CaseInsensitiveEqual equal;
    EXPECT_TRUE(equal("Content-Type", "cONTENT-tYPE"));
    EXPECT_FALSE(equal("ETag", "ETa"));
    EXPECT_FALSE(equal("x\0a"s, "x\0b"s));
    // The second bytes, 0x89 and 0xA9, differ by 0x20, just as ASCII upper and lower case do, so
    // folding that bit without checking for a letter would make these equal.
    EXPECT_FALSE(equal("\xC3\x89", "\xC3\xA9"));
}

TEST(HttpMessage, VersionTexts)
{
    EXPECT_EQ(HTTPVersionToString(CHTTPMessage::eVERSION_OTHER), "OTHER");
    EXPECT_EQ(HTTPVersionToString(CHTTPMessage::eVERSION_1), "1");
    EXPECT_EQ(HTTPVersionToString(CHTTPMessage::eVERSION_1_1), "1.1");
    EXPECT_EQ(HTTPVersionToString(static_cast<CHTTPMessage::Version>(3)), "");
    EXPECT_EQ(HTTPVersionToString(static_cast<CHTTPMessage::Version>(-1)), "");
}

}  // namespace
}  // namespace vantorkit
