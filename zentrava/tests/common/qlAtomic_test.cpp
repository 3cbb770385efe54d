#include "qlMedia/common/qlAtomic.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Quellin {
namespace {

TEST(AtomicFlag, SetAndResetReportWhetherTheyChangedTheFlag)
{
    AtomicFlag flag;
    EXPECT_TRUE(flag.IsFlagReset());
    EXPECT_FALSE(flag.Reset());
    EXPECT_TRUE(flag.Set());
    EXPECT_FALSE(flag.Set());
    EXPECT_FALSE(flag.IsFlagReset());
    EXPECT_TRUE(flag.Reset());
    EXPECT_TRUE(flag.IsFlagReset());
}

TEST(AtomicFlag, OnlyOneOfManyResetsConsumesASet)
{
    for (int round = 0; round < 200; ++round) {
        AtomicFlag flag;
        flag.Set();
        std::atomic<int> consumed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] { consumed += flag.Reset() ? 1 : 0; });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(consumed, 1);
    }
}

TEST(AtomicCounter, CountsExactlyAcrossThreads)
{
    AtomicCounter counter(1);
    EXPECT_EQ(counter.Increment(), 2);
    EXPECT_EQ(counter.Decrement(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                counter.Increment();
                counter.Decrement();
                counter.Increment();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter.Value(), 1 + 4 * 10000);
}

}  // namespace
}  // namespace Quellin
