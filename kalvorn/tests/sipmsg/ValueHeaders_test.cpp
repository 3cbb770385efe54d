#include "sipmsg/ValueHeaders.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    Values, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"MaxForwardsWithoutDigits", "Max-Forwards: ", true, "Max-Forwards: 0\r\n"},
        HeaderCase{"MaxForwards", "Max-Forwards: 70", true, "Max-Forwards: 70\r\n"},
        HeaderCase{"ExpiresDelta", "Expires: 3600", true, "Expires: 3600\r\n"},
        HeaderCase{"ExpiresDateRefused", "Expires: Thu, 01 Dec 1994 16:00:00 GMT", false, ""},
        HeaderCase{"CSeq", "CSeq: 4711   INVITE", true, "CSeq: 4711 INVITE\r\n"},
        HeaderCase{"CSeqUnknownMethod", "CSeq: 1 FOO", false, ""},
        HeaderCase{"RAck", "RAck: 776656 1 INVITE", true, "RAck: 776656 1 INVITE\r\n"},
        HeaderCase{"AllowSkipsUnknown", "Allow: INVITE, ACK, FOO, BYE", true, "Allow: INVITE,ACK,BYE\r\n"},
        HeaderCase{"AllowInTableOrder", "Allow: UPDATE,INVITE", true, "Allow: INVITE,UPDATE\r\n"},
        HeaderCase{"AllowEventsKeepsKnown", "Allow-Events: presence, foo, dialog", true, "Allow-Events: dialog,presence\r\n"},
        HeaderCase{"AllowEventsOnlyUnknown", "u: foo", true, ""},
        HeaderCase{"DateEmptyRefused", "Date: ", false, ""},
        HeaderCase{"SubjectEmpty", "Subject: ", true, "Subject: \r\n"},
        HeaderCase{"SubjectCompact", "s: Lunch  plans", true, "Subject: Lunch plans\r\n"},
        HeaderCase{"ProxyRequireIsText", "Proxy-Require: foo, bar", true, "Proxy-Require: foo, bar\r\n"},
        HeaderCase{"TimestampAlone", "Timestamp: 54.5", true, "Timestamp: 54.500\r\n"},
        HeaderCase{"TimestampWithDelay", "Timestamp: 54 0.25", true, "Timestamp: 54 0.25\r\n"},
        HeaderCase{"PriorityAnyCase", "Priority: Urgent", true, "Priority: urgent\r\n"},
        HeaderCase{"PriorityUnknown", "Priority: high", true, "Priority: unknown\r\n"},
        HeaderCase{"PriorityMissing", "Priority: ", false, ""},
        HeaderCase{"CallId", "i: f81d4fae-7dec@foo.bar.com", true, "Call-ID: f81d4fae-7dec@foo.bar.com\r\n"},
        HeaderCase{"CorrelationId", "NV-Correlation-ID: 1234abcd", true, "NV-Correlation-ID: 1234abcd\r\n"},
        HeaderCase{"InReplyToList", "In-Reply-To: 70710@saturn.bell-tel.com, 17320@saturn.bell-tel.com", true,
                   "In-Reply-To: 70710@saturn.bell-tel.com\r\nIn-Reply-To: 17320@saturn.bell-tel.com\r\n"},
        HeaderCase{"InReplyToEmpty", "In-Reply-To: ", false, ""},
        HeaderCase{"MimeVersion", "MIME-Version: 1.0", true, "MIME-Version: 1.0\r\n"},
        HeaderCase{"MimeVersionWithoutMinor", "MIME-Version: 1", false, ""},
        HeaderCase{"ContentLengthReserved", "l: 42", true, "Content-Length:    42\r\n"},
        HeaderCase{"ResourcePrioritySplit", "Resource-Priority: dsn.flash", true, "Resource-Priority: dsn.flash\r\n"},
        HeaderCase{"SupportedTags", "Supported: timer, 100rel", true, "Supported: 100rel,timer\r\n"},
        HeaderCase{"RequireEmptyWritesNothing", "Require: ", true, ""}),
    test::CaseName);

TEST(ValueHeaders, RefusalsAreLogged)
{
    test::SipLogCapture log;
    EXPECT_FALSE(test::ParseHeaderLine("Expires: never").parsed);
    EXPECT_TRUE(log.Has("Expires header RFC 2543 not supported, Only delta-time supported"));
    EXPECT_FALSE(test::ParseHeaderLine("MIME-Version: 2").parsed);
    EXPECT_TRUE(log.Has("Expected minor version number"));
}

TEST(ValueHeaders, EmptyMethodSetsReportNothingWritten)
{
    auto allow = test::ParseHeaderLine("Allow: ");
    ASSERT_TRUE(allow.parsed);
    Builder builder;
    EXPECT_FALSE(allow.message->GetHeader(kHeaderAllow)->Write(builder));
    EXPECT_EQ(test::BuilderText(builder), "Allow: \r\n");
}

}  // namespace
}  // namespace com::norvane::sip
