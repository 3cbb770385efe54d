#include "qlMedia/common/CVideoFrameAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quellin {
namespace {

TEST(CVideoFrameAllocator, HandsOutAtMostTheMaximumAtATime)
{
    CVideoFrameAllocator allocator(352, 288, qlVideo::qlI420, 1, 4, 1);
    std::vector<CImageBuffer*> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(allocator.GetBuffer());
        ASSERT_NE(held.back(), nullptr) << i;
        EXPECT_EQ(held.back()->getPlaneWidth(0), 352u);
    }
    EXPECT_EQ(allocator.GetBuffer(), nullptr);
    CImageBuffer* returned = held.back();
    held.pop_back();
    EXPECT_EQ(returned->Release(), 0);
    // Back in the pool: handed out again rather than a new one made.
    EXPECT_EQ(allocator.GetBuffer(), returned);
    held.push_back(returned);
    CVideoFramePool* pool = allocator.getPool();
    EXPECT_EQ(pool->getBuffersCreated(), 4u);
    pool->Release();
    for (CImageBuffer* picture : held) {
        picture->Release();
    }
}

TEST(CVideoFrameAllocator, SameSizeAndFormatKeepThePool)
{
    CVideoFrameAllocator allocator(0, 0, qlVideo::qlNV12, 1, 4, 1);
    CVideoFramePool* before = allocator.getPool();
    allocator.BufferSpecChange(0, 0, qlVideo::qlNV12);
    CVideoFramePool* same = allocator.getPool();
    EXPECT_EQ(before, same);
    allocator.BufferSpecChange(64, 48, qlVideo::qlNV12);
    CVideoFramePool* renewed = allocator.getPool();
    EXPECT_NE(renewed, before);
    EXPECT_EQ(allocator.getWidth(), 64u);
    EXPECT_EQ(allocator.getHeight(), 48u);
    EXPECT_EQ(renewed->getFormat(), qlVideo::qlNV12);
    before->Release();
    same->Release();
    renewed->Release();
}

// Pictures of the old size that the host still holds keep their pool alive, go back to it when
// released and are deleted there, never handed out again.
TEST(CVideoFrameAllocator, OldPicturesDieWhenReleasedAfterASizeChange)
{
    CVideoFrameAllocator allocator(32, 32, qlVideo::qlI420, 2, 4, 1);
    CImageBuffer* old = allocator.GetBuffer();
    ASSERT_NE(old, nullptr);
    CVideoFramePool* oldPool = allocator.getPool();
    allocator.BufferSpecChange(64, 32, qlVideo::qlI420);
    EXPECT_EQ(oldPool->getFreeCount(), 0u);  // the spare was freed with the change
    EXPECT_EQ(old->Release(), 0);            // deleted, not kept
    EXPECT_EQ(oldPool->getFreeCount(), 0u);
    EXPECT_EQ(oldPool->GetBuffer(), nullptr);
    EXPECT_EQ(oldPool->Release(), 0);  // its pictures are gone: so is the pool
    std::vector<CImageBuffer*> fresh;
    for (int i = 0; i < 4; ++i) {
        fresh.push_back(allocator.GetBuffer());
        ASSERT_NE(fresh.back(), nullptr);
        EXPECT_EQ(fresh.back()->getPlaneWidth(0), 64u);
    }
    for (CImageBuffer* picture : fresh) {
        picture->Release();
    }
}

TEST(CVideoFrameAllocator, PicturesOutliveTheAllocator)
{
    auto allocator = std::make_unique<CVideoFrameAllocator>(16, 16, qlVideo::qlI420, 1, 4, 1);
    CImageBuffer* picture = allocator->GetBuffer();
    ASSERT_NE(picture, nullptr);
    allocator.reset();
    picture->getPlane(0)[0] = 1;
    EXPECT_EQ(picture->Release(), 0);
}

// The host releases pictures on its threads while the decoder takes new ones and changes size.
TEST(CVideoFrameAllocator, ReleasesRaceTakesAndSizeChanges)
{
    CVideoFrameAllocator allocator(16, 16, qlVideo::qlI420, 1, 4, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> handedOut{0};
    std::vector<std::thread> hosts;
    std::mutex handoffMutex;
    std::vector<CImageBuffer*> handoff;
    for (int t = 0; t < 2; ++t) {
        hosts.emplace_back([&] {
            for (;;) {
                CImageBuffer* picture = nullptr;
                {
                    std::lock_guard<std::mutex> lock(handoffMutex);
                    if (handoff.empty() && stop) {
                        break;
                    }
                    if (!handoff.empty()) {
                        picture = handoff.back();
                        handoff.pop_back();
                    }
                }
                if (picture != nullptr) {
                    picture->Release();
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 0) {
            allocator.BufferSpecChange(16 + (i / 100) % 2 * 16, 16, qlVideo::qlI420);
        }
        CImageBuffer* picture = allocator.GetBuffer();
        if (picture != nullptr) {
            ++handedOut;
            std::lock_guard<std::mutex> lock(handoffMutex);
            handoff.push_back(picture);
        }
    }
    stop = true;
    for (std::thread& host : hosts) {
        host.join();
    }
    EXPECT_GT(handedOut, 0);
}

}  // namespace
}  // namespace Quellin
