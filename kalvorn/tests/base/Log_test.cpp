#include "base/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/Assert.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using test::CCapturingLogSink;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr char kDumpHeader[] = "... unprintable\nBase64 dump of the remaining part of the log message:\n";

std::string Emitted(const std::string& text)
{
    CCapturingLogSink sink(0);
    VT_LOG_ERROR << text;
    const auto lines = sink.Texts();
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

TEST(LogLevel, LinesAboveTheLevelAreNotBuilt)
{
    CCapturingLogSink sink(2);
    int built = 0;
    auto count = [&built] { return ++built; };
    VT_LOG_DEBUG << "debug " << count();
    VT_LOG_INFO << "info " << count();
    VT_LOG_ERROR << "error " << count();
    EXPECT_EQ(built, 2);
    EXPECT_THAT(sink.Texts(), ElementsAre("info 1", "error 2"));

    SetLogLevel(0);
    VT_LOG_WARNING << "warning";
    VT_LOG_ERROR << "error";
    EXPECT_THAT(sink.Texts(), ElementsAre("info 1", "error 2", "error"));

    SetLogLevel(-1);
    VT_LOG_ERROR << "not even errors";
    EXPECT_EQ(sink.Texts().size(), 3u);
}

TEST(LogLevel, NoSinkDropsLines)
{
    SetLogSink(nullptr);
    SetLogLevel(3);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    VT_LOG_ERROR << "nowhere";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Nothing is kept back for a sink set later.
    {
        CCapturingLogSink sink(3);
        VT_LOG_ERROR << "somewhere";
        EXPECT_THAT(sink.Texts(), ElementsAre("somewhere"));
    }
    SetLogLevel(0);
}

struct EmitCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const EmitCase& c, std::ostream* os) { *os << c.name; }

class LogEmit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(LogEmit, SinkSeesSafeText)
{
    EXPECT_EQ(Emitted(GetParam().input), GetParam().expected);
}

std::string Repeat(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

std::string Bytes(unsigned char from, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<char>(from + i));
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogEmit,
    ::testing::Values(
        EmitCase{"control_byte", "abc\x01" "def", "abc%01def"},
        EmitCase{"utf8", "caf\xC3\xA9", "caf%C3%A9"},
        EmitCase{"tab_cr_lf_pass", "a\tb\r\nc", "a\tb\r\nc"},
        EmitCase{"vertical_tab_and_del", "\x0B\x7F", "%0B%7F"},
        EmitCase{"ten_in_a_row_escaped", "x" + std::string(10, '\x01') + "y", "x" + Repeat("%01", 10) + "y"},
        EmitCase{"eleven_in_a_row_dumped", "ab" + std::string(11, '\x01') + "cd",
                 std::string("ab") + kDumpHeader + "AQEBAQEBAQEBAQFjZA=="},
        EmitCase{"escapes_before_run_stay", "\x02z" + std::string(11, '\x01') + "cd",
                 std::string("%02z") + kDumpHeader + "AQEBAQEBAQEBAQFjZA=="},
        EmitCase{"dump_in_64_char_lines", "L:" + Bytes(0x80, 60),
                 std::string("L:") + kDumpHeader +
                     "gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6v\nsLGys7S1tre4ubq7"},
        EmitCase{"one_trailing_lf_dropped", "line\n", "line"},
        EmitCase{"two_trailing_lf_keep_one", "line\n\n", "line\n"},
        EmitCase{"single_lf_kept", "\n", "\n"},
        EmitCase{"exact_limit_whole", std::string(16384, 'a'), std::string(16384, 'a')},
        EmitCase{"over_limit_cut", std::string(16385, 'a'), std::string(16384, 'a') + "... too large log size"},
        EmitCase{"limit_counts_escaped_text_pass", Repeat(std::string("a\x01", 2), 3000),
                 Repeat("a%01", 3000)},
        EmitCase{"limit_counts_escaped_text_cut", Repeat(std::string("a\x01", 2), 4500),
                 Repeat("a%01", 4096) + "... too large log size"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogEscape, StopPositionMarksRawTail)
{
    const auto result = EscapeUnprintableLogText("ok" + std::string(12, '\x05') + "!");
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.stopPosition, 2u);
    EXPECT_EQ(result.text, "ok" + std::string(12, '\x05') + "!");

    const auto clean = EscapeUnprintableLogText("\x05ok");
    EXPECT_FALSE(clean.stopped);
    EXPECT_EQ(clean.text, "%05ok");
}

struct MaskCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class LogMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LogMask, HidesSensitiveValues)
{
    EXPECT_EQ(MaskSensitiveLogData(GetParam().input), GetParam().expected);
}

const std::string kMaskError =
    "Error Get Sensitive Data Info Fail. Can't display the content because it's impossible to hide sensitive data.";

