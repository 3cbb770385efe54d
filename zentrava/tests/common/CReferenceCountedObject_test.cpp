#include "qlMedia/common/CReferenceCountedObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qlMedia/common/TRef.h"
#include "qlVideo.h"

namespace Quellin {
namespace {

// Implements two interfaces on one count and records its destruction.
class CTwoFaced : public TReferenceCounted<qlVideo::IVideoDelivery, qlVideo::ICompressedDelivery> {
public:
    explicit CTwoFaced(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~CTwoFaced() override { ++m_destroyed; }
    qlVideo::qlStatus handleVideoFrame(qlVideo::IVideoFrame*) override { return qlVideo::QL_OK; }
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo*) override { return qlVideo::QL_OK; }

private:
    std::atomic<int>& m_destroyed;
};

TEST(CReferenceCountedObject, CountsThroughEveryInterfaceAndDestroysAtZero)
{
    std::atomic<int> destroyed{0};
    auto* object = new CTwoFaced(destroyed);
    qlVideo::IVideoDelivery* video = object;
    qlVideo::ICompressedDelivery* packets = object;
    EXPECT_EQ(video->AddRef(), 2);
    EXPECT_EQ(packets->AddRef(), 3);
    EXPECT_EQ(video->Release(), 2);
    EXPECT_EQ(packets->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(packets->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(CReferenceCountedObject, ExactlyOneThreadDestroys)
{
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> destroyed{0};
        auto* object = new CTwoFaced(destroyed);
        for (int i = 0; i < 4 * 100; ++i) {
            object->AddRef();
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([object] {
                for (int i = 0; i < 100; ++i) {
                    object->AddRef();
                    object->Release();
                    object->Release();
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(object->Release(), 0);
        ASSERT_EQ(destroyed, 1);
    }
}

TEST(TRef, HoldsOneReferenceAndReleasesOnReplaceAndDestruction)
{
    std::atomic<int> destroyedA{0};
    std::atomic<int> destroyedB{0};
    auto* a = new CTwoFaced(destroyedA);
    auto* b = new CTwoFaced(destroyedB);
    {
        TRef<qlVideo::IVideoDelivery> holder(a);
        EXPECT_EQ(a->AddRef(), 3);
        a->Release();
        TRef<qlVideo::IVideoDelivery> copy(holder);
        EXPECT_EQ(copy.get(), a);
        holder = b;  // releases a once
        a->Release();
        b->Release();
        EXPECT_EQ(destroyedA, 0);
        EXPECT_EQ(destroyedB, 0);
        holder = holder.get();  // the same object again: still held
        EXPECT_EQ(destroyedB, 0);
    }
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(destroyedB, 1);
}

}  // namespace
}  // namespace Quellin
