/*
 * Tests how an authentication header value becomes a tool that can answer it. ParseChallenges
 * turns the text into a map from scheme to lists of parameter values; Create gives a tool for one
 * scheme, a selector when the schemes need different credentials, or null. Tables cover the parser
 * and the refusal to send reusable secrets to a server without TLS. That refusal depends on a
 * static setting, which a fixture puts back after each case. The last test feeds seeded random
 * headers through parsing, creation and header building.
 */
#include "base/http/WWWAuthenticateTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/http/HttpMessage.h"
#include "base/http/WWWAuthenticateBasic.h"
#include "base/http/WWWAuthenticateBearer.h"
#include "base/http/WWWAuthenticateDigest.h"
#include "base/http/WWWAuthenticateMGToken.h"
#include "base/http/WWWAuthenticateNegotiate.h"
#include "base/http/WWWAuthenticateSelectAuthMethod.h"
#include "support/CapturingLogSink.h"
#include "support/AuthenticationTestSupport.h"

namespace vantorkit {
namespace {

using internal::CWWWAuthenticateBasic;
using internal::CWWWAuthenticateBearer;
using internal::CWWWAuthenticateDigest;
using internal::CWWWAuthenticateMGToken;
using internal::CWWWAuthenticateNegotiate;
using internal::CWWWAuthenticateSelectAuthMethod;
using test::CTestCredential;
using test::NextHeaderText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A tool for a server reached over TLS, where every scheme is answered.
std::shared_ptr<CWWWAuthenticateTool> CreateSecure(const std::string& header)
{
    return CWWWAuthenticateTool::Create(header, true, false, eAUTH_TARGET_SERVER);
}

template <typename T>
bool Is(const std::shared_ptr<CWWWAuthenticateTool>& tool)
{
    // The cast of a null pointer gives null, so the answer is false when no tool was made.
    // ToolName relies on this.
    return std::dynamic_pointer_cast<T>(tool) != nullptr;
}


TEST(WWWAuthenticateTool, BasicRealmIsTakenAsWrittenInAnyLetterCase)
{
    // Scheme and parameter names match in any letter case, blanks around the equals sign are
    // dropped, and a trailing comma adds nothing.
    for (const char* header : {"Basic realm=\"x\"", "BASIC REALM=x", "basic  Realm = \"x\" ", "Basic realm=x,"}) {
        const auto tool = CreateSecure(header);
        ASSERT_TRUE(Is<CWWWAuthenticateBasic>(tool)) << header;
        EXPECT_EQ(tool->GetRealm(), "x") << header;
        EXPECT_EQ(tool->GetRealmsByAuthMethod(), (WWWAuthRealms{{eBASIC, {"x"}}})) << header;
        EXPECT_TRUE(tool->IsSecureTarget());
    }
    // Only names ignore letter case: a quoted value keeps its capitals and its inner blank.
    EXPECT_EQ(CreateSecure("Basic realm=\"X Y\"")->GetRealm(), "X Y");
}

TEST(WWWAuthenticateTool, DigestBeforeBasicGivesDigestDirectly)
{
    // Both schemes work from a password, so there is nothing to wait for and no selector is made.
    // Digest wins whichever of the two comes first.
    const auto tool = CreateSecure("Digest realm=\"r\", nonce=\"n\", Basic realm=\"b\"");
    ASSERT_TRUE(Is<CWWWAuthenticateDigest>(tool));
    EXPECT_EQ(tool->GetRealm(), "r");
    EXPECT_TRUE(Is<CWWWAuthenticateDigest>(CreateSecure("Basic realm=\"b\", Digest realm=\"r\"")));
}

TEST(WWWAuthenticateTool, NegotiateWithoutDataAndBasicGiveASelectorThatChoosesBasicForAPassword)
{
    // Negotiate and Basic take different credentials, so the choice has to wait for
    // SetCredentials. Until then the tool accepts both kinds.
    const auto tool = CreateSecure("Negotiate, Basic realm=\"r\"");
    ASSERT_TRUE(Is<CWWWAuthenticateSelectAuthMethod>(tool));
    EXPECT_EQ(tool->GetNegotiateAuthData(), "");
    EXPECT_EQ(tool->GetRealm(), "r");
    EXPECT_TRUE(tool->AcceptsNegotiateToken());
    EXPECT_TRUE(tool->AcceptsPassword());
    tool->SetCredentials(CTestCredential::WithPassword("u", "p"));
    // The static cast relies on the ASSERT above, which ends the test if the tool is not a
    // selector.
    EXPECT_TRUE(Is<CWWWAuthenticateBasic>(
        std::static_pointer_cast<CWWWAuthenticateSelectAuthMethod>(tool)->GetChosenTool()));
    EXPECT_EQ(NextHeaderText(*tool), "Basic dTpw");
}

TEST(WWWAuthenticateTool, UnknownSchemesAreSkipped)
{
    const auto tool = CreateSecure("Foo, Negotiate abc");
    ASSERT_TRUE(Is<CWWWAuthenticateNegotiate>(tool));
    EXPECT_EQ(tool->GetNegotiateAuthData(), "abc");
    EXPECT_EQ(tool->GetRealm(), "<windows domain>");

    // When no known scheme is left after skipping, the result is null and not an empty selector.
    EXPECT_EQ(CreateSecure("NTLM"), nullptr);
    EXPECT_EQ(CreateSecure("Foo realm=\"x\", NTLM abc"), nullptr);
    // The parameters of an unknown scheme are read as words: one that spells a scheme is taken as one.
    EXPECT_TRUE(Is<CWWWAuthenticateBasic>(CreateSecure("Foo realm=\"basic\"")));
}

TEST(WWWAuthenticateTool, TwoChallengesOfOneSchemeMerge)
{
    WWWAuthChallenges challenges;
    ASSERT_TRUE(CWWWAuthenticateTool::ParseChallenges(
        "Digest realm=\"r\", nonce=\"p\", Digest realm=\"r\", nonce=\"q\", opaque=\"o\"", challenges));
    // Both challenges share one map entry, and values are appended by name in header order. The
    // opaque list has one element, so its position no longer tells which challenge it came from.
    EXPECT_EQ(challenges, (WWWAuthChallenges{
                              {eDIGEST, {{"realm", {"r", "r"}}, {"nonce", {"p", "q"}}, {"opaque", {"o"}}}}}));

    const auto tool = CreateSecure("Digest realm=\"r\", nonce=\"p\", Digest realm=\"r\", nonce=\"q\", opaque=\"o\"");
    ASSERT_TRUE(Is<CWWWAuthenticateDigest>(tool));
    tool->SetCredentials(CTestCredential::WithPassword("u", "p"));
    const std::string header = NextHeaderText(*tool);
    // The header uses the first entry of each list: nonce "p" from the first challenge stands
    // beside opaque "o", which came with the second.
    EXPECT_THAT(header, ::testing::HasSubstr("nonce=\"p\", opaque=\"o\""));
    EXPECT_EQ(tool->GetRealmsByAuthMethod(), (WWWAuthRealms{{eDIGEST, {"r", "r"}}}));
}

struct ParseCase {
    const char* name;
    // A std::string and not a const char*, because a header with a NUL byte would otherwise end at
    // that byte.
    std::string header;
    bool parses;
    WWWAuthChallenges challenges;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// An equals sign must have something after it: the end of the text or a lone blank fails, while a
// comma directly after it gives an empty value. After a value only a comma or the end may follow,
// so BlankInsteadOfComma fails. Inside quotes a backslash is dropped and the next character kept,
// so the two characters \n become a plain n and not a line feed. Negotiate data has no name in the
// header and is stored as "auth-data", which is present even when the scheme stands alone.
const ParseCase kParseCases[] = {
    {"Empty", "", true, {}},
    {"BlanksOnly", "  \t ", true, {}},
    {"UnterminatedQuote", "Basic realm=\"x", false, {}},
    {"BlankInsteadOfComma", "Basic realm=\"x\" charset=\"y\"", false, {}},
    {"NothingAfterEquals", "Digest realm=", false, {}},
    {"BlankAfterEquals", "Digest realm= ", false, {}},
    {"EmptyUnquotedValue", "Digest realm=, nonce=n", true, {{eDIGEST, {{"realm", {""}}, {"nonce", {"n"}}}}}},
    {"UnquotedValueKeepsQuotes", "Bearer realm=a\"b", true, {{eBEARER, {{"realm", {"a\"b"}}}}}},
    {"QuotedPairs", R"(Digest realm="a\"b\\c", nonce="\n")", true,
     {{eDIGEST, {{"realm", {"a\"b\\c"}}, {"nonce", {"n"}}}}}},
    {"BackslashBeforeTheEnd", "Digest realm=\"a\\", false, {}},
    {"CommaAndBlanksInsideQuotes", "Basic realm=\"a, b\"", true, {{eBASIC, {{"realm", {"a, b"}}}}}},
    {"NegotiateDataAndBasic", "Negotiate YII=, Basic realm=r", true,
     {{eBASIC, {{"realm", {"r"}}}}, {eNEGOTIATE, {{"auth-data", {"YII="}}}}}},
    {"MGTokenHasNoParameters", "MGToken, Basic realm=r", true,
     {{eBASIC, {{"realm", {"r"}}}}, {eMG_TOKEN, {}}}},
    // A scheme word that ends the value is a challenge without parameters.
    {"BareNegotiate", "Negotiate", true, {{eNEGOTIATE, {{"auth-data", {""}}}}}},
    {"BareMGToken", "MGToken", true, {{eMG_TOKEN, {}}}},
    {"BareBasic", "basic", true, {{eBASIC, {}}}},
    {"SchemeAfterParameters", "Basic realm=r, Negotiate", true,
     {{eBASIC, {{"realm", {"r"}}}}, {eNEGOTIATE, {{"auth-data", {""}}}}}},
    {"WordWithoutValueBeforeComma", "Basic foo, Bearer realm=b", true,
     {{eBASIC, {}}, {eBEARER, {{"realm", {"b"}}}}}},
    {"ParameterValueSpellingAScheme", "Foo x=Bearer", true, {{eBEARER, {}}}},
    {"QuoteAfterScheme", "Basic\"realm\"", true, {{eBASIC, {}}}},
    {"SemicolonAfterScheme", "Digest; realm=x", true, {{eDIGEST, {}}}},
    // Control characters in a value refuse the whole header.
    {"LineFeedInQuotedValue", "Digest realm=\"a\r\nX-Injected: 1\", nonce=\"n\"", false, {}},
    {"ControlInUnquotedValue", "Digest nonce=a\x01" "b", false, {}},
    {"DeleteInQuotedValue", "Basic realm=\"a\x7f\"", false, {}},
    {"TabInQuotedValue", "Basic realm=\"a\tb\"", false, {}},
    {"NulInValue", std::string("Bearer realm=\"a\0b\"", 17), false, {}},
    {"ControlInNegotiateData", "Negotiate a\x02" "b", false, {}},
};

class ChallengeParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ChallengeParsing, ReadsTheWholeValueOrNothing)
{
    const ParseCase& c = GetParam();
    // The map starts with an entry of its own, to show that parsing adds to what it is given and
    // that a failed parse leaves it as it was.
    WWWAuthChallenges challenges{{eBEARER, {{"kept", {"1"}}}}};
    const bool parsed = CWWWAuthenticateTool::ParseChallenges(c.header, challenges);
    EXPECT_EQ(parsed, c.parses);
    if (parsed) {
        WWWAuthChallenges expected = c.challenges;
        // Indexing creates the Bearer entry for rows that do not expect one. For rows that do,
        // such as UnquotedValueKeepsQuotes, "kept" joins the realm under the same scheme.
        expected[eBEARER]["kept"].insert(expected[eBEARER]["kept"].begin(), "1");
        EXPECT_EQ(challenges, expected);
    } else {
        EXPECT_EQ(challenges, (WWWAuthChallenges{{eBEARER, {{"kept", {"1"}}}}}));
        EXPECT_EQ(CreateSecure(c.header), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, ChallengeParsing, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WWWAuthenticateTool, EmptyOrUnusableValuesGiveNoTool)
{
    // Null is reached in two ways here: blank text parses but holds no challenge, while the two
    // Basic values fail to parse.
    for (const char* header : {"", "   ", "Basic realm=\"x", "Basic realm=\"x\" charset=\"y\"", ",,,", "\"\""}) {
        EXPECT_EQ(CreateSecure(header), nullptr) << header;
    }
}

TEST(WWWAuthenticateTool, EachSingleSchemeGivesItsTool)
{
    EXPECT_TRUE(Is<CWWWAuthenticateBasic>(CreateSecure("Basic realm=r")));
    EXPECT_TRUE(Is<CWWWAuthenticateDigest>(CreateSecure("Digest realm=r, nonce=n")));
    EXPECT_TRUE(Is<CWWWAuthenticateNegotiate>(CreateSecure("Negotiate")));
    EXPECT_TRUE(Is<CWWWAuthenticateMGToken>(CreateSecure("MGToken")));
    EXPECT_TRUE(Is<CWWWAuthenticateBearer>(CreateSecure("Bearer realm=r")));
    // These pairs share no credential kind and so need a selector, unlike Digest with Basic, which
    // share the password.
    EXPECT_TRUE(Is<CWWWAuthenticateSelectAuthMethod>(CreateSecure("Bearer realm=r, MGToken")));
    EXPECT_TRUE(Is<CWWWAuthenticateSelectAuthMethod>(CreateSecure("Digest realm=r, Negotiate")));
}

// Which credential kinds each tool takes: HA1, portal user token, negotiate
// token, auth token, password.
TEST(WWWAuthenticateTool, AcceptedCredentialKinds)
{
    // A row with two schemes expects the union of both: "MGToken, Digest" takes the portal token
    // from one and HA1 and password from the other.
    struct {
        const char* header;
        std::vector<bool> accepts;
    } const cases[] = {
        {"Basic realm=r", {false, false, false, false, true}},
        {"Digest realm=r", {true, false, false, false, true}},
        {"Negotiate", {false, false, true, false, false}},
        {"MGToken", {false, true, false, false, false}},
        {"Bearer", {false, false, false, true, false}},
        {"Bearer, Basic realm=r", {false, false, false, true, true}},
        {"MGToken, Digest", {true, true, false, false, true}},
        {"Negotiate, MGToken", {false, true, true, false, false}},
    };
    for (const auto& c : cases) {
        const auto tool = CreateSecure(c.header);
        ASSERT_NE(tool, nullptr) << c.header;
        // Comparing the flags as one vector makes a failure print all five together.
        EXPECT_EQ((std::vector<bool>{tool->AcceptsHa1(), tool->AcceptsPortalUserToken(), tool->AcceptsNegotiateToken(),
                                     tool->AcceptsAuthToken(), tool->AcceptsPassword()}),
                  c.accepts)
            << c.header;
        EXPECT_FALSE(tool->HasCredentials()) << c.header;
        EXPECT_FALSE(tool->IsStale()) << c.header;
    }
}

TEST(WWWAuthenticateTool, CreateLogsTheValueWithNoncesHidden)
{
    // The sink must be in place before Create, because the value is logged during that call.
    test::CCapturingLogSink sink(3);
    CreateSecure("Digest realm=\"r\", nonce=\"secretnonce\"");
    const auto lines = sink.Matching("CWWWAuthenticateTool::Create() ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("Digest realm=\"r\""));
    EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("secretnonce")));
}

