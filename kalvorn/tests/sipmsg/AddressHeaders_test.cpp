#include "sipmsg/AddressHeaders.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    Addresses, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"FromTagWrittenFirst", "From: \"Alice\" <sip:alice@atlanta.example.com>;x=1;tag=12", true,
                   "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=12;x=1\r\n"},
        HeaderCase{"FromAddrSpecParamsBelongToTheHeader", "f: sip:alice@atlanta.example.com;tag=88", true,
                   "From: <sip:alice@atlanta.example.com>;tag=88\r\n"},
        HeaderCase{"FromThirdGenericDropped", "From: <sip:a@b>;a=1;b=2;c=3", true, "From: <sip:a@b>;a=1;b=2\r\n"},
        HeaderCase{"FromUnclosed", "From: <sip:a@b", false, ""},
        HeaderCase{"ReferToThirdGenericFails", "Refer-To: <sip:a@b>;a=1;b=2;c=3", false, ""},
        HeaderCase{"ReplyToTwoGenerics", "Reply-To: <sip:a@b>;a=1;b=2", true, "Reply-To: <sip:a@b>;a=1;b=2\r\n"},
        HeaderCase{"RouteListLrAfterBracket", "Route: <sip:p1.example.com>;lr, <sip:p2.example.com;lr>", true,
                   "Route: <sip:p1.example.com;lr>\r\nRoute: <sip:p2.example.com;lr>\r\n"},
        HeaderCase{"RecordRouteWritesOnlyTheAddress", "Record-Route: <sip:p1.example.com;lr>;x=1", true,
                   "Record-Route: <sip:p1.example.com;lr>\r\n"},
        HeaderCase{"AssertedIdentityList", "P-Asserted-Identity: \"Cullen\" <sip:fluffy@cisco.com>, <tel:+14085264000>",
                   true, "P-Asserted-Identity: \"Cullen\" <sip:fluffy@cisco.com>\r\nP-Asserted-Identity: <tel:+14085264000>\r\n"},
        HeaderCase{"ReferredByCidQuoted", "b: <sip:r@h>;cid=\"2039@referrer.example\"", true,
                   "Referred-By: <sip:r@h>;cid=\"2039@referrer.example\"\r\n"},
        HeaderCase{"CalledPartyId", "P-Called-Party-ID: <sip:user1-business@example.com>", true,
                   "P-Called-Party-ID: <sip:user1-business@example.com>\r\n"},
        HeaderCase{"DiversionCountIsTheCounter", "Diversion: <sip:a@b>;counter=3;reason=unconditional;limit=5", true,
                   "Diversion: <sip:a@b>;reason=unconditional;counter=3;limit=5\r\n"},
        HeaderCase{"ContactWildcard", "Contact: *", true, "Contact: *\r\n"},
        HeaderCase{"ContactWithoutExpires", "m: <sip:a@b>", true, "Contact: <sip:a@b>\r\n"},
        HeaderCase{"ContactExpiresZero", "Contact: <sip:a@b>;expires=0", true, "Contact: <sip:a@b>;expires=0\r\n"},
        HeaderCase{"ContactKeepMproNo", "Contact: <sip:a@b>;+norvane-kx-keep-mpro=no", true, "Contact: <sip:a@b>\r\n"},
        HeaderCase{"ContactKeepMproYes", "Contact: <sip:a@b>;+norvane-kx-keep-mpro=Yes", true,
                   "Contact: <sip:a@b>;+norvane-kx-keep-mpro=yes\r\n"},
        HeaderCase{"ContactListInWritingOrder",
                   "Contact: <sip:a@b>;reg-id=1;+sip.instance=\"<urn:uuid:1>\";q=0.5;x, <sip:c@d>;+nv.sip.sig=6;isfocus;"
                   "+nv.sip.media",
                   true,
                   "Contact: <sip:a@b>;q=0.500;+sip.instance=\"<urn:uuid:1>\";reg-id=1;x\r\n"
                   "Contact: <sip:c@d>;isfocus;+nv.sip.sig=6;+nv.sip.media\r\n"},
        HeaderCase{"ContactBad", "Contact: <sip:a@b", false, ""}),
    test::CaseName);

TEST(AddressHeaders, OverflowOfHeaderParametersIsLogged)
{
    test::SipLogCapture log;
    EXPECT_FALSE(test::ParseHeaderLine("Reply-To: <sip:a@b>;a;b;c").parsed);
    EXPECT_TRUE(log.Has("AddressHeader::ParseParams: Out of parameter space, increase parameter max count"));
}

TEST(AddressHeaders, RouteLrAfterTheBracketSetsTheUri)
{
    auto parsed = test::ParseHeaderLine("Route: <sip:p1.example.com>;lr;x=1");
    ASSERT_TRUE(parsed.parsed);
    const auto* route = parsed.As<RouteHeader>();
    EXPECT_EQ(route->mLr, 1);
    EXPECT_EQ(route->mHeaderParams.ParamCount(), 1);
}

TEST(AddressHeaders, CopyIntoAnotherMessage)
{
    auto parsed = test::ParseHeaderLine("From: \"A\" <sip:a@b;transport=tcp>;tag=t1;x=y");
    ASSERT_TRUE(parsed.parsed);
    test::MessagePtr other(_Message::New(4096, 4, kMessageSlotCount));
    Header* copy = other->NewHeader(kHeaderFrom);
    ASSERT_TRUE(copy->Copy(*parsed.message->GetHeader(kHeaderFrom)));
    parsed.message.reset();
    parsed.text.assign(parsed.text.size(), '#');  // nothing may still point into the parsed text
    EXPECT_EQ(test::WrittenHeader(copy), "From: \"A\" <sip:a@b;transport=tcp>;tag=t1;x=y\r\n");
}

}  // namespace
}  // namespace com::norvane::sip
