#include "sipmsg/AuthenticationHeaders.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    Authentication, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"DigestChallenge",
                   "WWW-Authenticate: Digest realm=\"atlanta.com\", nonce=\"84a4cc\", stale=true, algorithm=MD5, "
                   "opaque=\"\", qop=\"auth\"",
                   true,
                   "WWW-Authenticate: Digest realm=\"atlanta.com\",nonce=\"84a4cc\",algorithm=MD5,opaque=\"\",qop=auth,"
                   "stale=\"true\"\r\n"},
        HeaderCase{"DigestAnyCase", "Proxy-Authenticate: DIGEST realm=\"r\"", true,
                   "Proxy-Authenticate: Digest realm=\"r\"\r\n"},
        HeaderCase{"OtherScheme", "Authorization: Basic realm=\"x\"", true, "Authorization: Basic realm=\"x\"\r\n"},
        HeaderCase{"UriFirstAndNcHex",
                   "Proxy-Authorization: Digest username=\"bob\", nc=0000000a, uri=\"sip:bob@biloxi.com\", response=\"6629\"",
                   true,
                   "Proxy-Authorization: Digest ,uri=\"sip:bob@biloxi.com\",response=\"6629\",username=\"bob\","
                   "nc=0000000a\r\n"},
        HeaderCase{"NcZeroAndStaleUpperCaseDropped", "Authorization: Digest realm=\"r\", nc=0, stale=TRUE", true,
                   "Authorization: Digest realm=\"r\"\r\n"},
        HeaderCase{"HyphenatedNamesAreGeneric",
                   "Authorization: Digest realm=\"r\", integrity-protected=yes, integrity_protected=no", true,
                   "Authorization: Digest realm=\"r\",integrity-protected=\"no\";integrity-protected=yes\r\n"},
        HeaderCase{"InfoInItsOrder",
                   "Authentication-Info: nc=00000001, cnonce=\"0a4f113b\", rspauth=\"6629fae4\", qop=auth", true,
                   "Authentication-Info: qop=\"auth\",rspauth=\"6629fae4\",cnonce=\"0a4f113b\",nc=00000001\r\n"},
        HeaderCase{"InfoEmpty", "Authentication-Info: ", false, ""}),
    test::CaseName);

TEST(AuthenticationHeaders, DigestFieldsAreKept)
{
    auto parsed = test::ParseHeaderLine("Authorization: Digest username=\"alice\", realm=\"a.com\", nc=00000001, stale=true");
    ASSERT_TRUE(parsed.parsed);
    const auto* header = parsed.As<AuthorizationHeader>();
    EXPECT_EQ(header->mDigest, 1);
    EXPECT_EQ(header->mUsername.View(), "alice");
    EXPECT_EQ(header->mNc, 1u);
    EXPECT_EQ(header->mStale, 1);
}

}  // namespace
}  // namespace com::norvane::sip
