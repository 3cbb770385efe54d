#include "sipmsg/MIMEContent.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/SessionDescription.h"

namespace com::norvane::sip {
namespace {

using test::BuilderText;
using test::ParseMessage;
using test::SipLogCapture;

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
// kSdp as the SDP writer gives it back (the session direction is written).
const std::string kSdpWritten =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\na=sendrecv\r\nm=audio 4000 RTP/AVP 0\r\n";

// A response with a multipart body of the given text (Content-Length exact).
std::string MultipartMessage(const std::string& body, const std::string& type = "multipart/mixed")
{
    return "SIP/2.0 200 OK\r\nContent-Type: " + type + ";boundary=b1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kSdpAndText =
    "--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp +
    "\r\n--b1\r\nContent-Type: text/plain\r\nContent-Disposition: render\r\n\r\nhello\r\n--b1--\r\n";

TEST(MIMEContent, SdpPartIsTheMessagesSdpBody)
{
    auto parsed = ParseMessage(MultipartMessage(kSdpAndText));
    ASSERT_EQ(parsed.result, 2);
    auto* multipart = dynamic_cast<MIMEContent*>(parsed->mBody);
    ASSERT_NE(multipart, nullptr);
    ASSERT_EQ(multipart->mParts.Count(), 2);
    SessionDescription* sdp = parsed->GetSdpContent();
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(sdp, multipart->GetPart(27, 0));
    EXPECT_EQ(sdp->mOrigin.mAddress.mHost.View(), "192.0.2.1");
    ASSERT_EQ(sdp->MediaCount(), 1);
    EXPECT_EQ(sdp->MediaAt(0)->mPort, 4000);
    auto* text = multipart->GetPart(2, 0)->AsUnknown();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->GetData(), text->GetLength()), "hello");
    // Part headers belong to their part, not to the message.
    EXPECT_EQ(parsed->HeaderCount(kHeaderContentType), 1);
    EXPECT_EQ(parsed->HeaderCount(kHeaderContentDisposition), 0);
    EXPECT_NE(text->FindHeader(kHeaderContentDisposition, 0), nullptr);
}

TEST(MIMEContent, WritesPartsBetweenItsBoundaries)
{
    auto parsed = ParseMessage(MultipartMessage(kSdpAndText));
    ASSERT_EQ(parsed.result, 2);
    Builder builder;
    ASSERT_TRUE(parsed->mBody->WriteBody(builder));
    EXPECT_EQ(BuilderText(builder), "--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdpWritten +
                                        "\r\n--b1\r\nContent-Type: text/plain\r\nContent-Disposition: render\r\n\r\n"
                                        "hello\r\n--b1--\r\n");
}

struct BrokenCase {
    const char* name;
    std::string body;
    const char* logged;
};

void PrintTo(const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class MIMEContentBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(MIMEContentBroken, FailsTheMessage)
{
    SipLogCapture log;
    auto parsed = ParseMessage(MultipartMessage(GetParam().body));
    EXPECT_EQ(parsed.result, 0);
    EXPECT_TRUE(log.Has(GetParam().logged)) << GetParam().logged;
}

std::string PartWithHeaders(int count)
{
    std::string part = "--b1\r\n";
    for (int i = 0; i < count; ++i) {
        part += "X-H" + std::to_string(i) + ": v\r\n";
    }
    return part + "\r\nbody\r\n--b1--\r\n";
}

std::string Parts(int count)
{
    std::string body;
    for (int i = 0; i < count; ++i) {
        body += "--b1\r\nContent-Type: text/plain\r\n\r\np" + std::to_string(i) + "\r\n";
    }
    return body + "--b1--\r\n";
}

// Multipart bodies `depth` levels deep inside the message's body, each level with its own boundary.
std::string Nested(int depth)
{
    const auto boundary = [depth](int level) { return level == depth ? std::string("b1") : "n" + std::to_string(level); };
    std::string body = "--" + boundary(0) + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + boundary(0) + "--";
    for (int level = 1; level <= depth; ++level) {
        body = "--" + boundary(level) + "\r\nContent-Type: multipart/mixed;boundary=" + boundary(level - 1) +
               "\r\n\r\n" + body + "\r\n--" + boundary(level) + "--";
    }
    return body + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MIMEContentBroken,
    ::testing::Values(
        BrokenCase{"NoClosingHyphens", "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1", "Never found final boundary."},
        BrokenCase{"NoEndingBoundary", "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n", "Can't find ending boundary"},
        BrokenCase{"NoStartingBoundary", "hello\r\n", "Can't find starting boundary"},
        BrokenCase{"BadPartHeader", "--b1\r\nCSeq: 1 FOO\r\n\r\nx\r\n--b1--\r\n", "Header not parsed correctly"},
        BrokenCase{"TooManyPartHeaders", PartWithHeaders(21), "Too many headers in a multipart part"},
        BrokenCase{"NestedTooDeep", Nested(MIMEContent::kMaxNesting + 1), "Multipart body nested too deeply"},
        BrokenCase{"TooManyParts", Parts(MIMEContent::kMaxParts + 1), "Can't create sub-content - out of space."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MIMEContent, PartHeadersUpToTheLimitAndNestingAreRead)
{
    EXPECT_EQ(ParseMessage(MultipartMessage(PartWithHeaders(MIMEContent::kMaxPartHeaders))).result, 2);
    auto nested = ParseMessage(MultipartMessage(Nested(2)));
    ASSERT_EQ(nested.result, 2);
    auto* outer = dynamic_cast<MIMEContent*>(nested->mBody);
    ASSERT_NE(outer, nullptr);
    auto* inner = dynamic_cast<MIMEContent*>(outer->GetPart(27, 0));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->mParts.Count(), 1);
}

// The arena a message needs grows with its parts, not with their square.
TEST(MIMEContent, ArenaPerPartStaysFlatUpToTheMostParts)
{
    std::uint32_t perPart[2] = {};
    const int counts[2] = {256, MIMEContent::kMaxParts};
    for (int i = 0; i < 2; ++i) {
        auto parsed = ParseMessage(MultipartMessage(Parts(counts[i])));
        ASSERT_EQ(parsed.result, 2);
        auto* multipart = dynamic_cast<MIMEContent*>(parsed->mBody);
        ASSERT_NE(multipart, nullptr);
        ASSERT_EQ(multipart->mParts.Count(), counts[i]);
        perPart[i] = BuilderLength(*parsed.message) / static_cast<std::uint32_t>(counts[i]);
    }
    EXPECT_LT(perPart[1], perPart[0] + perPart[0] / 2);
}

TEST(MIMEContent, GeneratedBoundaryIsKeptForLaterWrites)
{
    test::MessagePtr message(_Message::New(4096, 4, kMessageSlotCount));
    MIMEContent* multipart = message->GetOrCreateMultipart();
    ASSERT_NE(multipart, nullptr);
    Builder first;
    ASSERT_TRUE(multipart->WriteBody(first));
    EXPECT_TRUE(std::regex_match(BuilderText(first), std::regex("--Boundary-[0-9]+--\r\n")));
    Builder second;
    ASSERT_TRUE(multipart->WriteBody(second));
    EXPECT_EQ(BuilderText(first), BuilderText(second));
}

TEST(MIMEContent, SecondBodyMakesAMultipartBody)
{
    auto parsed = ParseMessage(
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP h\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_EQ(parsed.result, 2);
    Content* text = parsed->mBody;
    SessionDescription* sdp = parsed->newContentHeader();
    ASSERT_NE(sdp, nullptr);
    auto* multipart = dynamic_cast<MIMEContent*>(parsed->mBody);
    ASSERT_NE(multipart, nullptr);
    EXPECT_EQ(multipart->mSubtype, 9u);
    EXPECT_EQ(multipart->GetPart(27, 0), text);
    EXPECT_EQ(multipart->GetPart(27, 1), sdp);
    EXPECT_EQ(parsed->GetSdpContent(), sdp);
}

}  // namespace
}  // namespace com::norvane::sip
