#include "base/http/ChannelError.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

std::string Text(const CChannelError& error)
{
    std::ostringstream stream;
    stream << error;
    return stream.str();
}

TEST(ChannelError, TextIsTheNameAndTheMessage)
{
    const CChannelError none;
    EXPECT_EQ(none.GetType(), CChannelError::eNO_ERROR);
    EXPECT_EQ(Text(none), "eNO_ERROR");
    EXPECT_EQ(Text(CChannelError("Request canceled by user or credential provider", CChannelError::eCANCELLED)),
              "eCANCELLED: Request canceled by user or credential provider");
    EXPECT_EQ(Text(CChannelError("", CChannelError::eUNKNOWN)), "eUNKNOWN");

    CChannelError copy(CChannelError("x", CChannelError::eCONNECTION_LOST));
    copy = CChannelError("Too many redirects.", CChannelError::eUNKNOWN);
    EXPECT_EQ(copy.GetType(), CChannelError::eUNKNOWN);
    EXPECT_EQ(copy.GetMessage(), "Too many redirects.");
}

TEST(ChannelError, EveryTypeHasItsOwnName)
{
    EXPECT_STREQ(ChannelErrorTypeToString(CChannelError::eNO_ERROR), "eNO_ERROR");
    EXPECT_STREQ(ChannelErrorTypeToString(CChannelError::eUNSUPORTED_PROTOCOL), "eUNSUPORTED_PROTOCOL");
    EXPECT_STREQ(ChannelErrorTypeToString(CChannelError::eUNSUPORTED_METHOD), "eUNSUPORTED_METHOD");
    EXPECT_STREQ(ChannelErrorTypeToString(CChannelError::eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_WEBSOCKET),
                 "eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_WEBSOCKET");
    EXPECT_STREQ(ChannelErrorTypeToString(static_cast<CChannelError::etErrorType>(28)), "eUNKNOWN");
    std::set<std::string> names;
    for (std::int32_t value = 0; value <= 28; ++value) {
        const std::string name = ChannelErrorTypeToString(static_cast<CChannelError::etErrorType>(value));
        EXPECT_EQ(name.rfind('e', 0), 0u) << value;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 29u);
}

TEST(ChannelErrorDeathTest, TypeOutsideTheTableIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink stderrSink;
    for (const std::int32_t value : {29, -1}) {
        EXPECT_DEATH(ChannelErrorTypeToString(static_cast<CChannelError::etErrorType>(value)),
                     R"(Fatal error at src/base/http/ChannelError\.cpp:[0-9]+\. Map did not cover all error types)");
    }
}

}  // namespace
}  // namespace vantorkit
