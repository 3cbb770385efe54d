#include "base/power/VTPowerManagement.h"

#include <gtest/gtest.h>

#include <string>

#include "base/power/VTBackgroundTaskHandler.h"
#include "platform/system/BackgroundTasks.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

struct Usage {
    std::uint32_t active;
    std::uint32_t started;
    std::uint32_t ended;
};

Usage Read(CPowerManagement& power)
{
    const CBackgroundTaskUsageData data = power.GetAndResetBackgroundTaskUsageData();
    return {data.m_unActive, data.m_unStarted, data.m_unEnded};
}

bool operator==(const Usage& a, const Usage& b)
{
    return a.active == b.active && a.started == b.started && a.ended == b.ended;
}

void PrintTo(const Usage& u, std::ostream* os)
{
    *os << "{active " << u.active << ", started " << u.started << ", ended " << u.ended << "}";
}

class VTPowerManagementTest : public ::testing::Test {
protected:
    void TearDown() override { platform::system::SetBackgroundTasksRefused(false); }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<CPowerManagement> power = CreatePowerManagement();
};

TEST_F(VTPowerManagementTest, UsageCountsAreResetByEachReading)
{
    const BackgroundTaskId first = power->StartBackgroundTask("first");
    power->StartBackgroundTask("second");
    power->EndBackgroundTask(first);
    EXPECT_EQ(Read(*power), (Usage{1, 2, 1}));
    EXPECT_EQ(Read(*power), (Usage{1, 0, 0}));
    EXPECT_EQ(sink.Matching("VTPowerManagement::EndBackgroundTask() taskID = " + std::to_string(first)).size(), 1u);
    const auto listing = sink.Matching("VTPowerManagement::LogExistingTasks() Existing background task details : \n");
    ASSERT_FALSE(listing.empty());
    EXPECT_TRUE(listing.back().ends_with("\n\t\t\t\tID: " + std::to_string(first + 1) + "\t Time: 0:00\t Name: [second]"))
        << listing.back();
}

TEST_F(VTPowerManagementTest, UnknownTaskIsOnlyLogged)
{
    power->EndBackgroundTask(4242);
    EXPECT_EQ(sink.Matching("VTPowerManagement::EndBackgroundTask() Unable to find background task with ID = 4242")
                  .size(),
              1u);
    EXPECT_EQ(sink.Matching("VTPowerManagement::LogExistingTasks() There are no background tasks.").size(), 1u);
    EXPECT_EQ(Read(*power), (Usage{0, 0, 0}));
}

TEST_F(VTPowerManagementTest, RefusedTaskIsNeitherRecordedNorCounted)
{
    platform::system::SetBackgroundTasksRefused(true);
    EXPECT_EQ(power->StartBackgroundTask("refused"), kInvalidBackgroundTaskId);
    EXPECT_EQ(power->CreateBackgroundTaskLock("refused"), nullptr);
    EXPECT_EQ(Read(*power), (Usage{0, 0, 0}));
}

TEST_F(VTPowerManagementTest, ExpiredTaskLeavesAndCountsAsEnded)
{
    power->StartBackgroundTask("expiring");
    platform::system::ExpireBackgroundTasks();
    EXPECT_EQ(Read(*power), (Usage{0, 1, 1}));
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), 0u);
    EXPECT_EQ(sink.Matching("VTBackgroundTaskHandler::expirationHandler iOS invoked end() on  background task with ID")
                  .size(),
              1u);
}

TEST_F(VTPowerManagementTest, LockEndsItsTaskWhenTheLastHolderLetsGo)
{
    std::shared_ptr<CBackgroundTaskAutoLock> lock = power->CreateBackgroundTaskLock("held");
    ASSERT_NE(lock, nullptr);
    std::shared_ptr<CBackgroundTaskAutoLock> copy = lock;
    lock.reset();
    EXPECT_EQ(Read(*power), (Usage{1, 1, 0}));
    copy.reset();
    EXPECT_EQ(Read(*power), (Usage{0, 0, 1}));
}

TEST_F(VTPowerManagementTest, DestructionEndsTheRunningTasks)
{
    const std::size_t before = platform::system::RunningBackgroundTaskCount();
    power->StartBackgroundTask("a");
    power->StartBackgroundTask("b");
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before + 2);
    power.reset();
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);
    int destructorLines = 0;
    for (const auto& line : sink.Lines()) {
        destructorLines += line.level == 0 && line.text == "VTPowerManagement::~VTPowerManagement()" ? 1 : 0;
    }
    EXPECT_EQ(destructorLines, 2);
}

TEST_F(VTPowerManagementTest, PowerRequirementsAreNotKept)
{
    EXPECT_EQ(power->AddNetworkPowerRequirement(0, "CHTTPSession::Send"), kInvalidPowerRequirementId);
    power->RemoveNetworkPowerRequirement(7);
    const CPowerRequirementUsageData data = power->GetPowerRequirementUsageData();
    EXPECT_EQ(data.m_ulFirst + data.m_ulSecond + data.m_ulThird, 0u);
}

TEST(VTBackgroundTaskHandler, SecondStartKeepsTheFirstTask)
{
    test::CCapturingLogSink sink(3);
    auto handler = VTBackgroundTaskHandler::init();
    handler->startTaskWithName("first");
    const auto task = handler->taskId();
    handler->startTaskWithName("second");
    EXPECT_EQ(handler->taskId(), task);
    EXPECT_EQ(handler->taskName(), "first");
    EXPECT_EQ(sink.Matching("VTBackgroundTaskHandler::startTaskWithName() ,  background task with ID : " +
                            std::to_string(task) + " , name : [first] is in progress, cannot start a new background task")
                  .size(),
              1u);
    handler->end();
    EXPECT_FALSE(handler->pending());
    EXPECT_EQ(sink.Matching("VTBackgroundTaskHandler::end() Successfully ended  background task with ID : " +
                            std::to_string(task) + " , name : [first], held for : 0:0")
                  .size(),
              1u);
}

TEST(VTBackgroundTaskHandler, HeldTimeIsMinutesAndTwoDigitSeconds)
{
    const std::pair<std::int64_t, const char*> cases[] = {{5, "0:05"}, {75, "1:15"}, {600, "10:00"}, {0, "0:00"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(VTBackgroundTaskHandler::FormatHeldTime(seconds), text) << seconds;
    }
}

}  // namespace
}  // namespace vantorkit
