/*
 * Tests the log manager: its table of sources, its table of listeners, the masks that select
 * message types, and the text of a formatted line. A message passes the mask of its source, is
 * formatted and cut, and then goes to the listeners; without a listener nothing is selected at
 * all. Most tests use the fixture's manager with a callback that does nothing, while those that
 * compare texts use the manager inside LogCapture. Refusals are checked by their exact status
 * codes.
 */
#include "qlMedia/core/QlLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "LogCapture.h"

namespace Quellin {
namespace {

int Ignore(const QlLogRecord*, void*)
{
    return 0;
}

class QlLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QlCBaseInit(), 0);
        QlLogConstruct(&m_manager);
    }
    void TearDown() override { QlLogDestruct(&m_manager); }

    QlLogMgr m_manager{};
};

TEST_F(QlLogTest, BuildsTheModuleSourcesWithTheGlobalMask)
{
    EXPECT_EQ(m_manager.selectionMode, 1u);
    EXPECT_EQ(m_manager.globalMask, 0xFF);
    EXPECT_EQ(m_manager.numSources, static_cast<std::int32_t>(QL_LOGSRC_COUNT));
    EXPECT_STREQ(QlLogSourceGetName(QlLogModule(&m_manager, QL_LOGSRC_SEMA4)), "SEMA4");
    EXPECT_STREQ(QlLogSourceGetName(QlLogModule(&m_manager, QL_LOGSRC_TIMESTAMP)), "TIMESTAMP");
    EXPECT_STREQ(QlLogSourceGetName(QlLogModule(&m_manager, QL_LOGSRC_TRANSPORT)), "TRANSPORT");
}

TEST_F(QlLogTest, NothingIsSelectedWithoutAListener)
{
    QlLogSource* source = QlLogModule(&m_manager, QL_LOGSRC_MEMORY);
    // The sources start with the mask 0xFF, yet each of the eight bits answers 0 while the manager
    // has no listener. The registration alone makes 0x02 selected.
    for (unsigned bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(QlLogIsSelected(source, static_cast<std::uint8_t>(1u << bit)), 0);
    }
    ASSERT_EQ(QlLogRegisterListener(&m_manager, &Ignore, nullptr), 0);
    EXPECT_EQ(QlLogIsSelected(source, 0x02), 1);
    EXPECT_EQ(QlLogIsSelected(nullptr, 0x02), 0);
}

TEST_F(QlLogTest, TheGlobalMaskReachesExistingAndLaterSources)
{
    ASSERT_EQ(QlLogRegisterListener(&m_manager, &Ignore, nullptr), 0);
    EXPECT_EQ(QlLogSetGlobalMask(&m_manager, 0x02), 0);
    QlLogSource later = nullptr;
    ASSERT_EQ(QlLogSourceConstruct(&m_manager, &later, "LATER", "a later source"), 0);
    // QlLogSource is itself a pointer to a table entry, so the calls take the address of a handle.
    // LOCK existed before the mask was set, later was made after it.
    for (QlLogSource* source : {QlLogModule(&m_manager, QL_LOGSRC_LOCK), &later}) {
        EXPECT_EQ(QlLogIsSelected(source, 0x02), 1);
        EXPECT_EQ(QlLogIsSelected(source, 0x01), 0);
        EXPECT_EQ(QlLogIsSelected(source, 0x80), 0);
    }
    EXPECT_EQ(QlLogSourceSetMask(&later, 0x80), 0);
    EXPECT_EQ(QlLogIsSelected(&later, 0x80), 1);
    EXPECT_EQ(QlLogIsSelected(&later, 0x02), 0);
}

