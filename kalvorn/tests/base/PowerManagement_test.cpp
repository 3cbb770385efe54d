#include "base/PowerManagement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;

// Records the background tasks asked of it; refuses when told to.
class CRecordingPowerManagement : public CPowerManagement {
public:
    PowerRequirementId AddNetworkPowerRequirement(std::int32_t, const std::string&) override
    {
        return kInvalidPowerRequirementId;
    }
    void RemoveNetworkPowerRequirement(PowerRequirementId) override {}
    CPowerRequirementUsageData GetPowerRequirementUsageData() override { return {}; }
    void ResetPowerRequirementUsageData() override {}
    BackgroundTaskId StartBackgroundTask(const std::string& name) override
    {
        started.push_back(name);
        return refuse ? kInvalidBackgroundTaskId : ++lastId;
    }
    void EndBackgroundTask(BackgroundTaskId task) override { ended.push_back(task); }
    CBackgroundTaskUsageData GetAndResetBackgroundTaskUsageData() override { return {}; }

    bool refuse = false;
    BackgroundTaskId lastId = 0;
    std::vector<std::string> started;
    std::vector<BackgroundTaskId> ended;
};

TEST(BackgroundTaskLock, RefusedTaskGivesNoLock)
{
    auto power = std::make_shared<CRecordingPowerManagement>();
    power->refuse = true;
    EXPECT_EQ(power->CreateBackgroundTaskLock("CHTTPSession::Send"), nullptr);
    EXPECT_THAT(power->started, ElementsAre("CHTTPSession::Send"));
    EXPECT_TRUE(power->ended.empty());
}

TEST(BackgroundTaskLock, LastHolderEndsTheTaskOnce)
{
    auto power = std::make_shared<CRecordingPowerManagement>();
    auto lock = power->CreateBackgroundTaskLock("work");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetTaskId(), 1u);

    std::vector<std::thread> holders;
    for (int i = 0; i < 4; ++i) {
        holders.emplace_back([copy = lock] { std::this_thread::yield(); });
    }
    for (auto& holder : holders) {
        holder.join();
    }
    EXPECT_TRUE(power->ended.empty());
    lock.reset();
    EXPECT_THAT(power->ended, ElementsAre(1u));
}

TEST(BackgroundTaskLock, KeepsThePowerManagementAlive)
{
    test::CCapturingLogSink sink(3);
    auto power = std::make_shared<CRecordingPowerManagement>();
    std::weak_ptr<CRecordingPowerManagement> watch = power;
    auto lock = power->CreateBackgroundTaskLock("work");
    power.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_TRUE(sink.Matching("~CPowerManagement").empty());
    lock.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_THAT(sink.Texts(), ElementsAre("CPowerManagement::CPowerManagement()", "CPowerManagement::~CPowerManagement()"));
}

}  // namespace
}  // namespace vantorkit
