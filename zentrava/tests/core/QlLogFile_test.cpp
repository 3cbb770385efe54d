/*
 * Checks the listener that writes log lines into files, using real files in a directory that
 * belongs to one test in one process. The tests attach a listener to the fixture's own log
 * manager, log through a module source of that manager, and then look at the listener's fields or
 * at the files on disk. Files are read after the listener has been destructed. Covered are
 * unlimited growth, cycling through several files, rewinding a single file, and a path that cannot
 * be opened.
 */
#include "qlMedia/core/QlLogFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "qlMedia/core/QlCore.h"

namespace Quellin {
namespace {

namespace fs = std::filesystem;

class QlLogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QlCBaseInit(), 0);
        // The process id and the test name keep parallel runs out of each other's directories; a
        // leftover with the same name is removed before the new one is made.
        m_dir = fs::temp_directory_path() / ("qllogfile-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        QlLogConstruct(&m_manager);
        m_source = QlLogModule(&m_manager, QL_LOGSRC_MEMORY);
    }
    void TearDown() override
    {
        QlLogDestruct(&m_manager);
        fs::remove_all(m_dir);
    }

    std::string Base() const { return (m_dir / "log").string(); }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(m_dir / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Writes lines of about 1,000 bytes until the listener's current file holds more than bytes.
    void WriteBytes(const QlLogListener& listener, std::uint32_t bytes, char fill)
    {
        const std::string text(960, fill);
        // A line has 49 bytes of prefix, 960 of fill and a newline, 1,010 in all: 99 lines give
        // 99,990 and the hundredth passes a limit of 100,000. The loop ends through written alone,
        // so the listener must be able to open its file.
        do {
            ASSERT_EQ(QlLogTextError(m_source, "%s", text.c_str()), 0);
        } while (listener.written <= bytes);
    }

    fs::path m_dir;
    QlLogMgr m_manager{};
    QlLogSource* m_source = nullptr;
};

TEST_F(QlLogFileTest, OneFileWithoutSizeGrowsWithoutLimit)
{
    QlLogListener listener{};
    ASSERT_EQ(QlLogListenerConstructLogfileWithExtention(&listener, &m_manager, Base().c_str(), 1, 0, 1, nullptr), 0);
    EXPECT_EQ(listener.maxSize, 0u);
    EXPECT_FALSE(fs::exists(m_dir / "log"));  // opened at the first line
    WriteBytes(listener, 150000, 'a');
    ASSERT_EQ(QlLogTextInfo(m_source, "last"), 0);
    QlLogListenerDestructLogfile(&listener);
    const std::string text = Read("log");
    EXPECT_GT(text.size(), 150000u);
    const std::regex last(R"( Unknown \d\d/\d\d/\d\d \d\d:\d\d:\d\d MEMORY      : INFO  - last\n$)");
    EXPECT_TRUE(std::regex_search(text, last)) << text.substr(text.size() - 80);
    EXPECT_EQ(m_manager.numListeners, 0u);
}

TEST_F(QlLogFileTest, SeveralFilesCycleFromIndexOne)
{
    QlLogListener listener{};
    ASSERT_EQ(QlLogListenerConstructLogfileWithExtention(&listener, &m_manager, Base().c_str(), 3, 0, 1, "txt"), 0);
    EXPECT_EQ(listener.maxSize, 100000u);
    // The line that passes the limit still goes to the current file; the next one opens its
    // successor. The indexes therefore run 1, 2, 0 and back to 1, so log_002 does not exist yet
    // here.
    WriteBytes(listener, 100000, '1');
    EXPECT_TRUE(fs::exists(m_dir / "log_001.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "log_002.txt"));
    ASSERT_EQ(QlLogTextError(m_source, "second"), 0);
    WriteBytes(listener, 100000, '2');
    ASSERT_EQ(QlLogTextError(m_source, "third"), 0);
    WriteBytes(listener, 100000, '0');
    ASSERT_EQ(QlLogTextError(m_source, "fourth"), 0);
    QlLogListenerDestructLogfile(&listener);
    EXPECT_NE(Read("log_002.txt").find("- second\n"), std::string::npos);
    EXPECT_NE(Read("log_000.txt").find("- third\n"), std::string::npos);
    // The fourth file is log_001.txt again, emptied when it was opened.
    const std::string reopened = Read("log_001.txt");
    EXPECT_EQ(reopened.find("1111"), std::string::npos);
    EXPECT_NE(reopened.find("- fourth\n"), std::string::npos);
}

TEST_F(QlLogFileTest, OneFileWithASizeRewinds)
{
    QlLogListener listener{};
    ASSERT_EQ(QlLogListenerConstructLogfileWithExtention(&listener, &m_manager, Base().c_str(), 1, 5, 1, "log"), 0);
    EXPECT_EQ(listener.maxSize, 100000u);  // never below 100,000
    WriteBytes(listener, 100000, 'a');
    ASSERT_EQ(QlLogTextError(m_source, "rewound"), 0);
    QlLogListenerDestructLogfile(&listener);
    const std::string text = Read("log.log");
    EXPECT_EQ(text.rfind("rewound"), text.find("rewound"));
    // If the text were missing, find and rfind would agree on npos; this bound rules that out, as
    // npos is huge. The line's prefix puts the text at offset 49.
    EXPECT_LT(text.find("rewound"), 100u);  // written at the start again
}

TEST_F(QlLogFileTest, AFileThatCannotBeOpenedSilencesTheListener)
{
    QlLogListener listener{};
    const std::string missing = (m_dir / "no-such-dir" / "log").string();
    // Construction succeeds for a bad path because the file is opened at the first line. That line
    // sets openFailed, yet the logging call still answers 0.
    ASSERT_EQ(QlLogListenerConstructLogfileWithExtention(&listener, &m_manager, missing.c_str(), 1, 0, 0, nullptr), 0);
    EXPECT_EQ(QlLogTextError(m_source, "lost"), 0);
    EXPECT_EQ(listener.openFailed, 1u);
    QlLogListener second{};
    // The first listener still occupies the manager although its file failed, so a second log file
    // is refused.
    EXPECT_EQ(static_cast<std::uint32_t>(QlLogListenerConstructLogfileWithExtention(&second, &m_manager,
                                                                                     Base().c_str(), 1, 0, 0, nullptr)),
              0x802051FFu);
    EXPECT_EQ(static_cast<std::uint32_t>(
                  QlLogListenerConstructLogfileWithExtention(nullptr, &m_manager, Base().c_str(), 1, 0, 0, nullptr)),
              0x802043FCu);
    QlLogListenerDestructLogfile(&listener);
}

}  // namespace
}  // namespace Quellin
