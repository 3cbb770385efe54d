#include "base/power/MobileWakeLock.h"

#include <gtest/gtest.h>

#include "platform/system/BackgroundTasks.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

class CRecordingExpiration : public IMobileWakeLockExpiration {
public:
    void OnMobileWakeLockExpired(CMobileWakeLock& wakeLock) override { expired.push_back(&wakeLock); }
    std::vector<CMobileWakeLock*> expired;
};

TEST(MobileWakeLock, OneTaskForOverlappingHolders)
{
    test::CCapturingLogSink log;
    const std::size_t before = platform::system::RunningBackgroundTaskCount();
    CMobileWakeLock wakeLock;
    EXPECT_FALSE(wakeLock.IsAcquired());
    EXPECT_EQ(wakeLock.Acquire("first"), 0u);
    EXPECT_EQ(wakeLock.Acquire("second"), 0u);
    EXPECT_TRUE(wakeLock.IsAcquired());
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before + 1);
    EXPECT_EQ(log.Matching("name : [CMobileWakeLock: first]").size() >= 1, true);
    wakeLock.Release();
    EXPECT_FALSE(wakeLock.IsAcquired());
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);
    {
        CMobileWakeLock held;
        held.Acquire("destroyed while held");
        EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before + 1);
    }
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);
}

TEST(MobileWakeLock, ExpiryReachesTheListenersThatStillExist)
{
    CMobileWakeLock wakeLock;
    auto listener = std::make_shared<CRecordingExpiration>();
    auto gone = std::make_shared<CRecordingExpiration>();
    wakeLock.AddListener(listener);
    wakeLock.AddListener(gone);
    gone.reset();
    wakeLock.Acquire("expiring");
    platform::system::ExpireBackgroundTasks();
    ASSERT_EQ(listener->expired.size(), 1u);
    EXPECT_EQ(listener->expired[0], &wakeLock);
    EXPECT_FALSE(wakeLock.IsAcquired());
}

}  // namespace
}  // namespace vantorkit
