/*
 * Tests the SDK version texts and the helpers that decide how a remote address is shown, compared
 * with a domain and made dialable. Address cases run from a table; the dialable address is tested
 * both without rules, where the log lines are counted too, and with real dialing rules.
 */
#include "api/APIUtils.h"

#include <gtest/gtest.h>

#include <memory>

#include "api/DialingRulesImpl.h"
#include "api/UserConfiguration.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

TEST(SDKVersion, Texts)
{
    EXPECT_STREQ(GetSDKVersionString(), "4.39.1 (605.1.10 Build 1244)");
    EXPECT_STREQ(GetSDKBuildTrain(), "605.1.10");
    EXPECT_TRUE(HasSDKBuildNumber());
    EXPECT_STREQ(GetSDKBuildNumber(), "1244");
}

// One call of ShouldUseFullRemoteAddress: address, domain and exact are its arguments, full is the
// expected result. The name becomes the test's name, so it may hold only letters and digits.
struct RemoteAddressCase {
    const char* name;
    const char* address;
    const char* domain;
    bool exact;
    bool full;
};

void PrintTo(const RemoteAddressCase& c, std::ostream* os) { *os << c.name; }

// The second and third rows differ only in exact: pbx.example ends in example, so the loose
// comparison gives the number alone, while the exact one fails and gives the full address. A named
// user such as usr stays full even when the domain is equal.
const RemoteAddressCase kRemoteAddressCases[] = {
    {"NamedUserWhateverTheDomain", "sip:usr@h", "h", false, true},
    {"NumberInsideTheDomainByTail", "sip:1234@pbx.example", "example", false, false},
    {"NumberOutsideTheExactDomain", "sip:1234@pbx.example", "example", true, true},
    {"NumberAtAnotherDomain", "sip:1234@pbx.other", "example", false, true},
    {"NumericHost", "sip:1234@10.0.0.1", "example", false, false},
    {"BracketedHostNeverCompared", "sip:1234@[2001:db8::1]", "example", false, false},
    {"NoDomainToCompareWith", "sip:1234@pbx.other", "", false, false},
    {"BareNumber", "1234", "example", false, false},
};

class RemoteAddressTest : public ::testing::TestWithParam<RemoteAddressCase> {};

TEST_P(RemoteAddressTest, WholeAddressOrNumberOnly)
{
    const RemoteAddressCase& c = GetParam();
    EXPECT_EQ(ShouldUseFullRemoteAddress(c.address, c.domain, c.exact), c.full);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteAddressTest, ::testing::ValuesIn(kRemoteAddressCases),
                         [](const ::testing::TestParamInfo<RemoteAddressCase>& info) { return info.param.name; });

TEST(MatchesDomain, EitherTextMayBeATailOfTheOther)
{
    EXPECT_TRUE(MatchesDomain("ab.example", "example", false));
    EXPECT_TRUE(MatchesDomain("example", "ab.example", false));
    EXPECT_TRUE(MatchesDomain("AB.Example", "example", false));
    // Not necessarily after a dot.
    EXPECT_TRUE(MatchesDomain("myexample", "example", false));
    EXPECT_FALSE(MatchesDomain("example.org", "example", false));
    EXPECT_TRUE(MatchesDomain("example", "example", true));
    // The exact comparison respects case, unlike the loose one above.
    EXPECT_FALSE(MatchesDomain("Example", "example", true));
    EXPECT_FALSE(MatchesDomain("ab.example", "example", true));
}

TEST(MakeDialableRemoteAddress, KeepsOnlyDialCharactersWithoutRules)
{
    test::CCapturingLogSink log;
    EXPECT_EQ(MakeDialableRemoteAddress(nullptr, "+1 (303) 555-1234"), "+13035551234");
    // The star, hash, comma and semicolon are kept as dial characters; the letter x is dropped.
    EXPECT_EQ(MakeDialableRemoteAddress(nullptr, "#21*,5;6x"), "#21*,5;6");
    EXPECT_EQ(log.Matching("MakeDialableRemoteAddress(): Remote address \"+1 (303) 555-1234\" after processing: "
                           "\"+13035551234\"")
                  .size(),
              1u);
    // An address with '@' is returned unchanged, without a line.
    EXPECT_EQ(MakeDialableRemoteAddress(nullptr, "sip:(303)@h"), "sip:(303)@h");
    // Two lines for three calls: one for each of the two numbers above, none for the address with
    // '@'.
    EXPECT_EQ(log.Matching("MakeDialableRemoteAddress").size(), 2u);
}

TEST(MakeDialableRemoteAddress, AppliesTheRulesWhenGiven)
{
    CDialingRulesConfiguration configuration;
    configuration.m_sOutsidePrefix = "9";
    configuration.m_ExtensionLengths = {4};
    auto rules = std::make_shared<CDialingRulesImpl>(configuration, std::set<std::string>());
    // 411 has three digits, not the extension length of 4, and comes back with the outside prefix
    // 9 in front. With '@' the same number is left alone even though rules are given.
    EXPECT_EQ(MakeDialableRemoteAddress(rules, "411"), "9411");
    EXPECT_EQ(MakeDialableRemoteAddress(rules, "411@h"), "411@h");
}

}  // namespace
}  // namespace vantorkit
