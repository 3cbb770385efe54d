// QlObjList: an intrusive circular doubly linked list. Each item embeds a link element; the
// list knows the element's offset inside the items, so callers deal in item pointers only. No
// lock: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quellin {

struct QlObjListElement {
    QlObjListElement* next;
    QlObjListElement* previous;
    void* item;
};

struct QlObjList {
    QlObjListElement* first;
    QlObjListElement* last;
    std::uint64_t count;
    std::size_t elementOffset;  // byte offset of the link element inside each item
};

// Builds an empty list whose items embed their link element where element lies in item.
void QlObjListConstruct(const void* item, const QlObjListElement* element, QlObjList* list);
std::uint64_t QlObjListSize(const QlObjList* list);
// Inserts item after the given one, or at the head when after is null. Returns item, or null
// when the count would wrap to 0.
void* QlObjListInsertAfter(QlObjList* list, void* after, void* item);
// Inserts item before the given one, or at the tail when before is null.
void* QlObjListInsertBefore(QlObjList* list, void* before, void* item);
// The item after the given one, the first for null, null at the end; with remove set the
// returned item is unlinked.
void* QlObjListGetNext(QlObjList* list, void* item, int remove);
// Unlinks item; returns it.
void* QlObjListRemoveItem(QlObjList* list, void* item);

}  // namespace Quellin
