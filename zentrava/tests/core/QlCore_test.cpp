#include "qlMedia/core/QlCore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "qlMedia/core/QlTime.h"

namespace Quellin {
namespace {

TEST(QlStatus, EncodesLibraryModuleAndTenBitError)
{
    struct Case {
        std::int32_t library;
        std::int32_t module;
        std::int32_t error;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {QL_LIB_CORE, QL_MOD_SOCKET, QL_ERR_GENERAL, 0x80203BFF},
        {QL_LIB_CORE, QL_MOD_OSMEM, QL_ERR_RESOURCES, 0x80202FFE},
        {QL_LIB_CORE, QL_MOD_SELECT, QL_ERR_NOT_ALLOWED, 0x802037FD},
        {QL_LIB_CORE, QL_MOD_LOCK, QL_ERR_NULL, 0x802027FC},
        {QL_LIB_CORE, QL_MOD_MUTEX, QL_ERR_NULL, 0x80201FFC},
        {QL_LIB_CORE, QL_MOD_SEMAPHORE, QL_ERR_NULL, 0x80201BFC},
        {QL_LIB_CORE, QL_MOD_MEMORY, QL_ERR_RANGE, 0x80202BFB},
        {QL_LIB_CORE, QL_MOD_THREAD, QL_ERR_RANGE, 0x802023FB},
        {QL_LIB_CORE, QL_MOD_MEMORY, QL_ERR_DESTROYED, 0x80202BFA},
        {QL_LIB_CORE, QL_MOD_LOG, QL_ERR_NOT_FOUND, 0x802053F8},
        {QL_LIB_CORE, QL_MOD_LOG, QL_ERR_NOT_YET, 0x802053F7},
        {QL_LIB_CORE, QL_MOD_MEMORY, QL_ERR_DRIVER, 0x80202A00},
        {QL_LIB_BASE, QL_MOD_TIMER_QUEUE, QL_ERR_DRIVER, 0x80300E00},
        {QL_LIB_CORE, QL_MOD_LOG, QL_ERR_REGISTERED, 0x802051FF},
        {QL_LIB_CORE, QL_MOD_THREAD, QL_ERR_THREAD_DESTRUCTING, 0x802021FC},
        {QL_LIB_CORE, QL_MOD_THREAD, QL_ERR_NO_THREAD_VAR, 0x802021FB},
        {QL_LIB_CORE, QL_MOD_THREAD, QL_ERR_NOT_CORE_THREAD, 0x802021FA},
        {QL_LIB_CORE, QL_MOD_THREAD, QL_ERR_APP_THREAD, 0x802021F9},
        {QL_LIB_CORE, QL_MOD_LOCK, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(QlMakeStatus(c.library, c.module, c.error)), c.expected)
            << c.module << " " << c.error;
    }
}

TEST(QlCBaseInit, StartsOnceAndCountsLaterCalls)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    QlGlobalRecord* globals = QlGlobals();
    ASSERT_NE(globals, nullptr);
    const std::uint32_t starts = globals->baseStartCount;
    const std::uint32_t references = QlGlobalDataRefCount(0);
    EXPECT_EQ(QlCBaseInit(), 0);
    EXPECT_EQ(globals->baseStartCount, starts + 1);
    EXPECT_EQ(QlGlobalDataRefCount(0), references + 1);
    EXPECT_EQ(globals->coreStartCount, 1u);
    EXPECT_EQ(globals->lockType, 1u);
    EXPECT_EQ(globals->fdLimit, 1024u);
    EXPECT_NE(std::strlen(globals->hostName), 0u);
    EXPECT_EQ(globals->defaultAllocator.maxSize, 0xFFFFFFFFu);
    EXPECT_NE(QlMemoryDefault(), nullptr);
    EXPECT_STREQ(QlMemoryDefault()->name, "Default");
}

TEST(QlCBaseInit, RegistersTheModulesThreadVariables)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    // Asking again by name gives the slot the modules took.
    for (const char* name : {"QlSelectEngine", "SelectSync", "TimerSleepCannel"}) {
        std::uint32_t index = 99;
        ASSERT_EQ(QlThreadCreateVar(nullptr, name, nullptr, &index), 0);
        EXPECT_LT(index, kQlThreadVars);
        EXPECT_STREQ(QlGlobals()->threads.vars[index].name, name);
    }
    EXPECT_STREQ(QlGlobals()->threads.vars[QlGlobals()->timerSleepChannelVar].name, "TimerSleepCannel");
}

