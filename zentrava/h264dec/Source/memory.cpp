#include "h264dec/Source/memory.h"

#include <cstring>

#include "h264dec/Source/context.h"

void* qvn_calloc(H264DecContext* ctx, uint32_t count, uint32_t size)
{
    Arena& arena = ctx->arena;
    uint64_t bytes = uint64_t{count} * size;
    uint64_t start = arena.used;
    uint64_t end = start + bytes;
    // The offset moves even when the request fails, so later requests fail too.
    arena.used = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
    if (arena.base == nullptr || end > arena.size) {
        return nullptr;
    }
    uint8_t* block = arena.base + start;
    std::memset(block, 0, bytes);
    return block;
}

void* qvn_calloc_aligned(H264DecContext* ctx, uint32_t bytes, uint32_t alignment, uint32_t phase)
{
    Arena& arena = ctx->arena;
    if (arena.base != nullptr && arena.used < arena.size) {
        const uint64_t address = reinterpret_cast<uintptr_t>(arena.base) + arena.used;
        const uint64_t skip = (phase + alignment - address % alignment) % alignment;
        arena.used = static_cast<uint32_t>(arena.used + skip > arena.size ? arena.size : arena.used + skip);
    }
    return qvn_calloc(ctx, bytes, 1);
}

void qvn_mem_free(H264DecContext* ctx)
{
    ctx->arena.used = 0;
}
