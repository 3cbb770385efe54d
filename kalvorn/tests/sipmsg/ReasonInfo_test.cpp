#include "sipmsg/ReasonInfo.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipBase.h"

namespace com::norvane::sip {
namespace {

using test::NewStore;
using test::SipLogCapture;
using test::Written;

struct ReasonCase {
    const char* name;
    const char* text;
    std::uint32_t protocol;
    std::int32_t cause;
    std::uint32_t diversionCode;
    const char* reasonText;  // null when absent
    const char* written;
};

void PrintTo(const ReasonCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReasonInfoParse : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonInfoParse, ReadsAndWritesBack)
{
    const ReasonCase& c = GetParam();
    auto store = NewStore();
    const std::string text = c.text;
    Scanner scanner = test::ScannerOn(text);
    ReasonInfo reason;
    ASSERT_TRUE(reason.Parse(scanner, store.get()));
    EXPECT_EQ(reason.mProtocol, c.protocol);
    EXPECT_EQ(reason.mCause, c.cause);
    EXPECT_EQ(reason.mDiversionCode, c.diversionCode);
    if (c.reasonText) {
        EXPECT_EQ(reason.mText.View(), c.reasonText);
    } else {
        EXPECT_TRUE(reason.mText.IsNull());
    }
    EXPECT_EQ(Written(reason), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ReasonInfoParse,
    ::testing::Values(
        ReasonCase{"SipWithText", "SIP ;cause=480 ;text=\"Temporarily Unavailable\"", 1, 480, 0,
                   "Temporarily Unavailable", "SIP;cause=480;text=\"Temporarily Unavailable\""},
        ReasonCase{"RedirectionCode", "redirection;cause=CFB", 3, -1, 2, nullptr, "redirection;cause=\"CFB\""},
        ReasonCase{"RedirectionQuotedCode", "Redirection;cause=\"CFNR\"", 3, -1, 3, nullptr,
                   "redirection;cause=\"CFNR\""},
        ReasonCase{"Q850", "Q.850;cause=16", 2, 16, 0, nullptr, "Q.850;cause=16"},
        ReasonCase{"KxReason", "SIP;cause=302;norvane-kx-reason=cover-busy", 1, 302, 0, nullptr,
                   "SIP;cause=302;norvane-kx-reason=\"cover-busy\""},
        ReasonCase{"UnknownParameterIsSkipped", "SIP;x=1;cause=200", 1, 200, 0, nullptr, "SIP;cause=200"},
        ReasonCase{"SeveralReasonsKeepTheFirst", "SIP;cause=600;text=\"Busy\", Q.850;cause=17;text=\"x\"", 1,
                   600, 0, "Busy", "SIP;cause=600;text=\"Busy\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReasonInfo, ValueWithoutParametersFails)
{
    auto store = NewStore();
    for (const std::string text : {"SIP", "SIP;cause=", "SIP cause=1", "SIP;=1"}) {
        Scanner scanner = test::ScannerOn(text);
        ReasonInfo reason;
        EXPECT_FALSE(reason.Parse(scanner, store.get())) << text;
    }
}

TEST(ReasonInfo, TextWithoutStoreThrows)
{
    SipLogCapture log;
    ReasonInfo reason;
    EXPECT_THROW(reason.MapParam(MakeHashKey("text"), "x", nullptr), SipException);
    EXPECT_TRUE(log.Has("invoked with NULL aStore"));
    EXPECT_FALSE(reason.MapParam(MakeHashKey("other"), "x", nullptr));
    EXPECT_TRUE(reason.MapParam(MakeHashKey("norvane-ua-target"), TextRef(), nullptr));
    EXPECT_EQ(reason.mUaTarget, 1u);
}

TEST(ReasonInfo, CopyToMovesTheTextIntoAnotherStore)
{
    auto store = NewStore();
    auto other = NewStore();
    ReasonInfo reason;
    reason.MapParam(MakeHashKey("text"), "Busy", store.get());
    ASSERT_TRUE(reason.CopyTo(other.get()));
    EXPECT_GE(reason.mText.data, other->mBuffer);
    EXPECT_LT(reason.mText.data, other->mBuffer + other->mLength);
    EXPECT_EQ(reason.mText.View(), "Busy");
}

}  // namespace
}  // namespace com::norvane::sip