TEST(QlCBaseInit, SigpipeNoLongerEndsTheProcess)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    EXPECT_EQ(raise(SIGPIPE), 0);
    EXPECT_EQ(raise(SIGPIPE), 0);  // the handler re-installed itself
}

std::vector<std::string> g_moduleCalls;

QlStatus StartA()
{
    g_moduleCalls.emplace_back("start A");
    return 0;
}
QlStatus StartB()
{
    g_moduleCalls.emplace_back("start B");
    return 0;
}
QlStatus StartFails()
{
    g_moduleCalls.emplace_back("start C");
    return QlCoreStatus(QL_MOD_SOCKET, QL_ERR_GENERAL);
}
void EndA()
{
    g_moduleCalls.emplace_back("end A");
}
void EndB()
{
    g_moduleCalls.emplace_back("end B");
}
void EndC()
{
    g_moduleCalls.emplace_back("end C");
}

TEST(QlRunModuleStarts, UndoesTheStartedModulesInReverseOrderOnAFailure)
{
    const QlModuleEntry table[] = {{"a", &StartA, &EndA}, {"b", &StartB, &EndB}, {"c", &StartFails, &EndC}};
    std::uint32_t index = 0;
    g_moduleCalls.clear();
    EXPECT_EQ(static_cast<std::uint32_t>(QlRunModuleStarts(table, 3, &index)), 0x80203BFFu);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(g_moduleCalls, (std::vector<std::string>{"start A", "start B", "start C", "end B", "end A"}));
    g_moduleCalls.clear();
    EXPECT_EQ(QlRunModuleStarts(table, 2, &index), 0);
    EXPECT_EQ(g_moduleCalls, (std::vector<std::string>{"start A", "start B"}));
}

TEST(QlThreadVar, SameNameSameIndexAndTheThirtyThirdFails)
{
    test::LogCapture log;
    std::uint32_t first = 0;
    ASSERT_EQ(QlThreadCreateVar(nullptr, "QlThreadVarTest", nullptr, &first), 0);
    std::uint32_t again = 0;
    ASSERT_EQ(QlThreadCreateVar(nullptr, "QlThreadVarTest", nullptr, &again), 0);
    EXPECT_EQ(again, first);

    // Fill the table with unnamed variables: each takes the highest free slot.
    std::vector<std::uint32_t> taken;
    std::uint32_t index = 0;
    std::uint32_t previous = kQlThreadVars;
    while (QlThreadCreateVar(nullptr, nullptr, log.manager(), &index) == 0) {
        EXPECT_LT(index, previous);
        previous = index;
        taken.push_back(index);
    }
    EXPECT_EQ(static_cast<std::uint32_t>(QlThreadCreateVar(nullptr, nullptr, log.manager(), &index)), 0x802021FBu);
    EXPECT_TRUE(log.Contains("THREAD ERROR QlThreadCreateVar: No variables"));
    for (std::uint32_t slot : taken) {
        EXPECT_EQ(QlThreadDeleteVar(slot, nullptr), 0);
    }
    EXPECT_EQ(QlThreadDeleteVar(first, nullptr), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(QlThreadDeleteVar(32, nullptr)), 0x802023FBu);
}

TEST(QlThreadVar, ThreadsTheCoreDoesNotKnowAreRefused)
{
    test::LogCapture log;
    void* value = nullptr;
    EXPECT_EQ(static_cast<std::uint32_t>(QlThreadSetVar(0, &value, log.manager())), 0x802021FAu);
    EXPECT_EQ(static_cast<std::uint32_t>(QlThreadGetVar(0, log.manager(), &value)), 0x802021FAu);
    EXPECT_TRUE(log.Contains("THREAD ERROR QlThreadSetVar: Invalid thread"));
    EXPECT_TRUE(log.Contains("THREAD ERROR QlThreadGetVar: Invalid thread"));
    EXPECT_EQ(static_cast<std::uint32_t>(QlThreadSetVar(32, &value, nullptr)), 0x802023FBu);
    EXPECT_EQ(QlThreadCurrentEx(), nullptr);
    EXPECT_EQ(QlThreadIdEqual(QlThreadCurrentId(), pthread_self()), 1);
}