// Registration refuses a callback it already holds, so filling the table takes different
// addresses. The different return values give the lambdas different bodies, which keeps a linker
// that folds identical functions from merging them.
TEST_F(QlLogTest, ListenerRegistrationLimits)
{
    ASSERT_EQ(QlLogRegisterListener(&m_manager, &Ignore, nullptr), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(QlLogRegisterListener(&m_manager, &Ignore, nullptr)), 0x802051FFu);
    // Nine more distinct callbacks fill the table; the eleventh is refused.
    static QlLogListenerCB const kOthers[] = {
        [](const QlLogRecord*, void*) { return 1; }, [](const QlLogRecord*, void*) { return 2; },
        [](const QlLogRecord*, void*) { return 3; }, [](const QlLogRecord*, void*) { return 4; },
        [](const QlLogRecord*, void*) { return 5; }, [](const QlLogRecord*, void*) { return 6; },
        [](const QlLogRecord*, void*) { return 7; }, [](const QlLogRecord*, void*) { return 8; },
        [](const QlLogRecord*, void*) { return 9; }, [](const QlLogRecord*, void*) { return 10; },
    };
    for (int n = 0; n < 9; ++n) {
        ASSERT_EQ(QlLogRegisterListener(&m_manager, kOthers[n], nullptr), 0) << n;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(QlLogRegisterListener(&m_manager, kOthers[9], nullptr)), 0x802053FEu);
    // Ignore sits in slot 0 and kOthers[n] in slot n + 1. Removing kOthers[3] empties slot 4, and
    // kOthers[4] moves down into it from slot 5 while slot 3 keeps kOthers[2].
    EXPECT_EQ(QlLogUnregisterListener(&m_manager, kOthers[3]), 0);
    EXPECT_EQ(m_manager.listeners[3], kOthers[2]);  // the others keep their order
    EXPECT_EQ(m_manager.listeners[4], kOthers[4]);
    EXPECT_EQ(static_cast<std::uint32_t>(QlLogUnregisterListener(&m_manager, kOthers[3])), 0x802053F8u);
    EXPECT_EQ(static_cast<std::uint32_t>(QlLogRegisterListener(nullptr, &Ignore, nullptr)), 0x802053FCu);
}

TEST_F(QlLogTest, SourcesShareEntriesByNameAndCutNamesToElevenCharacters)
{
    QlLogSource a = nullptr;
    QlLogSource b = nullptr;
    ASSERT_EQ(QlLogSourceConstruct(&m_manager, &a, "QLFECENCODER", "FEC ENCODER LOG"), 0);
    EXPECT_STREQ(QlLogSourceGetName(&a), "QLFECENCODE");
    ASSERT_EQ(QlLogSourceConstruct(&m_manager, &b, "QLFECENCODER", "FEC ENCODER LOG"), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2u);
    // c is a plain copy of the handle and does not count as a reference. The entry lives in the
    // manager's table, so its refCount can still be read through c after both destructs.
    QlLogSource c = a;
    EXPECT_EQ(QlLogSourceDestruct(&b), 0);
    EXPECT_EQ(QlLogSourceDestruct(&a), 0);
    EXPECT_EQ(c->refCount, 0u);
    QlLogSource gone = c;
    EXPECT_EQ(static_cast<std::uint32_t>(QlLogSourceDestruct(&gone)), 0x802053FBu);
    // A freed entry is reused before the table grows.
    const std::int32_t entries = m_manager.numSources;
    QlLogSource d = nullptr;
    ASSERT_EQ(QlLogSourceConstruct(&m_manager, &d, "OTHER", ""), 0);
    EXPECT_EQ(d, c);
    EXPECT_EQ(m_manager.numSources, entries);
}

TEST_F(QlLogTest, TheTableHoldsTwoHundredAndFiftySixSources)
{
    QlLogSource source = nullptr;
    // Counting starts at the module sources already in the table. Each name must be new, as a
    // repeated one would share its entry and leave the table short of 256.
    int made = static_cast<int>(m_manager.numSources);
    while (made < 256) {
        const std::string name = "S" + std::to_string(made);
        ASSERT_EQ(QlLogSourceConstruct(&m_manager, &source, name.c_str(), ""), 0);
        ++made;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(QlLogSourceConstruct(&m_manager, &source, "ONE MORE", "")), 0x802053FEu);
}

