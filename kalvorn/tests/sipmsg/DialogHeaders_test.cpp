#include "sipmsg/DialogHeaders.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    Dialog, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"EventWithId", "o: dialog;id=7;x=1", true, "Event: dialog;id=7;x=1\r\n"},
        HeaderCase{"EventEmpty", "Event: ", false, ""},
        HeaderCase{"SubscriptionActiveExpires", "Subscription-State: active;expires=600", true,
                   "Subscription-State: active;expires=600\r\n"},
        HeaderCase{"SubscriptionWithoutExpires", "Subscription-State: active", true, "Subscription-State: active\r\n"},
        HeaderCase{"SubscriptionRetryAfterZero", "Subscription-State: terminated;retry-after=0;reason=timeout", true,
                   "Subscription-State: terminated;reason=timeout\r\n"},
        HeaderCase{"SessionExpiresRefresher", "x: 1800;refresher=uac", true, "Session-Expires: 1800;refresher=uac\r\n"},
        HeaderCase{"SessionExpiresUnknownRefresher", "Session-Expires: 90;refresher=foo", true, "Session-Expires: 90\r\n"},
        HeaderCase{"MinSE", "Min-SE: 90;a;b", true, "Min-SE: 90;a;b\r\n"},
        HeaderCase{"RetryAfterComment", "Retry-After: 120 (I'm in a meeting);duration=3600", true,
                   "Retry-After: 120 (I'm in a meeting);duration=3600\r\n"},
        HeaderCase{"RetryAfterNegative", "Retry-After: 3000000000", false, ""},
        HeaderCase{"Reason", "Reason: SIP;cause=200;text=\"Call completed elsewhere\"", true,
                   "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n"},
        HeaderCase{"TwoWarnings", "Warning: 370 devnull \"Choose a bigger pipe\", 307 isi.edu \"Session parameter 'foo'\"",
                   true, "Warning: 370 devnull \"Choose a bigger pipe\"\r\nWarning: 307 isi.edu \"Session parameter 'foo'\"\r\n"},
        HeaderCase{"WarningWithoutAgent", "Warning: 370", false, ""},
        HeaderCase{"Join", "Join: 12345600@atlanta.example.com;from-tag=1234567;to-tag=23431", true,
                   "Join: 12345600@atlanta.example.com;to-tag=23431;from-tag=1234567\r\n"},
        HeaderCase{"ReplacesEarlyOnly", "Replaces: 425928@bobster.example.org;to-tag=7743;from-tag=6472;early-only", true,
                   "Replaces: 425928@bobster.example.org;to-tag=7743;from-tag=6472;early-only\r\n"},
        HeaderCase{"RequestDisposition", "d: proxy, no-fork", true, "Request-Disposition: proxy,no-fork\r\n"},
        HeaderCase{"RequestDispositionStopsAtOther", "Request-Disposition: queue;x", false, ""},
        HeaderCase{"UserToUserHex", "User-To-User: 56a390f3d2b7310023a2;encoding=HEX", true,
                   "User-To-User: 56a390f3d2b7310023a2;encoding=hex\r\n"},
        HeaderCase{"PrivacyInBitOrder", "Privacy: id;header", true, "Privacy: header;id\r\n"},
        HeaderCase{"PrivacyNone", "Privacy: none", true, "Privacy: none\r\n"},
        HeaderCase{"PrivacyOtherValueKept", "Privacy: id;foo", true, "Privacy: id;foo\r\n"},
        HeaderCase{"ChargingVector", "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=\";orig-ioi=home1.net",
                   true, "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=\";orig-ioi=home1.net\r\n"},
        HeaderCase{"ChargingVectorWithoutIcid", "P-Charging-Vector: orig-ioi=home1.net", false, ""}),
    test::CaseName);

TEST(DialogHeaders, FailuresAreLogged)
{
    test::SipLogCapture log;
    EXPECT_FALSE(test::ParseHeaderLine("Retry-After: 2147483648").parsed);
    EXPECT_TRUE(log.Has("Expected a non-negative integer for retry time"));
    EXPECT_TRUE(test::ParseHeaderLine("Request-Disposition: proxy, sideways").parsed);
    EXPECT_TRUE(log.Has("Unknown directive"));
}

}  // namespace
}  // namespace com::norvane::sip
