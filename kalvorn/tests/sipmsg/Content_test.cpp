#include "sipmsg/Content.h"

#include <gtest/gtest.h>

#include <string>

#include "SipTestSupport.h"

namespace com::norvane::sip {
namespace {

using test::BuilderText;
using test::ParseMessage;
using test::SipLogCapture;

// A response over TCP (no UDP length check) with the body and the content type.
test::ParsedMessage WithBody(const std::string& type, const std::string& body, long contentLength = -1)
{
    const long length = contentLength < 0 ? static_cast<long>(body.size()) : contentLength;
    return ParseMessage("SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP proxy.example.com\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body);
}

std::string Body(Content* content)
{
    Builder builder;
    content->WriteBody(builder);
    return BuilderText(builder);
}

TEST(Content, UnknownTypeKeepsExactlyItsBytes)
{
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    auto parsed = WithBody("image/png", png + "trailing", static_cast<long>(png.size()));
    ASSERT_EQ(parsed.result, 2);
    UnknownContent* raw = parsed->mBody->AsUnknown();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::string(raw->GetData(), raw->GetLength()), png);
    EXPECT_EQ(raw->mType, 7u);
    EXPECT_EQ(raw->mSubtype, 13u);
    EXPECT_EQ(Body(raw), png);
}

TEST(Content, LongerContentLengthOverTcpFailsInTheBody)
{
    SipLogCapture log;
    auto parsed = WithBody("image/png", "abc", 4);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_TRUE(log.Has("Content Length does not match content-length header"));
}

TEST(Content, BodyBeyondTheArenaContinuesInTheStore)
{
    const std::string big(60000, 'x');
    auto parsed = WithBody("text/plain", big);
    ASSERT_EQ(parsed.result, 2);
    EXPECT_EQ(parsed->mBody->GetLength(), big.size());
    EXPECT_EQ(Body(parsed->mBody), big);
}

TEST(Content, QsigVersionParameterMeansIso)
{
    auto parsed = WithBody("application/qsig;version=2", "\x01\x02");
    ASSERT_EQ(parsed.result, 2);
    auto* qsig = dynamic_cast<QSIGContent*>(parsed->mBody);
    ASSERT_NE(qsig, nullptr);
    EXPECT_EQ(qsig->mVersion, 1u);
    Builder builder;
    qsig->WriteHeaders(builder);
    EXPECT_EQ(BuilderText(builder), "Content-Type: application/qsig;version=iso\r\n\r\n");
}

TEST(Content, SipFragStatusLineIsWrittenBack)
{
    auto parsed = WithBody("message/sipfrag", "SIP/2.0 180 Ringing");
    ASSERT_EQ(parsed.result, 2);
    auto* fragment = dynamic_cast<SipFragContent*>(parsed->mBody);
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(fragment->mStatusCode, 180u);
    EXPECT_EQ(fragment->mReasonPhrase.View(), "Ringing");
    EXPECT_FALSE(fragment->IsEmpty());
    EXPECT_EQ(Body(fragment), "SIP/2.0 180 Ringing\r\n");

    auto text = WithBody("message/sipfrag", "INVITE sip:a@b SIP/2.0\r\n");
    ASSERT_EQ(text.result, 2);
    EXPECT_EQ(Body(text->mBody), "INVITE sip:a@b SIP/2.0\r\n");
}

struct TrhCase {
    const char* name;
    const char* body;
    const char* backup;
    const char* ostra;
    const char* port;
    const char* user;
};

void PrintTo(const TrhCase& c, std::ostream* os)
{
    *os << c.name;
}

class VndNorvaneTrh : public ::testing::TestWithParam<TrhCase> {};

TEST_P(VndNorvaneTrh, PicksItsValues)
{
    const TrhCase& c = GetParam();
    auto parsed = WithBody("application/vnd.norvane.trh", c.body);
    ASSERT_EQ(parsed.result, 2);
    auto* trh = dynamic_cast<VndNorvaneTrhContent*>(parsed->mBody);
    ASSERT_NE(trh, nullptr);
    EXPECT_EQ(trh->mBackupServer.View(), c.backup);
    EXPECT_EQ(trh->mOstraServer.View(), c.ostra);
    EXPECT_EQ(trh->mOstraSecurePort.View(), c.port);
    EXPECT_EQ(trh->mUserName.View(), c.user);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, VndNorvaneTrh,
    ::testing::Values(
        TrhCase{"All", "backup_tarnhall_server=\"b.example\" ostra_server=\"o.example\" server_ostra_secure_port=\"5061\" "
                       "username=\"alice\"",
                "b.example", "o.example", "5061", "alice"},
        TrhCase{"OstraWithoutPort", "ostra_server=\"o.example\"", "", "o.example", "", ""},
        TrhCase{"PortWithoutOstra", "server_ostra_secure_port=\"5061\" username=\"bob", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Content, CopyToAnotherStoreCopiesTheBytes)
{
    auto parsed = WithBody("text/x-custom", "payload");
    ASSERT_EQ(parsed.result, 2);
    test::MessagePtr other(_Message::New(4096, 4, kMessageSlotCount));
    Content* copy = parsed->mBody->CopyTo(other.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mStore, other.get());
    EXPECT_EQ(copy->mSubtypeText.View(), "x-custom");
    EXPECT_EQ(Body(copy), "payload");
    EXPECT_TRUE(other->Contains(copy->AsUnknown()->GetData(), 7));
}

}  // namespace
}  // namespace com::norvane::sip
