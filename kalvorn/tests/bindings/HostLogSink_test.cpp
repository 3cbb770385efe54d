/*
 * Checks how log lines and log levels pass between the library's logger and a handler set by the
 * host. The fixture collects the lines its handler gets and puts the logger's level back after
 * each test. Some tests call the sink directly, while the last one installs it and logs through
 * the macros from several threads.
 */
#include "bindings/objc/internal/HostLogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/Log.h"

namespace vantorkit::objc {
namespace {

using Line = std::tuple<VTLogLevel, std::optional<std::string>, std::string>;

class HostLogSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_PreviousSink = GetLogSink();
        m_nPreviousLevel = GetLogLevel();
        SetHostLogHandler([this](VTLogLevel level, std::optional<std::string> tag, std::string message) {
            std::lock_guard<std::mutex> lock(mutex);
            // Lines can arrive from several threads at once, so the vector is changed only under
            // the mutex.
            lines.emplace_back(level, std::move(tag), std::move(message));
        });
    }
    void TearDown() override
    {
        // The handler captures the fixture, so it has to go before the fixture is destroyed.
        SetHostLogHandler(nullptr);
        // The host's sink is installed once per process and stays: later tests need it.
        if (GetLogSink() != &HostLogSink) {
            SetLogSink(m_PreviousSink);
        }
        SetLogLevel(m_nPreviousLevel);
    }

    LogSink m_PreviousSink = nullptr;
    std::int32_t m_nPreviousLevel = 0;
    std::mutex mutex;
    std::vector<Line> lines;
};

TEST_F(HostLogSinkTest, HandlerGetsKnownLevelsAndZeroForOthers)
{
    // 0 to 3 keep their meaning; 7 and -1 lie outside the range on either side and both become the
    // error level, which is 0. A null tag reaches the handler as an absent value.
    for (std::int32_t level : {0, 1, 2, 3, 7, -1}) {
        HostLogSink(level, nullptr, "text");
    }
    HostLogSink(2, "Media", "tagged");
    const std::vector<Line> expected{
        {VTLogLevelError, std::nullopt, "text"}, {VTLogLevelWarning, std::nullopt, "text"},
        {VTLogLevelInfo, std::nullopt, "text"},  {VTLogLevelDebug, std::nullopt, "text"},
        {VTLogLevelError, std::nullopt, "text"}, {VTLogLevelError, std::nullopt, "text"},
        {VTLogLevelInfo, "Media", "tagged"},
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(HostLogSinkTest, WithoutHandlerLinesGoToStandardError)
{
    SetHostLogHandler(nullptr);
    EXPECT_FALSE(GetHostLogHandler());
    ::testing::internal::CaptureStderr();
    HostLogSink(1, "Media", "with tag");
    HostLogSink(0, nullptr, "without tag");
    // A tag is put in front with a colon and a space; without one, the text stands alone. Each
    // line ends with a newline.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Media: with tag\nwithout tag\n");
}

TEST_F(HostLogSinkTest, LevelKeepsOneToThreeAndTurnsOthersIntoZero)
{
    SetHostLogLevel(VTLogLevelDebug);
    EXPECT_EQ(GetHostLogLevel(), VTLogLevelDebug);
    EXPECT_EQ(GetLogLevel(), 3);
    // The cast gets a value past the enumeration. It is stored as 0, not capped to the nearest
    // level 3.
    SetHostLogLevel(static_cast<VTLogLevel>(7));
    EXPECT_EQ(GetHostLogLevel(), VTLogLevelError);
    EXPECT_EQ(GetLogLevel(), 0);
}

TEST_F(HostLogSinkTest, InstalledSinkCarriesLibraryLinesFromAnyThread)
{
    // The second call shows that installing again leaves the same sink in place.
    InstallHostLogSink();
    InstallHostLogSink();
    EXPECT_EQ(GetLogSink(), &HostLogSink);
    SetHostLogLevel(VTLogLevelInfo);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                VT_LOG_INFO << "writer " << t;
            }
        });
    }
    // Replacing the handler while lines are written is safe; lines then go to the new one.
    std::atomic<int> seenByReplacement{0};
    SetHostLogHandler([&](VTLogLevel, std::optional<std::string>, std::string) { ++seenByReplacement; });
    for (std::thread& writer : writers) {
        writer.join();
    }
    // How the 4 x 100 lines split between the two handlers depends on timing, so only their sum is
    // fixed. After the joins no writer is left, and the vector can be read without the lock.
    EXPECT_EQ(lines.size() + static_cast<std::size_t>(seenByReplacement), 400u);
    // Debug is more detailed than the Info level set above, so neither handler gets this line and
    // the sum stays at 400.
    VT_LOG_DEBUG << "not at this level";
    EXPECT_EQ(lines.size() + static_cast<std::size_t>(seenByReplacement), 400u);
}

}  // namespace
}  // namespace vantorkit::objc
