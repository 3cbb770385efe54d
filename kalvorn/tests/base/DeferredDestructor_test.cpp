#include "base/DeferredDestructor.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

class CSocketLike : public CDeferredDestructor {
public:
    CSocketLike(std::shared_ptr<ICoreFacilities> coreFacilities, int& deletions)
        : CDeferredDestructor(std::move(coreFacilities)), m_nDeletions(deletions)
    {
    }
    // Its owner lets go of it from inside its own callback.
    void Callback()
    {
        Destroy();
        alive = true;
    }
    bool alive = false;

protected:
    ~CSocketLike() override { ++m_nDeletions; }

private:
    int& m_nDeletions;
};

class DeferredDestructorTest : public ::testing::Test {
protected:
    test::CCapturingLogSink log;
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    int deletions = 0;
};

TEST_F(DeferredDestructorTest, DeletedOnceOnTheLoopAfterTheCurrentWork)
{
    auto* object = new CSocketLike(hub, deletions);
    hub->PostEventLoopMethod([&] {
        object->Callback();
        EXPECT_TRUE(object->alive);
        EXPECT_EQ(deletions, 0);
    });
    EXPECT_EQ(deletions, 0);
    loop->Run();
    EXPECT_EQ(deletions, 1);
}

TEST_F(DeferredDestructorTest, SecondDestroyOnlyWarns)
{
    auto* object = new CSocketLike(hub, deletions);
    object->Destroy();
    object->Destroy();
    object->Destroy();
    const std::vector<std::string> warnings = log.Matching("Warning: Attempting double destroy of object 0x");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find(", ignoring"), std::string::npos);
    loop->Run();
    EXPECT_EQ(deletions, 1);
}

TEST_F(DeferredDestructorTest, DeletedWhereTheLoopDropsTheCall)
{
    loop->Stop();
    auto* object = new CSocketLike(hub, deletions);
    object->Destroy();
    EXPECT_EQ(deletions, 1);
}

}  // namespace
}  // namespace vantorkit
