/*
 * Keeps items in a ring through the link element embedded in each one, so adding, removing and
 * stepping take constant time and allocate nothing. Callers pass item pointers; the stored offset
 * turns them into elements, and the element's own item pointer leads back. Both insert calls end
 * in one shared routine that links the element and then moves first or last. The last element's
 * next is the first element, so a walk has to stop at last and not at a null link.
 * QlObjListConstruct must run before the other calls.
 */
#include "qlMedia/core/QlObjList.h"

namespace Quellin {

namespace {

QlObjListElement* ElementOf(const QlObjList* list, void* item)
{
    // With an offset of 16, an item at 0x1000 has its element at 0x1010. The item is not checked
    // for null here, so callers test for it first.
    return reinterpret_cast<QlObjListElement*>(static_cast<unsigned char*>(item) + list->elementOffset);
}

// Links element after position (null: the list is empty). first and last are left to the caller.
void LinkAfter(QlObjList* list, QlObjListElement* position, QlObjListElement* element)
{
    // A lone element points at itself both ways, which lets the general case below work without
    // null checks.
    if (position == nullptr) {
        element->next = element;
        element->previous = element;
        list->first = element;
        list->last = element;
        return;
    }
    element->previous = position;
    element->next = position->next;
    // The old successor is reached through position->next, so this must come before position->next
    // is overwritten.
    position->next->previous = element;
    position->next = element;
}

// Links item after position; a null position means the head (atHead) or the tail.
void* Insert(QlObjList* list, QlObjListElement* position, bool atHead, void* item)
{
    if (list->count + 1 == 0) {
        return nullptr;
    }
    QlObjListElement* element = ElementOf(list, item);
    element->item = item;
    if (list->count == 0) {
        LinkAfter(list, nullptr, element);
    } else if (position == nullptr) {
        // In a ring the place after last is also the place before first, so head and tail inserts
        // link alike and differ only in which end pointer moves.
        LinkAfter(list, list->last, element);
        if (atHead) {
            list->first = element;
        } else {
            list->last = element;
        }
    } else {
        LinkAfter(list, position, element);
        // A new element behind the old tail becomes the tail; without this a walk would stop one
        // item early.
        if (position == list->last) {
            list->last = element;
        }
    }
    ++list->count;
    return item;
}

}  // namespace

void QlObjListConstruct(const void* item, const QlObjListElement* element, QlObjList* list)
{
    list->first = nullptr;
    list->last = nullptr;
    list->count = 0;
    // Only the distance between the two pointers is kept, so item may be a temporary probe that
    // dies after the call.
    list->elementOffset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(element) -
                                                   static_cast<const unsigned char*>(item));
}

std::uint64_t QlObjListSize(const QlObjList* list)
{
    return list->count;
}

void* QlObjListInsertAfter(QlObjList* list, void* after, void* item)
{
    return Insert(list, after != nullptr ? ElementOf(list, after) : nullptr, true, item);
}

void* QlObjListInsertBefore(QlObjList* list, void* before, void* item)
{
    if (before == nullptr) {
        return Insert(list, nullptr, false, item);
    }
    QlObjListElement* position = ElementOf(list, before);
    // Before the first item is the new head; otherwise after the item in front of it.
    return position == list->first ? Insert(list, nullptr, true, item) : Insert(list, position->previous, true, item);
}

void* QlObjListRemoveItem(QlObjList* list, void* item)
{
    // Membership is not tested beyond this: the item must be linked in this very list, or the
    // neighbours and the count of another one are changed.
    if (item == nullptr || list->count == 0) {
        return nullptr;
    }
    QlObjListElement* element = ElementOf(list, item);
    if (list->count == 1) {
        list->first = nullptr;
        list->last = nullptr;
    } else {
        element->previous->next = element->next;
        element->next->previous = element->previous;
        if (list->first == element) {
            list->first = element->next;
        }
        if (list->last == element) {
            list->last = element->previous;
        }
    }
    // The item itself is not freed and can be inserted again once its links are cleared.
    element->next = nullptr;
    element->previous = nullptr;
    --list->count;
    return item;
}

void* QlObjListGetNext(QlObjList* list, void* item, int remove)
{
    QlObjListElement* next = nullptr;
    if (item == nullptr) {
        next = list->first;
    } else {
        QlObjListElement* element = ElementOf(list, item);
        // The ring would lead from last back to first, so the end is recognised by comparing with
        // last.
        next = element == list->last ? nullptr : element->next;
    }
    if (next == nullptr) {
        return nullptr;
    }
    void* nextItem = next->item;
    // Only the value 1 unlinks. A removing walk passes null each time, since a removed item's
    // cleared next would end the walk at once.
    if (remove == 1) {
        QlObjListRemoveItem(list, nextItem);
    }
    return nextItem;
}

}  // namespace Quellin
