/*
 * Tests the container that attaches foreign objects to a native object by key, and the entries it
 * hands out. WrapperOf imitates a host layer: the container owns a heap cell holding a weak
 * reference, while the caller owns the wrapper. Release calls are recorded to show when an entry
 * gives up its object.
 */
#include "api/AssociatedObjectContainer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

class CNativeObject : public CAssociatedObjectContainer {};

// The host layer's use: a weak reference cell per key, a wrapper made only when none is alive.
struct CWrapper {};

std::shared_ptr<CWrapper> WrapperOf(CNativeObject& native, const void* key, int& released)
{
    return native.GetOrCreateAssociatedObject<std::shared_ptr<CWrapper>>(
        key, [&released](CAssociatedObject& entry) {
            if (entry.GetObject() == nullptr) {
                // Runs once per key, on its first request. The entry owns the cell from here on
                // and frees it through this function, which must cast back to the type that was
                // allocated.
                entry.Set(new std::weak_ptr<CWrapper>(), [&released](void* cell) {
                    ++released;
                    delete static_cast<std::weak_ptr<CWrapper>*>(cell);
                });
            }
            auto& cell = *static_cast<std::weak_ptr<CWrapper>*>(entry.GetObject());
            std::shared_ptr<CWrapper> wrapper = cell.lock();
            if (!wrapper) {
                wrapper = std::make_shared<CWrapper>();
                cell = wrapper;
            }
            return wrapper;
        });
}

TEST(AssociatedObjectContainer, OneWrapperPerKeyWhileItLives)
{
    // The address is the key, not the value: both hold 0 and still get different wrappers.
    static const int firstKey = 0;
    static const int secondKey = 0;
    // Declared outside the inner scope because the release functions write to it while native is
    // being destroyed.
    int released = 0;
    {
        CNativeObject native;
        std::shared_ptr<CWrapper> first = WrapperOf(native, &firstKey, released);
        EXPECT_EQ(WrapperOf(native, &firstKey, released), first);
        EXPECT_NE(WrapperOf(native, &secondKey, released), first);

        // A released wrapper is replaced on the next request; the cell stays.
        std::weak_ptr<CWrapper> gone = first;
        first.reset();
        EXPECT_TRUE(gone.expired());
        EXPECT_NE(WrapperOf(native, &firstKey, released), nullptr);
        EXPECT_EQ(released, 0);
    }
    // Each entry's release function ran once.
    EXPECT_EQ(released, 2);
}

TEST(AssociatedObject, SettingTheSameObjectOnlyReplacesTheReleaseFunction)
{
    std::vector<int> calls;
    int object = 0;
    int other = 0;
    {
        CAssociatedObject entry;
        entry.Set(&object, [&](void*) { calls.push_back(1); });
        entry.Set(&object, [&](void*) { calls.push_back(2); });
        EXPECT_TRUE(calls.empty());
        // A different object releases the old one through the function set last, so calls holds 2
        // and not 1. The third function runs when the entry ends.
        entry.Set(&other, [&](void*) { calls.push_back(3); });
        EXPECT_EQ(calls, std::vector<int>{2});
    }
    EXPECT_EQ(calls, (std::vector<int>{2, 3}));
}

TEST(AssociatedObjectContainerDeathTest, NullAccessorIsFatal)
{
    // EXPECT_DEATH matches its pattern against stderr, so the assertion text has to be logged
    // there.
    test::CStderrLogSink sink;
    CNativeObject native;
    static const int key = 0;
    EXPECT_DEATH(native.GetOrCreateAssociatedObject<int>(&key, nullptr), "Assertion failed: \\(accessor\\)");
}

}  // namespace
}  // namespace vantorkit