INSTANTIATE_TEST_SUITE_P(
    Table, LogMask,
    ::testing::Values(
        MaskCase{"empty", "", ""},
        MaskCase{"no_key", R"({"a":"b"})", R"({"a":"b"})"},
        MaskCase{"body_text", R"({"bodyText":"secret","x":1})", R"({"bodyText":"* Length:6","x":1})"},
        MaskCase{"empty_value_only", R"({"nonce":""})", kMaskError},
        MaskCase{"escaped_quote_inside", R"({"description":"a\"b","k":"v"})", R"({"description":"* Length:4","k":"v"})"},
        MaskCase{"escaped_quote_then_quote", R"({"nonce":"ab\"","k":1})", R"({"nonce":"* Length:4","k":1})"},
        MaskCase{"two_keys_text_once_nonce_first", R"({"nonce":"n1","mid":1,"bodyText":"body"})",
                 R"({"nonce":"* Length:2","mid":1,"bodyText":"* Length:4"})"},
        MaskCase{"two_keys_text_once_body_first", R"({"bodyText":"body","mid":1,"nonce":"n1"})",
                 R"({"bodyText":"* Length:4","mid":1,"nonce":"* Length:2"})"},
        MaskCase{"repeated_key", R"({"nonce":"a","x":{"nonce":"bc"}})", R"({"nonce":"* Length:1","x":{"nonce":"* Length:2"}})"},
        MaskCase{"header_parameter", R"(Digest realm="r", nonce="abc123", qop="auth")",
                 R"(Digest realm="r", nonce="* Length:6", qop="auth")"},
        MaskCase{"unclosed_value", R"({"bodyText":"runs to the end)", R"({"bodyText":"* Length:15")"},
        MaskCase{"key_at_end", R"({"a":"b"} nonce)", R"({"a":"b"} nonce)"},
        MaskCase{"key_then_number_only", R"({"nonce":12})", R"({"nonce":12})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogRequestId, WritesOnlyRealIds)
{
    std::ostringstream none;
    none << CLogRequestId{} << "x";
    EXPECT_EQ(none.str(), "x");
    std::ostringstream seven;
    seven << CLogRequestId{7} << "x";
    EXPECT_EQ(seven.str(), "[Request id = 7] x");
}

TEST(LogPrefix, Forms)
{
    std::ostringstream withObject;
    const void* object = reinterpret_cast<const void*>(0xabc0);
    withObject << CLogPrefix{"CEventLoop", object, "Run"} << "text";
    EXPECT_THAT(withObject.str(), MatchesRegex(R"(ThreadId\[0x[0-9a-f]+\] CEventLoop\[0xabc0\]::Run\(\) text)"));

    std::ostringstream withoutObject;
    withoutObject << CLogPrefix{"CClient", nullptr, "Create"} << "text";
    EXPECT_THAT(withoutObject.str(), MatchesRegex(R"(ThreadId\[0x[0-9a-f]+\] CClient::Create\(\) text)"));

    std::ostringstream thisForm;
    thisForm << CLogThisPrefix{"CCommonSession", object, "RequestCredentials"} << "text";
    EXPECT_EQ(thisForm.str(), "CCommonSession::RequestCredentials() this[0xabc0] : text");
}

TEST(LogDemangle, GivesReadableTypeNames)
{
    EXPECT_EQ(GetDemangledTypeName(typeid(std::string)),
              "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >");
    EXPECT_EQ(GetDemangledTypeName(typeid(int)), "int");
}

struct AssertCase {
    const char* name;
    const char* expression;
    const char* message;
    std::string expected;
};

void PrintTo(const AssertCase& c, std::ostream* os) { *os << c.name; }

class AssertionText : public ::testing::TestWithParam<AssertCase> {};

TEST_P(AssertionText, Format)
{
    std::ostringstream stream;
    FormatAssertionMessage(stream, "src/base/EventLoop.cpp", 42, GetParam().expression, GetParam().message);
    EXPECT_EQ(stream.str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssertionText,
    ::testing::Values(
        AssertCase{"with_message", "invocation != NULL", "Attempt to post a NULL method to the EventLoop!",
                   "Assertion failed: (invocation != NULL) at src/base/EventLoop.cpp:42. Attempt to post a NULL "
                   "method to the EventLoop!"},
        AssertCase{"without_message", "accessor", nullptr, "Assertion failed: (accessor) at src/base/EventLoop.cpp:42. "},
        AssertCase{"fatal_error", nullptr, nullptr, "Fatal error at src/base/EventLoop.cpp:42. "}),
    [](const auto& info) { return std::string(info.param.name); });

void StderrSink(std::int32_t level, const char*, const char* text)
{
    std::fprintf(stderr, "[%d] %s\n", level, text);
}

TEST(AssertionDeathTest, LogsAtLevelZeroThenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetLogSink(&StderrSink);
    SetLogLevel(0);
    const bool broken = false;
    EXPECT_DEATH(VT_ASSERT_MSG(broken, "must hold"),
                 R"(\[0\] Assertion failed: \(broken\) at .*Log_test\.cpp:[0-9]+\. must hold)");
    EXPECT_DEATH(VT_FATAL("Unsafe call to remove a Timer from another thread"),
                 R"(\[0\] Fatal error at .*Log_test\.cpp:[0-9]+\. Unsafe call to remove a Timer from another thread)");
    SetLogSink(nullptr);
}

}  // namespace
}  // namespace vantorkit
