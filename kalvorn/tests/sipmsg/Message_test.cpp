#include "sipmsg/Message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/SessionDescription.h"
#include "sipmsg/ValueHeaders.h"
#include "sipmsg/ViaHeader.h"

namespace com::norvane::sip {
namespace {

using test::AllocationCounter;
using test::ParseMessage;
using test::SipLogCapture;
using test::WrittenHeader;

const std::string kSdp =
    "v=0\r\n"
    "o=- 20518 0 IN IP4 203.0.113.1\r\n"
    "s=-\r\n"
    "c=IN IP4 203.0.113.1\r\n"
    "t=0 0\r\n"
    "m=audio 54400 RTP/AVP 0 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n";
// kSdp as the SDP writer gives it back (the session direction is written).
const std::string kSdpWritten =
    "v=0\r\n"
    "o=- 20518 0 IN IP4 203.0.113.1\r\n"
    "s=-\r\n"
    "c=IN IP4 203.0.113.1\r\n"
    "t=0 0\r\n"
    "a=sendrecv\r\n"
    "m=audio 54400 RTP/AVP 0 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n";

// The synthetic response that wraps an SDP body received over HTTP.
std::string WrappedSdp(const std::string& sdp, long contentLength)
{
    return "SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(contentLength) +
           "\r\n"
           "Nv-Global-Session-ID: 0aab1c80-0d36-11e6-84ab-00505697386f;n-gsid=09e88fd0-0d36-11e6-84ab-00505697386f;"
           "n-source=Join\r\n"
           "Server: Norvane KX/R017x.00.0.441.0 NORVANE-JW-7.0.1.0.701007\r\n"
           "Nv-Secure-Indication: secured\r\n\r\n" +
           sdp;
}

TEST(Message, WrappedSdpParsesWithItsBodyReachable)
{
    AllocationCounter allocations;
    auto parsed = ParseMessage(WrappedSdp(kSdp, static_cast<long>(kSdp.size())));
    ASSERT_EQ(parsed.result, 2);
    EXPECT_EQ(allocations.allocations(), 1);  // the message block; nothing else
    EXPECT_EQ(parsed->mStatusCode, 0);
    EXPECT_EQ(parsed->mReasonPhrase.View(), "");
    EXPECT_EQ(parsed->mRequest, 0);
    EXPECT_EQ(parsed->mSipVersion, 2);
    SessionDescription* sdp = parsed->GetSdpContent();
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(sdp->mOrigin.mSessionId, 20518u);
    ASSERT_EQ(sdp->MediaCount(), 1);
    EXPECT_EQ(sdp->MediaAt(0)->CodecCount(), 2);
    EXPECT_EQ(parsed->mContentType.mType, 4u);
    EXPECT_EQ(parsed->mContentType.mSubtype, 1u);
    EXPECT_EQ(WrittenHeader(parsed->GetHeader(kHeaderServer)),
              "Server: Norvane KX/R017x.00.0.441.0 NORVANE-JW-7.0.1.0.701007\r\n");
    ASSERT_EQ(parsed->HeaderCount(kHeaderExtension), 2);
    EXPECT_EQ(WrittenHeader(parsed->GetHeader(kHeaderExtension, 1)), "nv-secure-indication: secured\r\n");
}

TEST(Message, ContentLengthBeyondTheTextFails)
{
    SipLogCapture log;
    auto parsed = ParseMessage(WrappedSdp(kSdp, static_cast<long>(kSdp.size()) + 1));
    EXPECT_EQ(parsed.result, 0);
    EXPECT_TRUE(log.Has("Length does not match UDP buffer space left"));
}

TEST(Message, NoContentLengthMeansNoBody)
{
    auto parsed = ParseMessage("SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n\r\n" + kSdp);
    EXPECT_EQ(parsed.result, 2);
    EXPECT_EQ(parsed->mStatusCode, 200);
    EXPECT_EQ(parsed->mReasonPhrase.View(), "OK");
    EXPECT_EQ(parsed->mBody, nullptr);
    EXPECT_EQ(parsed->GetSdpContent(), nullptr);
}

struct StartLineCase {
    const char* name;
    const char* text;
    int result;
    const char* logged;  // level-0 line expected on failure
};

void PrintTo(const StartLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class MessageStartLine : public ::testing::TestWithParam<StartLineCase> {};

TEST_P(MessageStartLine, ParsesOrFailsWithItsLine)
{
    const StartLineCase& c = GetParam();
    SipLogCapture log;
    auto parsed = ParseMessage(c.text);
    EXPECT_EQ(parsed.result, c.result);
    if (c.result == 0) {
        EXPECT_TRUE(log.Has(c.logged)) << c.logged;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MessageStartLine,
    ::testing::Values(
        StartLineCase{"Invite", "INVITE sip:bob@host SIP/2.0\r\n\r\n", 2, ""},
        StartLineCase{"UnknownMethod", "FOO sip:bob@host SIP/2.0\r\n\r\n", 0,
                      "Expected a known Method in the request line."},
        StartLineCase{"WrongVersion", "INVITE sip:bob@host SIP/3.0\r\n\r\n", 0, "Expected Sip version SIP/2.0"},
        StartLineCase{"NoRequestUri", "INVITE sip:-x SIP/2.0\r\n\r\n", 0, "Expected Request URI after method"},
        StartLineCase{"RequestLineNotEnded", "INVITE sip:bob@host SIP/2.0 x\r\n\r\n", 0,
                      "Expected cr/lf at end of request line."},
        StartLineCase{"HeaderWithoutColonInRequest", "INVITE sip:bob@host SIP/2.0\r\nSubject x\r\n\r\n", 0,
                      "Expected CR/LF (blank line) to terminate header section."},
        StartLineCase{"HeaderWithoutColonInResponse", "SIP/2.0 180 Ringing\r\nSubject x\r\n\r\n", 0,
                      "Expected CR/LF to terminate headers."},
        StartLineCase{"StatusLineNotEnded", "SIP/2.0 180 Ringing", 0, "Expected CR/LF to terminate status line."},
        StartLineCase{"LeadingNoiseSkipped", "\r\n \x80\x01SIP/2.0 100 Trying\r\n\r\n", 2, ""},
        StartLineCase{"BadHeaderValue", "SIP/2.0 200 OK\r\nCSeq: 1 FOO\r\n\r\n", 0, "Header not parsed correctly"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Message, RequestLineFillsMethodAndUri)
{
    auto parsed = ParseMessage("INVITE sip:bob@host SIP/2.0\r\nMax-Forwards: 70\r\n\r\n");
    ASSERT_EQ(parsed.result, 2);
    EXPECT_EQ(parsed->mRequest, 1);
    EXPECT_EQ(parsed->mMethod, kMethodInvite);
    EXPECT_EQ(parsed->mRequestURI.mUser.View(), "bob");
    EXPECT_EQ(parsed->mRequestURI.mHost.View(), "host");
    EXPECT_EQ(parsed.HeaderAs<MaxForwardsHeader>(kHeaderMaxForwards)->mValue, 70u);
}

TEST(Message, RepeatedCallIdKeepsOneHeaderAndRepeatedViaTwo)
{
    auto parsed = ParseMessage(
        "BYE sip:bob@host SIP/2.0\r\n"
        "Via: SIP/2.0/UDP first.example.com;branch=z9hG4bK1\r\n"
        "Call-ID: one@host\r\n"
        "v: SIP/2.0/TCP second.example.com:5070;branch=z9hG4bK2\r\n"
        "i: two@host\r\n\r\n");
    ASSERT_EQ(parsed.result, 2);
    ASSERT_EQ(parsed->HeaderCount(kHeaderCallId), 1);
    EXPECT_EQ(parsed.HeaderAs<CallIdHeader>(kHeaderCallId)->mId.View(), "two@host");
    ASSERT_EQ(parsed->HeaderCount(kHeaderVia), 2);
    EXPECT_EQ(parsed.HeaderAs<ViaHeader>(kHeaderVia, 0)->mBranch.View(), "z9hG4bK1");
    EXPECT_EQ(parsed.HeaderAs<ViaHeader>(kHeaderVia, 1)->mSentBy.mPort, 5070);
}

TEST(Message, HeaderNamesAreFoldedAndCompactFormsRegistered)
{
    for (const char* name : {"f", "F", "From", "FROM"}) {
        Scanner scanner(name, static_cast<std::int32_t>(std::strlen(name)));
        ASSERT_TRUE(scanner.ScanHashToken(kTokenChar));
        EXPECT_EQ(LookupHeaderType(scanner.Key()), kHeaderFrom) << name;
    }
    auto parsed = ParseMessage("SIP/2.0 200 OK\r\nl: 0\r\nr: sip:x@y\r\nX-Unknown: abc\r\n\r\n");
    ASSERT_EQ(parsed.result, 2);
    EXPECT_EQ(parsed->HeaderCount(kHeaderContentLength), 1);
    ASSERT_EQ(parsed->HeaderCount(kHeaderExtension), 2);
    EXPECT_EQ(parsed.HeaderAs<ExtensionHeader>(kHeaderExtension, 0)->mName.View(), "r");
    EXPECT_EQ(WrittenHeader(parsed->GetHeader(kHeaderExtension, 1)), "x-unknown: abc\r\n");
}

TEST(Message, NecessarySpaceFollowsTheArenaUse)
{
    test::MessagePtr message(_Message::New(8192, 4, kMessageSlotCount));
    ASSERT_NE(message->Allocate(500, false, false), nullptr);
    EXPECT_EQ(message->getNecessarySpaceForMessage(), 3000u);
    ASSERT_NE(message->Allocate(3500, false, false), nullptr);
    EXPECT_EQ(message->getNecessarySpaceForMessage(), 5000u);
}

TEST(Message, NewSdpBodyIsAttachedAndWrittenIntoAFixedBuffer)
{
    test::MessagePtr message(_Message::New(49152, 4, kMessageSlotCount));
    SessionDescription* sdp = message->newContentHeader();
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(message->GetSdpContent(), sdp);
    Scanner scanner(kSdp.data(), static_cast<std::int32_t>(kSdp.size()));
    message->mContentLength = static_cast<std::int32_t>(kSdp.size());
    ASSERT_TRUE(sdp->Parse(scanner));
    std::string buffer(message->getNecessarySpaceForMessage(), '\0');
    Builder builder(buffer.data(), static_cast<std::uint32_t>(buffer.size()), true);
    EXPECT_TRUE(sdp->WriteBody(builder));
    EXPECT_EQ(buffer.substr(0, builder.mLength), kSdpWritten);
}

// List values and leading separators are read in loops: no stack depth grows with the input.
TEST(Message, LongListsParseWithoutRecursion)
{
    std::string codings;
    for (int i = 0; i < 2000; ++i) {
        codings += "gzip,";
    }
    auto list = ParseMessage("SIP/2.0 200 OK\r\nAccept-Encoding: " + codings + "gzip\r\n\r\n", 8u << 20);
    ASSERT_EQ(list.result, 2);
    EXPECT_EQ(list->HeaderCount(kHeaderAcceptEncoding), 2001);

    auto separators = ParseMessage("SIP/2.0 200 OK\r\nFeature-Cap: " + std::string(1000000, ';') + "\r\n\r\n");
    EXPECT_EQ(separators.result, 2);
}

TEST(Message, ExhaustedArenaFailsWithoutOverrun)
{
    auto parsed = ParseMessage(WrappedSdp(kSdp, static_cast<long>(kSdp.size())), 256);
    EXPECT_EQ(parsed.result, 0);
}

}  // namespace
}  // namespace com::norvane::sip
