#include "sipmsg/Scanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Keywords.h"

namespace com::norvane::sip {
namespace {

using test::NewStore;
using test::SipLogCapture;

std::string Str(TextRef text)
{
    return std::string(text.View());
}

std::string Rest(const Scanner& scanner)
{
    return std::string(scanner.mBuffer + scanner.mPos, static_cast<std::size_t>(scanner.mLength - scanner.mPos));
}

// A scanner over its own copy of the text, so the text outlives the test's temporaries.
struct Scan {
    explicit Scan(std::string input, bool exact = false) : text(std::move(input))
    {
        if (exact) {
            scanner.InitExact(text.data(), static_cast<std::int32_t>(text.size()));
        } else {
            scanner.Init(text.data(), static_cast<std::int32_t>(text.size()));
        }
    }
    std::string text;
    Scanner scanner;
};

TEST(Scanner, SetUpSkipsLeadingControlsBlanksAndHighBytes)
{
    Scan s("\r\n \t\x80\xff SIP/2.0");
    EXPECT_EQ(s.scanner.mCurrent, 'S');
    Scan empty(" \r\n ");
    EXPECT_TRUE(empty.scanner.AtEnd());
    EXPECT_EQ(empty.scanner.mCurrent, 0);
    Scanner exact;
    exact.InitExact(s.text.data(), 3);
    EXPECT_EQ(exact.mCurrent, '\r');
}

TEST(Scanner, FoldedHeaderValueIsOneLogicalLine)
{
    Scan s("Via:\r\n\tSIP/2.0/UDP host\r\n");
    ASSERT_TRUE(s.scanner.ScanHashToken(kTokenChar));
    EXPECT_STREQ(s.scanner.mHashBuffer, "via");
    ASSERT_TRUE(s.scanner.ScanColon());
    EXPECT_EQ(Rest(s.scanner), "SIP/2.0/UDP host\r\n");
}

TEST(Scanner, HashTokenIsLowerCasedWithTheKeyOfItsText)
{
    Scan s("Content-TYPE: x");
    ASSERT_TRUE(s.scanner.ScanHashToken(kTokenChar));
    EXPECT_STREQ(s.scanner.mHashBuffer, "content-type");
    EXPECT_EQ(s.scanner.mHashLength, 12);
    EXPECT_EQ(s.scanner.Key().mHash, MakeHashKey("content-type").mHash);
    EXPECT_EQ(Str(s.scanner.Token()), "Content-TYPE");
}

TEST(Scanner, HashBufferHolds55Characters)
{
    SipLogCapture log;
    Scan fits(std::string(55, 'A') + ":");
    EXPECT_TRUE(fits.scanner.ScanHashToken(kTokenChar));
    EXPECT_EQ(std::string(fits.scanner.mHashBuffer), std::string(55, 'a'));
    EXPECT_TRUE(log.Texts().empty());

    Scan tooLong(std::string(56, 'A') + ":");
    EXPECT_FALSE(tooLong.scanner.ScanHashToken(kTokenChar));
    EXPECT_TRUE(log.Has("Fast HashBuffer too small for string"));
    EXPECT_EQ(tooLong.scanner.mPos, 55);
}

TEST(Scanner, QuotedStringKeepsEscapedPairs)
{
    Scan s(R"("a \"b\" c" rest)");
    EXPECT_EQ(s.scanner.ScanQuoted(), 9);
    EXPECT_EQ(Str(s.scanner.Token()), R"(a \"b\" c)");
    EXPECT_EQ(Rest(s.scanner), " rest");

    SipLogCapture log;
    Scan open(R"("never closed\)");
    open.scanner.ScanQuoted();
    EXPECT_EQ(Str(open.scanner.Token()), "never closed\\");
    EXPECT_TRUE(open.scanner.AtEnd());
    EXPECT_TRUE(log.Has("hit end of buffer while in quoted string."));

    Scan none("token");
    EXPECT_EQ(none.scanner.ScanQuoted(), 0);
    EXPECT_EQ(none.scanner.mPos, 0);
}

TEST(Scanner, CommentsNestAndDropTheirOuterParentheses)
{
    Scan s("(a (b) \\) c) rest");
    s.scanner.ScanComment();
    EXPECT_EQ(Str(s.scanner.Token()), "a (b) \\) c");
    EXPECT_EQ(Rest(s.scanner), " rest");

    SipLogCapture log;
    Scan open("(");
    open.scanner.ScanComment();
    EXPECT_TRUE(open.scanner.Token().IsEmpty());
    EXPECT_TRUE(log.Has("hit end of buffer without terminating comment with a ')'"));
}

struct BoolCase {
    const char* text;
    bool expected;
};

void PrintTo(const BoolCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ScannerBool : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ScannerBool, ReadsWordsAndNumbers)
{
    EXPECT_EQ(ScanTextBool(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Words, ScannerBool,
                         ::testing::Values(BoolCase{"TRUE", true}, BoolCase{"on", true}, BoolCase{"", true},
                                           BoolCase{"No", false}, BoolCase{"false", false}, BoolCase{"F", false},
                                           BoolCase{"n", false}, BoolCase{"yes", true}, BoolCase{"0", false},
                                           BoolCase{"12", true}, BoolCase{" t", true}));

TEST(Scanner, NumberWithoutDigitsConsumesNothing)
{
    Scan s("abc");
    EXPECT_EQ(s.scanner.ScanNumber(), 0u);
    EXPECT_EQ(s.scanner.mPos, 0);
    EXPECT_EQ(s.scanner.mCurrent, 'a');

    Scan numbers("  42;x -17 3.25");
    EXPECT_EQ(numbers.scanner.ScanNumber(), 42u);
    numbers.scanner.Advance(2);
    EXPECT_EQ(numbers.scanner.ScanInt64(), -17);
    numbers.scanner.SkipLWS();
    EXPECT_DOUBLE_EQ(numbers.scanner.ScanDouble(), 3.25);
}

TEST(Scanner, MethodIsMatchedAsACaseSensitivePrefix)
{
    SipLogCapture log;
    Scan extra("INVITEX sip:a");
    EXPECT_EQ(extra.scanner.ScanMethod(), kMethodInvite);
    EXPECT_EQ(extra.scanner.mCurrent, 'X');

    Scan lower("invite sip:a");
    EXPECT_EQ(lower.scanner.ScanMethod(), kMethodUnknown);
    EXPECT_TRUE(log.Texts(2).size() == 1 && log.Has("Expected a known method."));
    EXPECT_EQ(lower.scanner.mCurrent, ' ');

    Scan request("REGISTER sip:a");
    EXPECT_EQ(request.scanner.ScanRequestMethod(), kMethodRegister);
    EXPECT_EQ(request.scanner.mCurrent, 's');
    Scan noSpace("BYE");
    EXPECT_EQ(noSpace.scanner.ScanRequestMethod(), kMethodBye);
    EXPECT_TRUE(log.Has("Expected space following method."));
}

TEST(Scanner, LineEndings)
{
    Scan crlf("  \r\nx", true);
    EXPECT_TRUE(crlf.scanner.ScanCRLF());
    EXPECT_EQ(crlf.scanner.mCurrent, 'x');
    Scan bareLf(" \nx", true);
    EXPECT_FALSE(bareLf.scanner.ScanCRLF());
    EXPECT_TRUE(bareLf.scanner.ScanLineEnd());
    EXPECT_EQ(bareLf.scanner.mCurrent, 'x');
    Scan loneCr("\r  x", true);
    EXPECT_FALSE(loneCr.scanner.ScanCRLF());
    EXPECT_EQ(loneCr.scanner.mCurrent, 'x');
}

TEST(Scanner, LineCopiesJoinFoldsAndSqueezeBlanks)
{
    auto store = NewStore();
    Scan s("Subject:  a \t b\r\n  c  \r\nNext: 1\r\n");
    s.scanner.Advance(8);
    const char* line = s.scanner.ScanLine(store.get());
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "a b c");
    EXPECT_EQ(Str(s.scanner.Token()), "a b c");
    EXPECT_EQ(Rest(s.scanner), "\r\nNext: 1\r\n");

    Scan skip("a\r\n b\r\nNext");
    EXPECT_EQ(skip.scanner.ScanLine(nullptr), nullptr);
    EXPECT_EQ(Rest(skip.scanner), "Next");

    Scan field("x  y \r\r\nb=1");
    EXPECT_STREQ(field.scanner.ScanFieldLine(store.get()), "x y");
    EXPECT_TRUE(field.scanner.ScanLineEnd());
    EXPECT_EQ(field.scanner.mCurrent, 'b');

    Scan tokens("Bob \r\n Smith  <sip:b>");
    EXPECT_STREQ(tokens.scanner.ScanTokenList(store.get()), "Bob Smith");
    EXPECT_EQ(Rest(tokens.scanner), "  <sip:b>");
}

TEST(Scanner, LineCopyIntoAFullStoreFails)
{
    SipLogCapture log;
    auto store = NewStore(16, 1);
    Scan s("a reason phrase that does not fit\r\n");
    EXPECT_EQ(s.scanner.ScanLine(store.get()), nullptr);
    EXPECT_TRUE(log.Has("Scanner failed to get buffer allocation"));
    EXPECT_EQ(s.scanner.mPos, 0);
}

TEST(Scanner, UntilStopsAtTheLimit)
{
    Scan s("feature:abc ;target=x>rest");
    s.scanner.mLimit = 21;
    EXPECT_TRUE(s.scanner.ScanUntil(':'));
    EXPECT_EQ(Str(s.scanner.Token()), "feature");
    EXPECT_TRUE(s.scanner.ScanUntil(';'));
    EXPECT_EQ(Str(s.scanner.Token()), "abc");
    EXPECT_FALSE(s.scanner.ScanUntil('?'));
    EXPECT_EQ(Str(s.scanner.Token()), "target=x");
    EXPECT_EQ(s.scanner.mPos, 21);
}

TEST(Scanner, UserInfoAndHostReferences)
{
    TextRef user;
    TextRef password;
    Scan both("alice:se%20cret@host");
    EXPECT_TRUE(both.scanner.ScanUserInfo(user, password));
    EXPECT_EQ(Str(user), "alice");
    EXPECT_EQ(Str(password), "se%20cret");
    EXPECT_EQ(both.scanner.mCurrent, 'h');

    Scan hostOnly("host:5060;transport=tcp");
    EXPECT_FALSE(hostOnly.scanner.ScanUserInfo(user, password));
    EXPECT_TRUE(user.IsNull());
    EXPECT_EQ(hostOnly.scanner.mPos, 0);

    TextRef host;
    std::uint32_t scheme = 0;
    bool bracketed = false;
    Scan v6("sip:bob@[2001:db8::1]:5060");
    v6.scanner.ScanHostReference(user, password, host, scheme, &bracketed);
    EXPECT_EQ(scheme, kSchemeSip);
    EXPECT_EQ(Str(user), "bob");
    EXPECT_EQ(Str(host), "2001:db8::1");
    EXPECT_TRUE(bracketed);
    EXPECT_EQ(v6.scanner.mCurrent, ':');

    Scan noScheme("example.com:80");
    noScheme.scanner.ScanHostReference(user, password, host, scheme, &bracketed);
    EXPECT_EQ(scheme, kSchemeUnknown);
    EXPECT_EQ(Str(host), "example.com");
    EXPECT_FALSE(bracketed);
}

struct TextCase {
    const char* name;
    const char* input;
    std::function<bool(Scanner&, TextRef&)> scan;
    bool result;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScannerText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScannerText, FindsTheText)
{
    Scan s(GetParam().input);
    TextRef text;
    EXPECT_EQ(GetParam().scan(s.scanner, text), GetParam().result);
    EXPECT_EQ(Str(text), GetParam().text);
}

const auto kDisplayText = [](Scanner& s, TextRef& t) { return s.ScanDisplayText(t); };
const auto kWordAtWord = [](Scanner& s, TextRef& t) { return s.ScanWordAtWord(t); };
const auto kTokenOrQuoted = [](Scanner& s, TextRef& t) { return s.ScanTokenOrQuoted(t); };
const auto kPhoneNumber = [](Scanner& s, TextRef& t) {
    const bool found = s.ScanPhoneNumber();
    t = s.Token();
    return found;
};

INSTANTIATE_TEST_SUITE_P(
    Texts, ScannerText,
    ::testing::Values(TextCase{"DisplayText", "  Alice Smith  <sip:a>", kDisplayText, true, "Alice Smith"},
                      TextCase{"DisplayTextEmpty", " <sip:a>", kDisplayText, false, ""},
                      TextCase{"CallId", "a84b4c76e66710@pc33.example.com;x", kWordAtWord, true,
                               "a84b4c76e66710@pc33.example.com"},
                      TextCase{"CallIdWithoutHost", "f81d4fae@", kWordAtWord, true, "f81d4fae@"},
                      TextCase{"CallIdEmpty", "@x", kWordAtWord, true, ""},
                      TextCase{"Tokens", "Alice  Smith ;x", kTokenOrQuoted, true, "Alice  Smith"},
                      TextCase{"Quoted", "\"Alice <A>\" x", kTokenOrQuoted, true, "Alice <A>"},
                      TextCase{"NoTokens", " ;x", kTokenOrQuoted, false, ""},
                      TextCase{"PhoneGroups", "+1-555 0100- x", kPhoneNumber, true, "+1-555 0100"},
                      TextCase{"PhoneNone", "x123", kPhoneNumber, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParamCase {
    const char* name;
    const char* input;
    bool result;
    const char* key;
    const char* value;  // null when the parameter has no value
};

void PrintTo(const ParamCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScannerParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ScannerParam, ReadsNameAndValue)
{
    const ParamCase& c = GetParam();
    Scan s(c.input);
    EXPECT_EQ(s.scanner.ScanParam(0, false), c.result);
    if (c.result) {
        EXPECT_STREQ(s.scanner.mHashBuffer, c.key);
        if (c.value) {
            EXPECT_EQ(Str(s.scanner.Token()), c.value);
        } else {
            EXPECT_TRUE(s.scanner.Token().IsNull());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Params, ScannerParam,
                         ::testing::Values(ParamCase{"Value", "Transport=TCP;lr", true, "transport", "TCP"},
                                           ParamCase{"NoValue", "lr;x", true, "lr", nullptr},
                                           ParamCase{"BlanksAroundEquals", "ttl = 5", true, "ttl", "5"},
                                           ParamCase{"Quoted", "text=\"a; b\"", true, "text", "a; b"},
                                           ParamCase{"EmptyQuoted", "text=\"\"", true, "text", ""},
                                           ParamCase{"EmptyValue", "x=;y", false, "", nullptr},
                                           ParamCase{"NoName", "=x", false, "", nullptr},
                                           ParamCase{"NothingAtAll", "", false, "", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scanner, ParamValueTakesTheExtraAndAngleCharacters)
{
    Scan s("x=a,b<c>;");
    EXPECT_TRUE(s.scanner.ScanParam(',', true));
    EXPECT_EQ(Str(s.scanner.Token()), "a,b<c>");
}

TEST(Scanner, TextConversions)
{
    EXPECT_EQ(TextToInt("-12x"), -12);
    EXPECT_EQ(TextToInt("-"), 0);
    EXPECT_EQ(TextToInt(""), 0);
    EXPECT_EQ(TextToUInt("4294967295"), 4294967295u);
    EXPECT_EQ(TextToHex("1aZ"), 26u);
    EXPECT_EQ(TextToHex("FFff"), 0xFFFFu);
    EXPECT_DOUBLE_EQ(ScanTextDouble("0.25"), 0.25);
    EXPECT_DOUBLE_EQ(ScanTextDouble("-1.5"), -1.5);
}

TEST(Scanner, SkipsToCharactersAndTexts)
{
    Scan s("abc--b1x\r\n--b1--");
    EXPECT_TRUE(s.scanner.SkipToText("--b1"));
    EXPECT_EQ(s.scanner.mCurrent, 'x');
    EXPECT_TRUE(s.scanner.SkipToText("\r\n--b1"));
    EXPECT_TRUE(s.scanner.MatchPrefix("--"));
    EXPECT_TRUE(s.scanner.AtEnd());
    EXPECT_FALSE(s.scanner.SkipToChar('x'));
}

// Every operation on every prefix of texts that end in the middle of a
// construct, each prefix in a heap block of exactly its size: an out-of-bounds
// read shows under ASan.
TEST(Scanner, NeverReadsPastTheEndOfItsText)
{
    const std::string texts[] = {
        "Via: SIP/2.0/UDP h;branch=z9\r\n \t x\r\n",
        "\"quoted \\\" text\\",
        "(comment (nested \\",
        "alice:pw%4@[2001:db8::1]:5060;transport=tcp?h=%2",
        "+1-555 0100-",
        "INVITE sip:a SIP/2.0\r\n",
        "feature:abc;target=x?y=z>",
        "abc\r",
    };
    using Op = std::function<void(Scanner&)>;
    const Op ops[] = {
        [](Scanner& s) { s.SkipLWS(); },
        [](Scanner& s) { s.ScanCRLF(); },
        [](Scanner& s) { s.ScanLineEnd(); },
        [](Scanner& s) { s.ScanQuoted(); },
        [](Scanner& s) { s.ScanDelimited('<', '>', '\\'); },
        [](Scanner& s) { s.ScanComment(); },
        [](Scanner& s) { s.ScanUser(); },
        [](Scanner& s) { s.ScanPassword(); },
        [](Scanner& s) { s.ScanNonWhite(); },
        [](Scanner& s) { s.ScanHashToken(kTokenChar); },
        [](Scanner& s) { s.ScanMethod(); },
        [](Scanner& s) { s.ScanScheme(); },
        [](Scanner& s) { s.ScanBool(); },
        [](Scanner& s) { s.ScanDouble(); },
        [](Scanner& s) { s.ScanParam(0, true); },
        [](Scanner& s) { s.ScanPhoneNumber(); },
        [](Scanner& s) { s.MatchPrefix("SIP/2.0"); },
        [](Scanner& s) { s.SkipToText("--b"); },
        [](Scanner& s) {
            s.mLimit = s.mLength;
            s.ScanUntil('?');
        },
        [](Scanner& s) {
            TextRef a, b;
            s.ScanUserInfo(a, b);
        },
        [](Scanner& s) {
            TextRef a, b, c;
            std::uint32_t scheme;
            s.ScanHostReference(a, b, c, scheme);
        },
        [](Scanner& s) {
            TextRef t;
            s.ScanDisplayText(t);
            s.ScanWordAtWord(t);
            s.ScanTokenOrQuoted(t);
        },
        [](Scanner& s) {
            auto store = NewStore();
            s.ScanLine(store.get());
            s.ScanFieldLine(store.get());
            s.ScanTokenList(store.get());
            s.ScanLine(nullptr);
        },
    };
    for (const std::string& text : texts) {
        for (std::size_t length = 0; length <= text.size(); ++length) {
            std::unique_ptr<char[]> exact(new char[length ? length : 1]);
            std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), exact.get());
            for (const Op& op : ops) {
                Scanner scanner;
                scanner.InitExact(exact.get(), static_cast<std::int32_t>(length));
                for (int step = 0; step < 4 && !scanner.AtEnd(); ++step) {
                    op(scanner);
                    scanner.Advance(1);
                }
                EXPECT_LE(scanner.mPos, scanner.mLength);
            }
        }
    }
}

}  // namespace
}  // namespace com::norvane::sip