// Basic, Bearer and MGToken send a reusable secret as it is: a server reached
// without TLS does not get them unless the setting allows it; proxies do.
struct ClearCredentialCase {
    const char* name;
    const char* header;
    bool secure;
    etAuthenticationTarget target;
    // Value given to the static setting before the tool is made.
    bool allowed;
    const char* tool;  // class of the tool made, or null for none
    bool warns;        // a refused scheme was logged
};
void PrintTo(const ClearCredentialCase& c, std::ostream* os) { *os << c.name; }

// Refused schemes are removed before the kind of tool is decided. NegotiateLeftOfBasic therefore
// gives a plain Negotiate tool and not a selector, and still logs the refusal.
// SelectorWithoutBearer loses Bearer and MGToken but has Digest and Negotiate left, so it remains
// a selector. The proxy rows lose nothing, although their connection is not secure either.
const ClearCredentialCase kClearCredentialCases[] = {
    {"BasicToPlainServer", "Basic realm=r", false, eAUTH_TARGET_SERVER, false, nullptr, true},
    {"BasicToSecureServer", "Basic realm=r", true, eAUTH_TARGET_SERVER, false, "Basic", false},
    {"BasicToPlainProxy", "Basic realm=r", false, eAUTH_TARGET_PROXY, false, "Basic", false},
    {"BasicToPlainServerAllowed", "Basic realm=r", false, eAUTH_TARGET_SERVER, true, "Basic", false},
    {"BearerToPlainServer", "Bearer realm=r", false, eAUTH_TARGET_SERVER, false, nullptr, true},
    {"MGTokenToPlainServer", "MGToken", false, eAUTH_TARGET_SERVER, false, nullptr, true},
    {"NegotiateToPlainServer", "Negotiate", false, eAUTH_TARGET_SERVER, false, "Negotiate", false},
    {"DigestToPlainServer", "Digest realm=r", false, eAUTH_TARGET_SERVER, false, "Digest", false},
    {"NegotiateLeftOfBasic", "Negotiate abc, Basic realm=r", false, eAUTH_TARGET_SERVER, false, "Negotiate", true},
    {"DigestLeftOfBasic", "Basic realm=b, Digest realm=r", false, eAUTH_TARGET_SERVER, false, "Digest", true},
    {"SelectorWithoutBearer", "Bearer, MGToken, Digest realm=r, Negotiate", false, eAUTH_TARGET_SERVER, false,
     "Selector", true},
    {"SelectorToPlainProxy", "Bearer, Basic realm=r", false, eAUTH_TARGET_PROXY, false, "Selector", false},
};

