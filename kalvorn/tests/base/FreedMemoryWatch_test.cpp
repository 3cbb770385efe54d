#include "base/FreedMemoryWatch.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vantorkit::test {
namespace {

constexpr std::size_t kMaxMarker = 64;

std::atomic<bool> g_bWatching{false};
std::atomic<bool> g_bMarkerFreed{false};
std::atomic<std::size_t> g_nFreedBlocks{0};
char g_Marker[kMaxMarker];
std::size_t g_nMarkerLength = 0;

void InspectFreedBlock(void* block)
{
    if (block == nullptr || !g_bWatching.load(std::memory_order_acquire)) {
        return;
    }
    g_nFreedBlocks.fetch_add(1);
    if (memmem(block, malloc_usable_size(block), g_Marker, g_nMarkerLength) != nullptr) {
        g_bMarkerFreed.store(true);
    }
}

void* Allocate(std::size_t size) { return std::malloc(size != 0 ? size : 1); }

}  // namespace

CFreedMemoryWatch::CFreedMemoryWatch(std::string_view marker)
{
    g_nMarkerLength = std::min(marker.size(), kMaxMarker);
    std::memcpy(g_Marker, marker.data(), g_nMarkerLength);
    g_bMarkerFreed = false;
    g_nFreedBlocks = 0;
    g_bWatching.store(true, std::memory_order_release);
}

CFreedMemoryWatch::~CFreedMemoryWatch() { g_bWatching.store(false, std::memory_order_release); }

bool CFreedMemoryWatch::MarkerFreed() const { return g_bMarkerFreed.load(); }

std::size_t CFreedMemoryWatch::FreedBlocks() const { return g_nFreedBlocks.load(); }

namespace {

// Volatile stores, so that the compiler keeps them before the block is freed.
void Write(volatile char* block, const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        block[i] = text[i];
    }
}

TEST(FreedMemoryWatch, SeesAMarkerLeftInFreedMemory)
{
    constexpr char kText[] = "xx marker-7f3a xx";
    constexpr char kZeros[sizeof(kText)] = {};
    {
        CFreedMemoryWatch watch("marker-7f3a");
        void* unwiped = ::operator new[](sizeof(kText));
        Write(static_cast<char*>(unwiped), kText, sizeof(kText));
        ::operator delete[](unwiped);
        EXPECT_TRUE(watch.MarkerFreed());
    }
    CFreedMemoryWatch watch("marker-7f3a");
    void* wiped = ::operator new[](sizeof(kText));
    Write(static_cast<char*>(wiped), kText, sizeof(kText));
    Write(static_cast<char*>(wiped), kZeros, sizeof(kZeros));
    ::operator delete[](wiped);
    EXPECT_FALSE(watch.MarkerFreed());
    EXPECT_EQ(watch.FreedBlocks(), 1u);
}

}  // namespace
}  // namespace vantorkit::test

// Global allocation for the whole program, so that the watch sees every block
// given back through delete.
void* operator new(std::size_t size)
{
    if (void* block = vantorkit::test::Allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return vantorkit::test::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return vantorkit::test::Allocate(size); }

void operator delete(void* block) noexcept
{
    vantorkit::test::InspectFreedBlock(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
