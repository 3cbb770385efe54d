// The field records of the SDP model: one record per SDP line type, each
// beginning with the store it copies its texts into and its line letter.
//
// Records live in the store of the description that owns them, are created
// zeroed by the description's allocators and are never destroyed one by one.
// Texts are NUL-terminated copies in that store; an unset text is null.
// Each record reads its own line (Parse, the text after "=") and writes it
// (Write, the whole line with CR LF).
#pragma once

#include <cstdint>
#include <new>

#include "sipmsg/NetAddress.h"
#include "sipmsg/RStore.h"
#include "sipmsg/RStoreVector.h"
#include "sipmsg/TextRef.h"
#include "sipmsg/TypedTime.h"

namespace com::norvane::sip {

class Builder;
class Scanner;

struct SdpField {
    RStoreBase* mStore = nullptr;
    std::uint32_t mLetter = 0;  // 'a', 'b', 'c', ...; the writers print it and "="

    void InitHead(RStoreBase* store, char letter)
    {
        mStore = store;
        mLetter = static_cast<std::uint32_t>(letter);
    }
    // field := a copy of the text in this record's store; false (and the
    // field unset) when the text is null or the store is full.
    bool SetText(TextRef& field, TextRef text) const;
    // Copies the field's text into another store; false (and the field unset)
    // when the store is full, so nothing keeps pointing into the old store.
    static bool MoveText(TextRef& field, RStoreBase* store);
};

// s=, i=, u=
struct TextField : SdpField {
    TextRef mText;

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// o=
struct OriginField : SdpField {
    TextRef mUserName;
    std::uint64_t mSessionId = 0;
    std::uint64_t mSessionVersion = 0;
    std::uint32_t mNetworkType = 0;  // 0: IN
    NetAddress mAddress;
    std::uint32_t mAddressType = 0;  // SdpAddressType

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// c=
struct Connection : SdpField {
    std::uint32_t mNetworkType = 0;  // 0: IN
    NetAddress mAddress;
    std::uint32_t mAddressType = 0;  // SdpAddressType
    std::uint32_t mTtl = 0;          // 0: none
    std::uint32_t mAddressCount = 0; // 1 once parsed without a count

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// k=
struct KeyField : SdpField {
    std::uint32_t mMethod = 0;  // SdpKeyMethod
    TextRef mValue;

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// b=
struct BandwidthField : SdpField {
    std::uint32_t mType = 0;  // kBandwidthTypes; 0: see mTypeText
    TextRef mTypeText;
    std::uint32_t mValue = 0;

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// e=
struct EmailField : SdpField {
    TextRef mAddress;
    TextRef mDisplayName;

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// p=
struct PhoneField : SdpField {
    TextRef mNumber;
    TextRef mDisplayName;

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// r=
struct RepeatField : SdpField {
    TypedTime mInterval;
    TypedTime mDuration;
    RStoreVector mOffsets;  // TypedTime items
    std::uint32_t mTyped = 0;

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// One adjustment of a z= line.
struct ZoneField : SdpField {
    TypedTime mTime;
    TypedTime mOffset;
    std::uint32_t mTyped = 0;

    bool Parse(Scanner& scanner);
    bool Rehome(RStoreBase* store);
};

// t= with its r= and z= lines. Its letter stays 0: its writer prints "t=".
struct TimeField : SdpField {
    std::uint64_t mStart = 0;
    std::uint64_t mStop = 0;
    std::uint32_t mTyped = 0;  // both times in typed notation
    RStoreVector mRepeats;     // RepeatField
    RStoreVector mZones;       // ZoneField

    RepeatField* newRepeat();
    ZoneField* newZone();
    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// a=
struct AttributeField : SdpField {
    std::uint32_t mKind = 0;  // SdpAttributeKind; 0 for names not in the table
    TextRef mName;
    TextRef mValue;  // unset for a flag attribute

    void Write(Builder& builder) const;
    bool Rehome(RStoreBase* store);
};

// The session-level "avf" attribute.
struct AvfAttribute {
    std::uint32_t mAvc = 0;
    std::uint32_t mPrio = 0;
    std::uint32_t mPresent = 0;  // written only when set

    bool Parse(Scanner& scanner);
    void Write(Builder& builder) const;
};

// A new T at the end of the list, value-initialised in the store; null (with
// the list's log line) when the store is full.
template <class T>
T* NewListItem(RStoreVector& list, RStoreBase* store)
{
    static_assert(alignof(T) <= kArenaAlignment);
    void* item = list.NewItem(store, static_cast<std::int32_t>(sizeof(T)));
    return item ? new (item) T() : nullptr;
}

// NewListItem with the record's head set to the store and the line letter.
template <class T>
T* NewFieldIn(RStoreVector& list, RStoreBase* store, char letter)
{
    T* field = NewListItem<T>(list, store);
    if (field) {
        field->InitHead(store, letter);
    }
    return field;
}

// A new attribute at the end of the list with copies of the name and value
// (an unset value stays unset); null when the store is full.
AttributeField* AddAttributeIn(RStoreVector& list, RStoreBase* store, TextRef name, TextRef value);

// The n-th (from 0) attribute of the list with the name, compared exactly or
// ignoring case; null when there is none.
const AttributeField* FindAttributeIn(const RStoreVector& list, const char* name, bool ignoreCase, int n = 0);
// Its value: "" for an attribute without one, null when there is no attribute.
const char* AttributeValue(const AttributeField* attribute);

// The one z= line of a list of ZoneFields, when the list is not empty.
void WriteZones(Builder& builder, const RStoreVector& zones);

// Rebuilds a list whose items still belong to another store: every item is
// copied into `store` with `copy(const T&, RStoreBase*)`, which returns the copy
// or null. A list of one item keeps it inline, a longer one gets an array of
// exactly its count. False (logged) when something could not be copied; the
// list then holds what was copied.
template <class T, class Copy>
bool CopyListItems(RStoreVector& list, RStoreBase* store, Copy copy);

// A copy of a record in the store with its texts re-homed there, or null.
template <class T>
T* CopyRecord(const T& from, RStoreBase* store)
{
    void* place = store ? store->Allocate(sizeof(T), true, true) : nullptr;
    if (!place) {
        return nullptr;
    }
    T* copy = new (place) T(from);
    return copy->Rehome(store) ? copy : nullptr;
}

bool LogListCopyFailure(const char* text);

template <class T, class Copy>
bool CopyListItems(RStoreVector& list, RStoreBase* store, Copy copy)
{
    const RStoreVector from = list;
    list = RStoreVector();
    if (!store) {
        return LogListCopyFailure("aStore is NULL");
    }
    if (from.Count() == 0) {
        return true;
    }
    if (from.Count() == 1) {
        T* item = copy(*from.ItemAs<T>(0), store);
        if (!item) {
            return LogListCopyFailure("Failed to copy 1 item");
        }
        list.mItems = item;
        list.mCount = 1;
        list.mCapacity = 1;
        return true;
    }
    auto** array = static_cast<void**>(
        store->Allocate(static_cast<std::uint32_t>(from.Count() * sizeof(void*)), true, true));
    if (!array) {
        return LogListCopyFailure("Failed to copy items");
    }
    list.mItems = array;
    list.mCapacity = from.mCount;
    for (int i = 0; i < from.Count(); ++i) {
        T* item = copy(*from.ItemAs<T>(i), store);
        if (!item) {
            return LogListCopyFailure("Failed to copy items");
        }
        array[list.mCount++] = item;
    }
    return true;
}

}  // namespace com::norvane::sip