class ClearCredentials : public ::testing::TestWithParam<ClearCredentialCase> {
protected:
    // The setting is static and would outlive the case. Resetting it in the destructor also works
    // when the test body stops early.
    ~ClearCredentials() override { CWWWAuthenticateTool::SetAllowClearCredentialsOverPlainConnections(false); }
};

// The returned words must match the tool column of kClearCredentialCases exactly, since they are
// compared as text.
const char* ToolName(const std::shared_ptr<CWWWAuthenticateTool>& tool)
{
    if (Is<CWWWAuthenticateBasic>(tool)) return "Basic";
    if (Is<CWWWAuthenticateBearer>(tool)) return "Bearer";
    if (Is<CWWWAuthenticateMGToken>(tool)) return "MGToken";
    if (Is<CWWWAuthenticateNegotiate>(tool)) return "Negotiate";
    if (Is<CWWWAuthenticateDigest>(tool)) return "Digest";
    if (Is<CWWWAuthenticateSelectAuthMethod>(tool)) return "Selector";
    return nullptr;
}

TEST_P(ClearCredentials, AreNotSentToAServerWithoutTLS)
{
    const ClearCredentialCase& c = GetParam();
    // A setting left on by another test shows up here and not as a puzzling wrong tool below.
    EXPECT_FALSE(CWWWAuthenticateTool::GetAllowClearCredentialsOverPlainConnections());
    CWWWAuthenticateTool::SetAllowClearCredentialsOverPlainConnections(c.allowed);
    test::CCapturingLogSink sink(1);
    const auto tool = CWWWAuthenticateTool::Create(c.header, c.secure, false, c.target);
    const char* made = ToolName(tool);
    // EXPECT_STREQ takes two null pointers as equal and a null as different from any text, so rows
    // without a tool need no branch of their own.
    EXPECT_STREQ(made, c.tool);
    if (tool) {
        EXPECT_EQ(tool->IsSecureTarget(), c.secure);
    }
    // Only the presence of the warning is compared, not the number of lines, since one row can
    // have several schemes refused.
    EXPECT_EQ(sink.Matching("authentication is not answered for a server reached without TLS.").empty(), !c.warns);
}

