/*
 * Stops the shared network loop in child processes whose exit code tells the result: once by
 * ending the process amid OpenSSL calls, once by hand with work asked for afterwards.
 */
#include "platform/streams/NetworkRunLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>

#include <openssl/rand.h>

namespace platform::streams {
namespace {

// Work that keeps drawing random bytes on the loop and posts itself again.
void DrawAndRepost(const std::shared_ptr<std::promise<void>>& started)
{
    unsigned char bytes[64];
    for (int i = 0; i < 2000; ++i) {
        RAND_bytes(bytes, sizeof bytes);
    }
    // Reposted passes carry null: a second set_value on the same promise would throw.
    if (started) {
        started->set_value();
    }
    CNetworkRunLoop::Shared().Async([] { DrawAndRepost(nullptr); });
}

TEST(NetworkRunLoopDeathTest, TheProcessEndParksTheLoopBeforeOpenSslGoes)
{
    // Runs the child from a fresh start of the test binary; a bare fork would copy only the
    // calling thread, not a running loop's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 5; ++round) {
        EXPECT_EXIT(
            {
                auto started = std::make_shared<std::promise<void>>();
                auto running = started->get_future();
                CNetworkRunLoop::Shared().Async([started] { DrawAndRepost(started); });
                running.wait();
                std::exit(3);
            },
            ::testing::ExitedWithCode(3), "");
    }
}

TEST(NetworkRunLoopDeathTest, WorkAskedForAfterTheLoopParkedRunsWhereItIsAsked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit skips exit handlers, leaving the explicit StopAtExit as the only stop; code 1 means
    // Sync returned without running its work.
    EXPECT_EXIT(
        {
            CNetworkRunLoop::Shared().Sync([] {});
            CNetworkRunLoop::Shared().StopAtExit();
            bool ran = false;
            CNetworkRunLoop::Shared().Sync([&ran] { ran = true; });
            std::_Exit(ran ? 3 : 1);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace platform::streams
