/*
 * Orders item pointers in a binary heap where the parent of slot i is i / 2 and its children are
 * 2i and 2i + 1, with the top at slot 1. Insert and remove move a hole through the array and write
 * the travelling item once, at its final slot. Placing an item reports its slot to updateIndex,
 * which lets an owner later remove it by index. The items stay the caller's; only the array is
 * allocated and released here.
 */
#include "qlMedia/core/QlPQueue.h"

#include <cstring>

namespace Quellin {

namespace {

void Place(QlPQueue* queue, std::size_t index, void* item)
{
    queue->items[index] = item;
    if (queue->updateIndex != nullptr) {
        queue->updateIndex(item, index);
    }
}

// Moves the array to a new capacity; false when the new array cannot be had.
bool Resize(QlPQueue* queue, std::size_t capacity)
{
    // One slot more than the capacity, for the unused slot 0. The old array stays in place if this
    // fails, so the queue remains usable.
    auto** items = static_cast<void**>(queue->alloc(queue->context, (capacity + 1) * sizeof(void*)));
    if (items == nullptr) {
        return false;
    }
    std::memcpy(items, queue->items, (queue->count + 1) * sizeof(void*));
    // The size is worked out from the old capacity, so capacity may be updated only after this
    // call.
    queue->dealloc(queue->context, (queue->capacity + 1) * sizeof(void*), queue->items);
    queue->items = items;
    queue->capacity = capacity;
    return true;
}

}  // namespace

bool QlPQueueConstruct(QlPQueue* queue, std::size_t capacity, std::size_t minimumSize, std::uint32_t mode,
                       int (*compare)(void*, void*), void (*updateIndex)(void*, std::size_t),
                       void* (*alloc)(void*, std::size_t), void (*dealloc)(void*, std::size_t, void*), void* context)
{
    *queue = QlPQueue{nullptr, capacity, 0, minimumSize, mode, compare, updateIndex, alloc, dealloc, context};
    // On failure items is null, which QlPQueueDestruct accepts.
    queue->items = static_cast<void**>(alloc(context, (capacity + 1) * sizeof(void*)));
    if (queue->items == nullptr) {
        return false;
    }
    queue->items[0] = nullptr;
    return true;
}

bool QlPQueueInsert(QlPQueue* queue, void* item)
{
    if (queue->count == queue->capacity) {
        // Shrinking can bring the capacity down to 0, and doubling 0 would never grow, hence the
        // step to 1.
        if (queue->mode != QL_PQUEUE_DYNAMIC || !Resize(queue, queue->capacity == 0 ? 1 : queue->capacity * 2)) {
            return false;
        }
    }
    std::size_t index = ++queue->count;
    // Parents that the new item outranks slide down one level. An item that does not outrank its
    // parent stops there, so equal items are not swapped.
    while (index > 1 && queue->compare(item, queue->items[index / 2]) != 0) {
        Place(queue, index, queue->items[index / 2]);
        index /= 2;
    }
    Place(queue, index, item);
    return true;
}

void* QlPQueueRemove(QlPQueue* queue, std::size_t index)
{
    if (queue->count == 0 || index == 0 || index > queue->count) {
        return nullptr;
    }
    void* removed = queue->items[index];
    // The last item fills the gap to keep the array dense. If the removed item was itself the
    // last, nothing moves. The removed item gets no updateIndex call.
    void* last = queue->items[queue->count];
    --queue->count;
    if (index <= queue->count) {
        // Down from the index ...
        for (;;) {
            std::size_t child = index * 2;
            if (child > queue->count) {
                break;
            }
            if (child + 1 <= queue->count && queue->compare(queue->items[child + 1], queue->items[child]) != 0) {
                ++child;
            }
            if (queue->compare(queue->items[child], last) == 0) {
                break;
            }
            Place(queue, index, queue->items[child]);
            index = child;
        }
        // ... then up.
        while (index > 1 && queue->compare(last, queue->items[index / 2]) != 0) {
            Place(queue, index, queue->items[index / 2]);
            index /= 2;
        }
        Place(queue, index, last);
    }
    // With capacity 16 and a minimum of 4, dropping to 4 items halves the array to 8, still half
    // empty, so the next insert does not grow it again. A failed resize is ignored because the
    // larger array still serves.
    if (queue->mode == QL_PQUEUE_DYNAMIC && queue->count <= queue->capacity / 4 &&
        queue->capacity / 2 >= queue->minimumSize) {
        Resize(queue, queue->capacity / 2);
    }
    return removed;
}

void* QlPQueueGet(QlPQueue* queue)
{
    return QlPQueueRemove(queue, 1);
}

void QlPQueueDestruct(QlPQueue* queue)
{
    if (queue->items != nullptr) {
        queue->dealloc(queue->context, (queue->capacity + 1) * sizeof(void*), queue->items);
        queue->items = nullptr;
    }
}

}  // namespace Quellin