INSTANTIATE_TEST_SUITE_P(Targets, ClearCredentials, ::testing::ValuesIn(kClearCredentialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WWWAuthenticateTool, RefusedSchemesAreNotOfferedBySelector)
{
    // Same header as the SelectorWithoutBearer row. Here the answers of the selector are checked,
    // which must show no trace of the two refused schemes.
    const auto tool =
        CWWWAuthenticateTool::Create("Bearer, MGToken, Digest realm=r, Negotiate", false, false, eAUTH_TARGET_SERVER);
    ASSERT_NE(tool, nullptr);
    EXPECT_FALSE(tool->AcceptsAuthToken());
    EXPECT_FALSE(tool->AcceptsPortalUserToken());
    EXPECT_TRUE(tool->AcceptsNegotiateToken());
    // The password is still accepted on account of Digest, which does not send it as it is.
    EXPECT_TRUE(tool->AcceptsPassword());
    EXPECT_EQ(tool->GetRealmsByAuthMethod(), (WWWAuthRealms{{eDIGEST, {"r"}}}));
}

// Random text made of header pieces must parse or fail without reading past
// the end (checked under ASan) and without looping; a tool made from it gives
// header values with no line break.
TEST(WWWAuthenticateTool, RandomValuesAlwaysFinish)
{
    // The equals sign, comma, quote and blank are listed twice to double their chance of being
    // drawn, which brings more of the headers close to valid syntax.
    const std::vector<std::string> pieces = {
        "Basic", "Digest", "Negotiate", "MGToken", "Bearer", "NTLM", "realm", "nonce", "qop", "opaque", "algorithm",
        "stale", "auth-data", "=", "=", ",", ",", "\"", "\"", "\\", " ", " ", "\t", "\r\n", "x", "auth-int", "auth",
        "SHA-256", "MD5-sess", "true", ";", "\x01", "\xff", "abc/+=",
    };
    // The fixed seed lets a failure be repeated. Another standard library may still draw other
    // values, because the distributions are not specified exactly.
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<std::size_t> pieceCount(0, 14);
    std::uniform_int_distribution<std::size_t> pieceIndex(0, pieces.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    // The credential carries every kind of secret, so whichever tool comes out has something to
    // send. The quote in the user name also tests how header text is built around one.
    auto credential = CTestCredential::WithPassword("user\"name", "pass");
    credential->m_sAccessToken = "token";
    credential->m_sNegotiateToken = "neg";
    credential->m_sPortalUserToken = "portal";
    test::CCapturingLogSink quiet(-1);
    int parsedCount = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string header;
        for (std::size_t n = pieceCount(random); n > 0; --n) {
            const std::size_t index = pieceIndex(random);
            // The whole conditional is appended, as it binds more tightly than the assignment.
            // When "Basic" (index 0) is drawn, 32 of 256 byte values, or one in eight, replace it
            // with a single random byte, which may be NUL or a control character.
            header += index == 0 && byte(random) < 32 ? std::string(1, static_cast<char>(byte(random)))
                                                      : pieces[index];
        }
        WWWAuthChallenges challenges;
        if (CWWWAuthenticateTool::ParseChallenges(header, challenges)) {
            ++parsedCount;
            // Parameters may hold anything here; only the keys are checked, so that an unknown
            // word never becomes a scheme outside the known range.
            for (const auto& [method, parameters] : challenges) {
                ASSERT_GE(method, eBASIC) << header;
                ASSERT_LE(method, eBEARER) << header;
            }
        }
        // Even rounds count as secure and odd ones do not, so both the full set of schemes and the
        // reduced one are exercised.
        const auto tool = CWWWAuthenticateTool::Create(header, i % 2 == 0, false, eAUTH_TARGET_SERVER);
        if (tool) {
            tool->SetCredentials(credential);
            const CSecureString value = tool->NextAuthorizationHeader("GET", "/a", EmptyEntityBodyMD5);
            ASSERT_TRUE(IsSafeHeaderText(std::string(value.View()))) << header;
        }
    }
    // Guards against a hollow pass: if nearly every header were refused, the checks inside the
    // loop would hardly run. More than a tenth of the 10000 must parse.
    EXPECT_GT(parsedCount, 1000);
}

}  // namespace
}  // namespace vantorkit
