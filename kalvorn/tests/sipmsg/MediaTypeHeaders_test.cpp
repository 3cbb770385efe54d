#include "sipmsg/MediaTypeHeaders.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    MediaTypes, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"ContentTypeSdp", "Content-Type: application/sdp", true, "Content-Type: application/sdp\r\n"},
        HeaderCase{"ContentTypeCapitals", "c: APPLICATION/SDP", true, "Content-Type: application/sdp\r\n"},
        HeaderCase{"ContentTypeUnknownSubtype", "Content-Type: application/x-foo", true,
                   "Content-Type: application/x-foo\r\n"},
        HeaderCase{"ContentTypeCharsetOnce", "Content-Type: text/plain;charset=UTF-8", true,
                   "Content-Type: text/plain;charset=UTF-8\r\n"},
        HeaderCase{"ContentTypeRoomForOne", "Content-Type: text/plain;a=1;b=2", true, "Content-Type: text/plain;a=1\r\n"},
        HeaderCase{"ContentTypeBoundary", "Content-Type: multipart/mixed; boundary=unique-42", true,
                   "Content-Type: multipart/mixed;boundary=unique-42\r\n"},
        HeaderCase{"ContentTypeQuotedBoundary", "Content-Type: multipart/mixed;boundary=\"a=b,c\"", true,
                   "Content-Type: multipart/mixed;boundary=\"a=b,c\"\r\n"},
        HeaderCase{"AcceptWithoutQ", "Accept: application/sdp", true, "Accept: application/sdp\r\n"},
        HeaderCase{"AcceptQZero", "Accept: application/sdp;q=0", true, "Accept: application/sdp\r\n"},
        HeaderCase{"AcceptQHalf", "Accept: application/sdp;q=0.5", true, "Accept: application/sdp;q=0.500\r\n"},
        HeaderCase{"AcceptList", "Accept: application/sdp, text/html;level=1", true,
                   "Accept: application/sdp\r\nAccept: text/html;level=1\r\n"},
        HeaderCase{"AcceptEncodingList", "Accept-Encoding: gzip, deflate;x=1, identity", true,
                   "Accept-Encoding: gzip\r\nAccept-Encoding: deflate;x=1\r\nAccept-Encoding: identity\r\n"},
        HeaderCase{"ContentEncodingCompact", "e: gzip", true, "Content-Encoding: gzip\r\n"},
        HeaderCase{"AcceptLanguageQ", "Accept-Language: da, en-gb;q=0.8", true,
                   "Accept-Language: da\r\nAccept-Language: en-gb;q=0.80\r\n"},
        HeaderCase{"AcceptLanguageEmpty", "Accept-Language: ", false, ""},
        HeaderCase{"ContentLanguageList", "Content-Language: fr, de, fr", true,
                   "Content-Language: fr\r\nContent-Language: de\r\nContent-Language: fr\r\n"},
        HeaderCase{"ContentLanguageEmpty", "Content-Language: ", false, ""},
        HeaderCase{"DispositionHandling", "Content-Disposition: session;handling=required", true,
                   "Content-Disposition: session;handling=required\r\n"},
        HeaderCase{"DispositionUnknownHandlingDropped", "Content-Disposition: session;handling=maybe", true,
                   "Content-Disposition: session\r\n"},
        HeaderCase{"DispositionUnknownType", "Content-Disposition: attachment;x=y", true,
                   "Content-Disposition: none;x=y\r\n"},
        HeaderCase{"DispositionMissing", "Content-Disposition: ;handling=optional", false, ""}),
    test::CaseName);

TEST(MediaTypeHeaders, ContentTypeFillsTheMessagesMedia)
{
    auto parsed = test::ParseHeaderLine("Content-Type: Application/SDP;charset=us-ascii");
    ASSERT_TRUE(parsed.parsed);
    EXPECT_EQ(parsed.message->mContentType.mType, 4u);
    EXPECT_EQ(parsed.message->mContentType.mSubtype, 1u);
    EXPECT_EQ(parsed.message->mContentType.mCharset, 5u);
    EXPECT_EQ(parsed.As<ContentTypeHeader>()->GetSubtype(), 1u);
}

TEST(MediaTypeHeaders, FailuresAreLogged)
{
    test::SipLogCapture log;
    EXPECT_FALSE(test::ParseHeaderLine("Content-Disposition: ").parsed);
    EXPECT_TRUE(log.Has("Failed - Expected Disposition type "));
    EXPECT_TRUE(test::ParseHeaderLine("Content-Type: text/plain;charset=klingon").parsed);
    EXPECT_TRUE(log.Has("Unknown character set"));
}

}  // namespace
}  // namespace com::norvane::sip
