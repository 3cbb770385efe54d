/*
 * Tests memory regions down to the bytes of a block. An allocation puts the owning region and the
 * driver's size word in front of the caller's bytes, and the free call finds its region through
 * that owner word, not through a parameter. The tests read these words directly, provoke refusals,
 * use a region after its destruction, and go through the default allocator. A null region in
 * QlMemoryAlloc selects the default one.
 */
#include "qlMedia/core/QlMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "LogCapture.h"
#include "qlMedia/core/QlCore.h"

// A refused allocation is part of the tests: under the sanitizers malloc answers null too.
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((used)) const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace Quellin {
namespace {

TEST(QlMemory, ABlockCarriesTwoHeadersInFrontOfTheCallersBytes)
{
    test::LogCapture log;
    QlMemory* region = QlMemoryDefault();
    ASSERT_NE(region, nullptr);
    // The statistics are compared as differences, because the default region may already hold
    // blocks from elsewhere in the process.
    QlOsMemInfo before{};
    ASSERT_EQ(QlOsMemGetInfo(region, &before), 0);
    void* pointer = nullptr;
    ASSERT_EQ(QlMemoryAlloc(nullptr, 100, nullptr, &pointer), 0);
    ASSERT_NE(pointer, nullptr);
    std::memset(pointer, 0xAB, 100);
    QlOsMemInfo during{};
    QlOsMemGetInfo(region, &during);
    EXPECT_EQ(during.blocks, before.blocks + 1);
    // 100 bytes plus 8 for the owner pointer give 108; the size word adds another 8 for 116. The
    // size word holds 108, so it does not count itself.
    EXPECT_EQ(during.bytes, before.bytes + 108);
    EXPECT_EQ(during.bytesWithOverhead, before.bytesWithOverhead + 116);
    // The owning region sits right in front, the driver's size word (108) before it.
    QlMemory* owner = nullptr;
    std::memcpy(&owner, static_cast<unsigned char*>(pointer) - 8, sizeof owner);
    EXPECT_EQ(owner, region);
    std::uint64_t sizeWord = 0;
    std::memcpy(&sizeWord, static_cast<unsigned char*>(pointer) - 16, sizeof sizeWord);
    EXPECT_EQ(sizeWord, 108u);
    EXPECT_EQ(QlMemoryFree(pointer, nullptr), 0);
    QlOsMemInfo after{};
    QlOsMemGetInfo(region, &after);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.bytesWithOverhead, before.bytesWithOverhead);
}

TEST(QlMemory, RefusalsAndTheirStatuses)
{
    test::LogCapture log;
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryAlloc(nullptr, 100, log.manager(), nullptr)), 0x80202BFCu);
    EXPECT_TRUE(log.Contains("MEMORY ERROR QlMemoryAlloc: NULL param(s)"));
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryFree(nullptr, nullptr)), 0x80202BFCu);
    // Starts as a non-null value, so the later null check proves that the failed call wrote it.
    void* pointer = &log;
    // One 8-byte header would just reach the largest size_t, but the two headers take 16 and the
    // sum wraps round to 7. The request is refused as out of range, with another status than the
    // heap's own refusal below.
    EXPECT_EQ(static_cast<std::uint32_t>(
                  QlMemoryAlloc(nullptr, std::numeric_limits<std::size_t>::max() - 8, nullptr, &pointer)),
              0x80202BFBu);
    EXPECT_EQ(pointer, nullptr);
    // The system heap refuses what it cannot have; the out pointer stays null.
    pointer = &log;
    // Two to the power 62 leaves room for the headers without wrapping, so this request gets as
    // far as the heap and fails there.
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryAlloc(nullptr, std::size_t{1} << 62, nullptr, &pointer)),
              0x80202FFEu);
    EXPECT_EQ(pointer, nullptr);
    QlMemory region{};
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryConstruct(1, "two", nullptr, 0, 0, nullptr, 0, log.manager(),
                                                           &region)),
              0x80202BFBu);
    EXPECT_TRUE(log.Contains("MEMORY ERROR QlMemoryConstruct: Range"));
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryConstruct(0, "x", nullptr, 0, 0, nullptr, 0, nullptr, nullptr)),
              0x80202BFCu);
}

TEST(QlMemory, ADestroyedRegionRefusesEveryCall)
{
    test::LogCapture log;
    QlMemory region{};
    ASSERT_EQ(QlMemoryConstruct(0, "a region with a long name beyond 31 chars", nullptr, 0, 0, nullptr, 0, nullptr,
                                &region),
              0);
    EXPECT_STREQ(region.name, "a region with a long name beyon");
    void* kept = nullptr;
    ASSERT_EQ(QlMemoryAlloc(&region, 10, nullptr, &kept), 0);
    ASSERT_EQ(QlMemoryDestruct(&region, nullptr), 0);
    EXPECT_EQ(region.driverIndex, -1);
    void* pointer = nullptr;
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryAlloc(&region, 10, log.manager(), &pointer)), 0x80202BFAu);
    // The call reaches region through the owner word in front of the block, so the region object
    // must outlive its blocks even after it has been destructed.
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryFree(kept, log.manager())), 0x80202BFAu);
    EXPECT_EQ(static_cast<std::uint32_t>(QlMemoryDestruct(&region, log.manager())), 0x80202BFAu);
    EXPECT_TRUE(log.Contains("MEMORY ERROR QlMemoryAlloc: Destructed"));
    EXPECT_TRUE(log.Contains("MEMORY ERROR QlMemoryFree: Destructed"));
    EXPECT_TRUE(log.Contains("MEMORY ERROR QlMemoryDestruct: Destructed"));
    // The block of the destroyed region is not freed by it; give it back to the heap directly.
    std::free(static_cast<unsigned char*>(kept) - 16);
}

TEST(QlMemory, TheDefaultAllocatorUsesTheDefaultRegion)
{
    ASSERT_EQ(QlCBaseInit(), 0);
    const QlAllocator& allocator = QlGlobals()->defaultAllocator;
    void* pointer = allocator.alloc(allocator.context, 24);
    ASSERT_NE(pointer, nullptr);
    QlMemory* owner = nullptr;
    std::memcpy(&owner, static_cast<unsigned char*>(pointer) - 8, sizeof owner);
    EXPECT_EQ(owner, QlMemoryDefault());
    // The size comes before the pointer here, and it is the size first asked for, without the
    // headers.
    allocator.dealloc(allocator.context, 24, pointer);
}

}  // namespace
}  // namespace Quellin
