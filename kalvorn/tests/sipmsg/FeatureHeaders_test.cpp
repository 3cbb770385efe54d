#include "sipmsg/FeatureHeaders.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"
#include "sipmsg/OutboundServerAddress.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    Features, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"AcceptContactLineAndRequire", "a: *;+norvane-kx-line=3;require", true,
                   "Accept-Contact: *;+norvane-kx-line=3;require=true\r\n"},
        HeaderCase{"AcceptContactNeedsStar", "Accept-Contact: sip:x@y", false, ""},
        HeaderCase{"RejectContactBareFlags", "Reject-Contact: *;explicit;require", true,
                   "Reject-Contact: *;require;explicit\r\n"},
        HeaderCase{"FeatureCapServers",
                   "Feature-Cap: ;+g.norvane.halcyra.outbound.server=\"<sip:a.example.com;transport=tls>;perm,<sip:b>\"",
                   true,
                   "FeatureCap: ;+g.norvane.halcyra.outbound.server=\"<sip:a.example.com;transport=tls>;perm,<sip:b>\"\r\n"},
        HeaderCase{"FeatureCapServiceRoute", "Feature-Cap: *;+g.norvane.halcyra.outbound.service-route=\"<sip:sr;lr>\"",
                   true,
                   "FeatureCap: ;+g.norvane.halcyra.outbound.server=\r\n"
                   "FeatureCap: ;+g.norvane.halcyra.outbound.service-route=\"<sip:sr;lr>\"\r\n"},
        HeaderCase{"FeatureCapEmpty", "Feature-Cap: *", true, "FeatureCap: ;+g.norvane.halcyra.outbound.server=\r\n"},
        HeaderCase{"FeatureCapUnknownTag", "Feature-Cap: ;+foo=1", false, ""},
        HeaderCase{"FeatureCaps", "Feature-Caps: *;+sip.norvane-sips-handling;+nv-ext-client", true,
                   "Feature-Caps: *;+sip.norvane-sips-handling\r\n"},
        HeaderCase{"UserDataDigits", "Norvane-User-Data: 1234;purpose=collected-digits;content=digits;encoding=text", true,
                   "Norvane-User-Data: 1234;purpose=collected-digits;content=digits;encoding=text\r\n"},
        HeaderCase{"UserDataPurposePrefix", "Norvane-User-Data: *9#;purpose=coll;content=Digits;encoding=t", true,
                   "Norvane-User-Data: *9#;purpose=collected-digits;content=digits;encoding=text\r\n"},
        HeaderCase{"UserDataSeventeenDigits",
                   "Norvane-User-Data: 12345678901234567;purpose=collected-digits;content=digits;encoding=text", false, ""},
        HeaderCase{"UserDataMissingParam", "Norvane-User-Data: 1234;purpose=collected-digits;content=digits", false, ""},
        HeaderCase{"UserDataNoDigits", "Norvane-User-Data: ;purpose=collected-digits;content=digits;encoding=text", false,
                   ""},
        HeaderCase{"ConferenceKeepsParametersGeneric", "P-Conference: OutdialPrompt=yes, MeetingID=42", true,
                   "P-Conference: \r\n"}),
    test::CaseName);

// The registry knows the header as "Feature-Cap"; it is written as "FeatureCap".
TEST(FeatureHeaders, FeatureCapServerHasItsAlternates)
{
    auto parsed = test::ParseHeaderLine("Feature-Cap: ;+g.norvane.halcyra.outbound.server=\"<sip:a>;max-simul-reg=2,<sip:b>\"");
    ASSERT_TRUE(parsed.parsed);
    const auto* cap = parsed.As<FeatureCapHeader>();
    ASSERT_NE(cap, nullptr);
    ASSERT_EQ(cap->mServers.Count(), 1);
    const auto* server = cap->mServers.ItemAs<OutboundServerAddress>(0);
    EXPECT_EQ(server->mMaxSimulReg, 2);
    EXPECT_EQ(server->mAlternateCount, 1);

    test::MessagePtr other(_Message::New(4096, 4, kMessageSlotCount));
    Header* copy = other->NewHeader(kHeaderFeatureCap);
    ASSERT_TRUE(copy->Copy(*cap));
    EXPECT_EQ(test::WrittenHeader(copy), test::WrittenHeader(cap));
}

TEST(FeatureHeaders, UnwritableUserDataWritesNothing)
{
    test::MessagePtr message(_Message::New(4096, 4, kMessageSlotCount));
    auto* data = static_cast<NorvaneUserDataHeader*>(message->NewHeader(kHeaderNorvaneUserData));
    data->mDigits = "12345678901234567";
    Builder builder;
    EXPECT_FALSE(data->Write(builder));
    EXPECT_EQ(BuilderLength(builder), 0u);
}

TEST(FeatureHeaders, UnknownFeatureTagIsLogged)
{
    test::SipLogCapture log;
    EXPECT_FALSE(test::ParseHeaderLine("Feature-Cap: ;+foo=1").parsed);
    EXPECT_TRUE(log.Has("ParseParam filed"));
    EXPECT_TRUE(log.Has("FeatureCapHeader::Parse:Expected a featuer cap tags"));
}

}  // namespace
}  // namespace com::norvane::sip
