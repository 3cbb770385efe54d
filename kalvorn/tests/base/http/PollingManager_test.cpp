#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/http/DualPollingManager.h"
#include "base/http/HTTPPollingManager.h"
#include "base/http/HttpSession.h"
#include "base/http/SinglePollingManager.h"
#include "base/power/VTPowerManagement.h"
#include "support/RunningHub.h"

namespace vantorkit {
namespace {

class PollingManagerTest : public ::testing::Test {
protected:
    PollingManagerTest() { running.hub->SetPowerManagement(std::make_shared<VTPowerManagement>()); }

    std::shared_ptr<IHTTPPollingManager> Create(std::int32_t model, bool preemptive = true)
    {
        return CHTTPPollingManagerFactory::CreatePollingManager(running.hub, "N", model, preemptive);
    }

    test::CRunningHub running;
};

TEST_F(PollingManagerTest, DualSessionsAreNamedAfterTheChannelAndShareOneCookieStore)
{
    const auto manager = Create(CHTTPPollingManagerFactory::eDUAL, false);
    ASSERT_NE(std::dynamic_pointer_cast<CDualPollingManager>(manager), nullptr);
    const auto sending = manager->GetSendingSession();
    const auto polling = manager->GetPollingSession();
    EXPECT_EQ(sending->GetSessionName(), "N-sending");
    EXPECT_EQ(polling->GetSessionName(), "N-polling");
    EXPECT_EQ(sending->GetCookieStore(), polling->GetCookieStore());
    EXPECT_FALSE(sending->GetPreemptiveAuthentication());
    EXPECT_FALSE(polling->GetPreemptiveAuthentication());
}

TEST_F(PollingManagerTest, SingleUsesOneSessionNamedAfterTheChannel)
{
    const auto manager = Create(CHTTPPollingManagerFactory::eSINGLE);
    ASSERT_NE(std::dynamic_pointer_cast<CSinglePollingManager>(manager), nullptr);
    EXPECT_EQ(manager->GetSendingSession(), manager->GetPollingSession());
    EXPECT_EQ(manager->GetSendingSession()->GetSessionName(), "N");
    EXPECT_TRUE(manager->GetSendingSession()->GetPreemptiveAuthentication());
}

TEST_F(PollingManagerTest, AnUnknownModelGivesNoManager) { EXPECT_EQ(Create(2), nullptr); }

}  // namespace
}  // namespace vantorkit
