#include "sipmsg/InfoHeaders.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    Info, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"HistoryEntryDecodedHeaders",
                   "History-Info: \"Bob\" <sips:bob@biloxi.example.com?Reason=SIP%3Bcause%3D302>;index=1.1", true,
                   "History-Info: \"Bob\" <sips:bob@biloxi.example.com?Reason=SIP;cause=302>;index=1.1\r\n"},
        HeaderCase{"HistoryTwoEntries", "History-Info: <sip:a@h1>;index=1, <sip:b@h2;lr>;index=1.1", true,
                   "History-Info: <sip:a@h1>;index=1\r\nHistory-Info: <sip:b@h2;lr>;index=1.1\r\n"},
        HeaderCase{"HistoryIPv6WithPort", "History-Info: <sip:[2001:db8::1]:5060>;index=1", true,
                   "History-Info: <sip:[2001:db8::1]:5060>;index=1\r\n"},
        HeaderCase{"HistoryUnclosed", "History-Info: <sip:a@h1;index=1", false, ""},
        HeaderCase{"AlertInfoTypeAndDelay",
                   "Alert-Info: <http://www.example.com/sounds/moo.wav>;norvane-kx-alert-delay=3;norvane-kx-alert-type=intercom",
                   true,
                   "Alert-Info: <http://www.example.com/sounds/moo.wav>;norvane-kx-alert-type=intercom;"
                   "norvane-kx-alert-delay=3\r\n"},
        HeaderCase{"CallInfoPurpose", "Call-Info: <http://www.example.com/alice/photo.jpg>;purpose=icon", true,
                   "Call-Info: <http://www.example.com/alice/photo.jpg>;purpose=icon\r\n"},
        HeaderCase{"CallInfoUnknownPurposeGeneric", "Call-Info: <sip:focus@h>;purpose=foo;gsid=9", true,
                   "Call-Info: <sip:focus@h>;gsid=9;purpose=foo\r\n"},
        HeaderCase{"CallInfoWithoutBrackets", "Call-Info: http://www.example.com/x", false, ""},
        HeaderCase{"ErrorInfoBareUri", "Error-Info: sip:not-in-service-recording@atlanta.com", true,
                   "Error-Info: sip:not-in-service-recording@atlanta.com\r\n"},
        HeaderCase{"ErrorInfoInBrackets", "Error-Info: <sip:x@y>", false, ""},
        HeaderCase{"Geolocation", "Geolocation: <cid:target123@atlanta.example.com>", true,
                   "Geolocation: <cid:target123@atlanta.example.com>\r\n"},
        HeaderCase{"GeolocationErrorAlone", "Geolocation-Error: 100", true, "Geolocation-Error: 100\r\n"},
        HeaderCase{"GeolocationErrorCode", "Geolocation-Error: 100;code=\"Cannot Process Location\"", true,
                   "Geolocation-Error: 100;code=\"Cannot Process Location\"\r\n"}),
    test::CaseName);

TEST(InfoHeaders, HistoryEntryKeepsItsParts)
{
    auto parsed = test::ParseHeaderLine("History-Info: <sips:bob@[2001:db8::2]?Reason=SIP%3Bcause%3D486>;index=1.2");
    ASSERT_TRUE(parsed.parsed);
    const auto* entry = parsed.As<HistoryInfoHeader>();
    EXPECT_EQ(entry->mScheme, 1u);
    EXPECT_EQ(entry->mHost.View(), "2001:db8::2");
    EXPECT_EQ(entry->mHostKind, 2);
    EXPECT_EQ(entry->mHeaders.View(), "Reason=SIP;cause=486");
    EXPECT_EQ(entry->mIndex.View(), "1.2");
}

}  // namespace
}  // namespace com::norvane::sip
