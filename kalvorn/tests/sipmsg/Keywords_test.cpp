#include "sipmsg/Keywords.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace com::norvane::sip {
namespace {

struct LookupCase {
    const char* name;
    std::uint32_t (*lookup)(TextRef);
    const char* text;
    std::uint32_t expected;
};

void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeywordLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(KeywordLookup, FindsTheIndex)
{
    EXPECT_EQ(GetParam().lookup(GetParam().text), GetParam().expected);
}

constexpr auto Transport = +[](TextRef t) { return kTransports.FindPrefixNoCase(t); };
constexpr auto ViaTransport = +[](TextRef t) { return kTransports.FindNoCase(t); };
constexpr auto Purpose = +[](TextRef t) { return kCallInfoPurposes.FindPrefixNoCase(t); };
constexpr auto Charset = +[](TextRef t) { return kCharsets.FindPrefixNoCase(t); };
constexpr auto MediaType = +[](TextRef t) { return kMediaTypes.Find(t); };
constexpr auto Subtype = +[](TextRef t) { return kContentSubtypes.Find(t); };
constexpr auto Protocol = +[](TextRef t) { return kReasonProtocols.FindNoCase(t); };
constexpr auto Scheme = +[](TextRef t) { return kUriSchemes.Find(t); };
constexpr auto Privacy = +[](TextRef t) { return PrivacyValue(t); };

INSTANTIATE_TEST_SUITE_P(
    Tables, KeywordLookup,
    ::testing::Values(LookupCase{"TransportPrefixT", Transport, "t", kTransportTcp},
                      LookupCase{"TransportUpperTLS", Transport, "TLS", kTransportTls},
                      LookupCase{"TransportLongerThanEntry", Transport, "udpx", 0},
                      LookupCase{"TransportEmptySelectsFirst", Transport, "", 0},
                      LookupCase{"ViaTransportWholeWord", ViaTransport, "Tcp", kTransportTcp},
                      LookupCase{"ViaTransportNoPrefix", ViaTransport, "t", 0},
                      LookupCase{"PurposeI", Purpose, "i", 1},
                      LookupCase{"PurposeUpperCase", Purpose, "ISFOCUS", 4},
                      LookupCase{"CharsetLowerCase", Charset, "utf-8", 1},
                      LookupCase{"MediaTypeApplicationFindsFirst", MediaType, "application", 4},
                      LookupCase{"MediaTypeIsCaseSensitive", MediaType, "Audio", 0},
                      LookupCase{"SubtypeTrh", Subtype, "vnd.norvane.trh", 28},
                      LookupCase{"ReasonProtocolAnyCase", Protocol, "sip", kReasonSip},
                      LookupCase{"ReasonProtocolQ850", Protocol, "q.850", kReasonQ850},
                      LookupCase{"SchemeSips", Scheme, "sips", kSchemeSips},
                      LookupCase{"SchemeUpperUnknown", Scheme, "SIP", kSchemeUnknown},
                      LookupCase{"PrivacyNone", Privacy, "none", 0},
                      LookupCase{"PrivacyId", Privacy, "id", 16},
                      LookupCase{"PrivacyHeader", Privacy, "header", 4},
                      LookupCase{"PrivacyOther", Privacy, "foo", 32},
                      LookupCase{"PrivacyEmpty", Privacy, "", 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keywords, NamesComeFromTheSameTables)
{
    EXPECT_STREQ(kTransports.Name(kTransportTcp), "tcp");
    EXPECT_STREQ(kMethods.Name(kMethodComet), "COMET");
    EXPECT_STREQ(kMediaTypes.Name(12), "other");  // out of range gives entry 0
    EXPECT_STREQ(kCharsets.Name(0), " ");
    EXPECT_EQ(kOptionTagKeys.size(), 22u);
}

TEST(Keywords, PrivacyNameTakesTheLowestBit)
{
    EXPECT_STREQ(PrivacyName(0), "none");
    EXPECT_STREQ(PrivacyName(6), "user");
    EXPECT_STREQ(PrivacyName(16), "id");
    EXPECT_STREQ(PrivacyName(32), "");
}

}  // namespace
}  // namespace com::norvane::sip
