#include "qlMedia/common/CVideoPacketAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Quellin {
namespace {

constexpr auto kPayloadType = static_cast<qlVideo::qlH26xPayloadTypes>(96);

TEST(CVideoPacketAllocator, GrowsByItsStepUpToTheMaximum)
{
    CVideoPacketAllocator pool(1600, kPayloadType, 1, 1000, 5);
    EXPECT_EQ(pool.getBuffersCreated(), 0u);
    std::vector<CPacketBuffer*> held;
    held.push_back(pool.GetBuffer());
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(pool.getBuffersCreated(), 1u);
    held.push_back(pool.GetBuffer());
    EXPECT_EQ(pool.getBuffersCreated(), 6u);
    EXPECT_EQ(pool.getFreeCount(), 4u);
    while (held.size() < 1000) {
        held.push_back(pool.GetBuffer());
        ASSERT_NE(held.back(), nullptr) << held.size();
    }
    EXPECT_EQ(pool.getBuffersCreated(), 1000u);
    EXPECT_EQ(pool.GetBuffer(), nullptr);
    held.back()->Release();
    held.pop_back();
    CPacketBuffer* again = pool.GetBuffer();
    EXPECT_NE(again, nullptr);
    held.push_back(again);
    for (CPacketBuffer* buffer : held) {
        EXPECT_EQ(buffer->Release(), 0);
    }
    EXPECT_EQ(pool.getFreeCount(), 1000u);
}

TEST(CVideoPacketAllocator, HandsOutTheMostRecentlyReturnedFirst)
{
    CVideoPacketAllocator pool(100, kPayloadType, 3, 3, 1);
    CPacketBuffer* a = pool.GetBuffer();
    CPacketBuffer* b = pool.GetBuffer();
    a->Release();
    b->Release();
    EXPECT_EQ(pool.GetBuffer(), b);
    EXPECT_EQ(pool.GetBuffer(), a);
    a->Release();
    b->Release();
}

TEST(CPacketBuffer, StartsWithItsDefaultsAndRefusesALengthOfItsCapacity)
{
    CVideoPacketAllocator pool(1600, kPayloadType, 1, 1, 1);
    CPacketBuffer* buffer = pool.GetBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getCapacity(), 1600u);
    EXPECT_NE(buffer->getBuffer(), nullptr);
    EXPECT_EQ(buffer->getFrameType(), kPayloadType);
    EXPECT_EQ(buffer->getHeaderLength(), 12u);
    EXPECT_EQ(buffer->getQualityID(), 0xFFFFFFFFu);
    EXPECT_EQ(buffer->getDependencyID(), 0xFFFFFFFFu);
    EXPECT_EQ(buffer->getArrivalTimestamp(), 0u);
    EXPECT_FALSE(buffer->isKeyFrame());
    EXPECT_TRUE(buffer->setLength(1599));
    EXPECT_EQ(buffer->getLength(), 1599u);
    EXPECT_FALSE(buffer->setLength(1600));
    EXPECT_FALSE(buffer->setLength(5000));
    EXPECT_EQ(buffer->getLength(), 1599u);
    buffer->Release();
}

TEST(CPacketBuffer, WithoutAnOwnerDeletesItself)
{
    CPacketBuffer* buffer = nullptr;
    ASSERT_EQ(CPacketBuffer::createInstance(nullptr, 64, kPayloadType, &buffer), qlVideo::QL_OK);
    EXPECT_EQ(buffer->AddRef(), 2);
    EXPECT_EQ(buffer->Release(), 1);
    EXPECT_EQ(buffer->Release(), 0);  // freed: the leak check of the sanitizer build sees it
}

TEST(CVideoPacketAllocator, BuffersHeldPastThePoolDeleteThemselves)
{
    auto pool = std::make_unique<CVideoPacketAllocator>(64, kPayloadType, 2, 4, 2);
    CPacketBuffer* held = pool->GetBuffer();
    CPacketBuffer* returned = pool->GetBuffer();
    returned->Release();
    pool.reset();
    held->setLength(10);
    EXPECT_EQ(held->Release(), 0);
}

// The host releases packets on its threads while the pool goes away: neither may wait for the
// other, and every buffer ends up freed exactly once.
TEST(CVideoPacketAllocator, ReleasesRacingTheDestructionOfThePool)
{
    for (int round = 0; round < 100; ++round) {
        auto pool = std::make_unique<CVideoPacketAllocator>(64, kPayloadType, 8, 64, 8);
        std::vector<CPacketBuffer*> held;
        for (int i = 0; i < 32; ++i) {
            held.push_back(pool->GetBuffer());
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> releasers;
        for (int t = 0; t < 2; ++t) {
            releasers.emplace_back([&, t] {
                while (!go) {
                }
                for (std::size_t i = t; i < held.size(); i += 2) {
                    held[i]->Release();
                }
            });
        }
        go = true;
        pool.reset();
        for (std::thread& releaser : releasers) {
            releaser.join();
        }
    }
}

}  // namespace
}  // namespace Quellin