// The arguments of a message whose type is not selected are not even evaluated.
TEST_F(QlLogTest, FiltersBeforeFormatting)
{
    test::LogCapture log;
    QlLogSource* source = QlLogModule(log.manager(), QL_LOGSRC_MEMORY);
    // With ERROR alone in the mask, the debug and sync calls leave evaluated at 0; the error call
    // then runs count once and prints 1.
    QlLogSourceSetMask(source, QlLogMaskOf(QL_LOG_TYPE_ERROR));
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    QL_LOG_DEBUG(source, "debug %d", count());
    QL_LOG_SYNC(source, "sync %d", count());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(log.lines().empty());
    QL_LOG_ERROR(source, "error %d", count());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"MEMORY ERROR error 1"});
}

TEST_F(QlLogTest, CutsLongTextsAndOneTrailingNewline)
{
    test::LogCapture log;
    QlLogSource* source = QlLogModule(log.manager(), QL_LOGSRC_LOCK);
    const std::string longText(2000, 'x');
    EXPECT_EQ(QlLogTextInfo(source, "%s", longText.c_str()), 0);
    EXPECT_EQ(QlLogTextWarning(source, "two\n\n"), 0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "LOCK INFO " + std::string(1023, 'x'));
    EXPECT_EQ(log.lines()[1], "LOCK WARN two\n");
}

QlLogSource* g_recursiveSource = nullptr;
QlStatus g_recursiveResult = 0;

int LogFromListener(const QlLogRecord*, void*)
{
    // Runs inside the outer QlLogTextError, while the manager is delivering a record. The result
    // leaves through a global because the outer call answers 0 in spite of the refusal in here.
    g_recursiveResult = QlLogTextError(g_recursiveSource, "from inside");
    return 0;
}

TEST_F(QlLogTest, AListenerThatLogsIsRefused)
{
    ASSERT_EQ(QlLogRegisterListener(&m_manager, &LogFromListener, nullptr), 0);
    // Must be set before the first log call, because the listener reads it.
    g_recursiveSource = QlLogModule(&m_manager, QL_LOGSRC_LOCK);
    EXPECT_EQ(QlLogTextError(g_recursiveSource, "outside"), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(g_recursiveResult), 0x80205200u);
    EXPECT_EQ(QlLogTextError(g_recursiveSource, "and again"), 0);  // the refusal left nothing locked
}

TEST_F(QlLogTest, LineFormat)
{
    QlLogSource* source = QlLogModule(&m_manager, QL_LOGSRC_MEMORY);
    // std::tm counts years from 1900 and months from 0, so 124 and 2 print as 24 and 03. Passing a
    // fixed time makes the whole line predictable.
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 14;
    time.tm_min = 3;
    time.tm_sec = 7;
    const QlLogRecord record{"Unknown", source, QL_LOG_TYPE_ERROR, "the message"};
    std::size_t length = 0;
    const std::string line = logFormatMessageAt(&record, nullptr, time, 250, &length);
    EXPECT_EQ(line, " Unknown 03/05/24 14:03:07 MEMORY      : ERROR - the message");
    EXPECT_EQ(length, line.size());

    const QlLogLineOptions noDateWithMilliseconds{0, 1};
    // The first field is eight wide: Unknown gets one leading space, while this longer name is cut
    // to a-very-l. Source names are padded to twelve characters and types to five.
    const QlLogRecord warning{"a-very-long-name", QlLogModule(&m_manager, QL_LOGSRC_TIMESTAMP), QL_LOG_TYPE_WARN, "w"};
    EXPECT_STREQ(logFormatMessageAt(&warning, &noDateWithMilliseconds, time, 250, nullptr),
                 "a-very-l 14:03:07.250 TIMESTAMP   : WARN  - w");
}

}  // namespace
}  // namespace Quellin