std::vector<std::uint32_t> g_exitedVars;

void RecordExit(QlThread*, void*, std::uint32_t index)
{
    g_exitedVars.push_back(index);
}

TEST(QlThreadDestruct, FollowsTheObjectsState)
{
    test::LogCapture log;
    QlThread thread{};
    thread.id = pthread_self();
    ASSERT_EQ(QlLockConstruct(&thread.lock, nullptr), 0);

    thread.state = QL_THREAD_DESTRUCTING;
    EXPECT_EQ(static_cast<std::uint32_t>(QlThreadDestruct(&thread, log.manager())), 0x802021FCu);

    // An application thread is ended only by itself; then its variables' exit functions run.
    thread.state = QL_THREAD_RUNNING;
    thread.application = 1;
    std::uint32_t var = 0;
    ASSERT_EQ(QlThreadCreateVar(&RecordExit, "QlThreadDestructTest", nullptr, &var), 0);
    QlStatus fromOther = 0;
    std::thread([&] { fromOther = QlThreadDestruct(&thread, log.manager()); }).join();
    EXPECT_EQ(static_cast<std::uint32_t>(fromOther), 0x802021F9u);
    g_exitedVars.clear();
    EXPECT_EQ(QlThreadDestruct(&thread, log.manager()), 0);
    EXPECT_EQ(thread.state, QL_THREAD_DESTROYED);
    EXPECT_NE(std::find(g_exitedVars.begin(), g_exitedVars.end(), var), g_exitedVars.end());
    EXPECT_EQ(QlThreadDestruct(&thread, log.manager()), 0);
    QlThreadDeleteVar(var, nullptr);

    char text[64];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(&thread));
    EXPECT_TRUE(log.Contains(std::string("THREAD ERROR QlThreadDestruct(thread=") + text + "): Destructing already"));
    EXPECT_TRUE(log.Contains(std::string("THREAD ERROR QlThreadDestruct(thread=") + text + "): Application thread"));
    EXPECT_TRUE(log.Contains(std::string("THREAD WARN QlThreadDestruct(thread=") + text + "): Destroyed already"));
}

TEST(QlTime, SplitsNanosecondsTowardZero)
{
    struct Case {
        std::int64_t nanoseconds;
        std::int32_t seconds;
        std::int32_t rest;
    };
    for (const Case& c : {Case{-1500000000, -1, -500000000}, Case{2500000001, 2, 500000001}, Case{0, 0, 0},
                          Case{-1, 0, -1}}) {
        QlTime t{};
        QlTimeConstructFrom64(c.nanoseconds, &t);
        EXPECT_EQ(static_cast<std::int32_t>(t.seconds), c.seconds) << c.nanoseconds;
        EXPECT_EQ(static_cast<std::int32_t>(t.nanoseconds), c.rest) << c.nanoseconds;
    }
}

TEST(QlTime, ClockTimestampAndCalendar)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    QlTime now{};
    const std::uint32_t seconds = QlClockGet(nullptr, &now);
    EXPECT_EQ(seconds, now.seconds);
    EXPECT_EQ(now.nanoseconds % 1000, 0u);  // microsecond resolution
    const std::int64_t before = QlTimestampGet();
    EXPECT_GE(before, 0);
    QlTm local{};
    EXPECT_EQ(QlTmConstructLocal(&now, nullptr, &local), 0);
    EXPECT_EQ(local.nanoseconds, now.nanoseconds);
    EXPECT_EQ(static_cast<std::uint32_t>(QlTmConstructLocal(nullptr, nullptr, &local)), 0x80200BFCu);
    EXPECT_GE(QlTimestampGet(), before);
}

}  // namespace
}  // namespace Quellin
