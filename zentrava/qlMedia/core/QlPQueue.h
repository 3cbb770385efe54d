// QlPQueue: a priority queue over a 1-based binary heap of item pointers. In dynamic mode the
// array doubles when full and halves when the count falls to a quarter of it. No lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quellin {

enum QlPQueueMode : std::uint32_t {
    QL_PQUEUE_FIXED = 1,
    QL_PQUEUE_DYNAMIC = 2,
};

struct QlPQueue {
    void** items;  // slot 0 stays empty
    std::size_t capacity;
    std::size_t count;
    std::size_t minimumSize;
    std::uint32_t mode;
    // Non-zero when a ranks above b.
    int (*compare)(void* a, void* b);
    // Told each item's new index; may be null.
    void (*updateIndex)(void* item, std::size_t index);
    void* (*alloc)(void* context, std::size_t size);
    void (*dealloc)(void* context, std::size_t size, void* pointer);
    void* context;
};

// false when the array cannot be had.
bool QlPQueueConstruct(QlPQueue* queue, std::size_t capacity, std::size_t minimumSize, std::uint32_t mode,
                       int (*compare)(void*, void*), void (*updateIndex)(void*, std::size_t),
                       void* (*alloc)(void*, std::size_t), void (*dealloc)(void*, std::size_t, void*), void* context);
// false when the queue is full and cannot grow.
bool QlPQueueInsert(QlPQueue* queue, void* item);
// Removes and returns the top item, or null.
void* QlPQueueGet(QlPQueue* queue);
// Removes and returns the item at index (1-based), or null.
void* QlPQueueRemove(QlPQueue* queue, std::size_t index);
void QlPQueueDestruct(QlPQueue* queue);

}  // namespace Quellin
