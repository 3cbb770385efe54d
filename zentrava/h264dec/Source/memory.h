// Arena allocation: a bump allocator over the caller's picture memory,
// released only as a whole.
#pragma once

#include <cstdint>

struct H264DecContext;

// count x size bytes from the arena, cleared; null once the arena is exhausted
// (the allocator stays exhausted until qvn_mem_free).
void* qvn_calloc(H264DecContext* ctx, uint32_t count, uint32_t size);
// `bytes` from the arena at the next address that is `phase` past a multiple of
// `alignment`, cleared; the bytes skipped to get there are lost.
void* qvn_calloc_aligned(H264DecContext* ctx, uint32_t bytes, uint32_t alignment, uint32_t phase);
void qvn_mem_free(H264DecContext* ctx);
