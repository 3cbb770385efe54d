#include "sipmsg/Parameters.h"

#include <cstring>
#include <limits>

#include "sipmsg/Builder.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

ParamEntry* NewArray(RStoreBase* store, int count)
{
    if (!store || count <= 0) {
        return nullptr;
    }
    return static_cast<ParamEntry*>(store->Allocate(static_cast<std::uint32_t>(count * sizeof(ParamEntry)), true, true));
}

}  // namespace

bool Parameters::MapParam(const HashKey&, TextRef)
{
    return false;
}

bool Parameters::Parse(Scanner& scanner, RStoreBase* store, char separator, bool leading)
{
    scanner.SkipLWS();
    if (leading) {
        if (scanner.AtEnd() || scanner.mCurrent != separator) {
            return false;
        }
        scanner.Advance(1);
    }
    scanner.SkipLWS();
    do {
        if (scanner.AtEnd() || scanner.AtLineEnd() || !scanner.ScanParam(0, false)) {
            return false;
        }
        const TextRef value = scanner.Token();
        if (MapParam(scanner.Key(), value)) {
            continue;
        }
        if (!AddCopy(store, TextRef(scanner.mHashBuffer, static_cast<std::uint32_t>(scanner.mHashLength)), value)) {
            SipLibraryLogText(0, "Parameters::Parse", "Out of parameter space, increase parameter max count");
        }
    } while (scanner.ScanSeparator(separator));
    return true;
}

const ParamEntry* Parameters::Find(TextRef name) const
{
    for (int i = 0; i < mParamCount; ++i) {
        if (mParamEntries[i].mName.View() == name.View()) {
            return &mParamEntries[i];
        }
    }
    return nullptr;
}

ParamEntry* Parameters::NewEntry(RStoreBase* store)
{
    if (!mParamEntries) {
        mParamEntries = NewArray(store, mParamCapacity);
        if (!mParamEntries) {
            return nullptr;
        }
    }
    if (mParamCount >= mParamCapacity) {
        const int capacity = mParamCount + mParamCapacity;
        if (!mParamGrowable || capacity > std::numeric_limits<std::int16_t>::max()) {
            return nullptr;
        }
        ParamEntry* grown = NewArray(store, capacity);
        if (!grown) {
            return nullptr;
        }
        std::memcpy(static_cast<void*>(grown), mParamEntries, mParamCount * sizeof(ParamEntry));
        mParamEntries = grown;
        mParamCapacity = static_cast<std::int16_t>(capacity);
    }
    return &mParamEntries[mParamCount++];
}

ParamEntry* Parameters::AddCopy(RStoreBase* store, TextRef name, TextRef value)
{
    ParamEntry* entry = NewEntry(store);
    if (!entry) {
        return nullptr;
    }
    entry->mName = TextRef(store->CopyString(name.data, name.length), name.length);
    entry->mValue = TextRef(store->CopyString(value.data, value.length), value.length);
    if (entry->mName.IsNull() || (!value.IsNull() && entry->mValue.IsNull())) {
        --mParamCount;  // the store is full
        return nullptr;
    }
    return entry;
}

bool Parameters::Write(Builder& builder) const
{
    for (int i = 0; i < mParamCount; ++i) {
        builder.AppendParam(mParamEntries[i].mName, mParamEntries[i].mValue, '=');
    }
    return mParamCount > 0 && !builder.Failed();
}

bool Parameters::CopyTo(RStoreBase* store)
{
    if (!mParamEntries) {
        return true;
    }
    ParamEntry* copy = NewArray(store, mParamCapacity);
    if (!copy) {
        SipLibraryLogText(0, "Parameters::CopyTo", "Out of storage");
        return false;
    }
    for (int i = 0; i < mParamCount; ++i) {
        const ParamEntry& from = mParamEntries[i];
        copy[i] = from;
        copy[i].mName.data = store->StoreString(from.mName);
        copy[i].mValue.data = store->StoreString(from.mValue);
        if (!copy[i].mName.data || (!from.mValue.IsNull() && !copy[i].mValue.data)) {
            SipLibraryLogText(0, "Parameters::Copy", "failed to allocate string in new store");
            return false;
        }
    }
    mParamEntries = copy;
    return true;
}

}  // namespace com::norvane::sip
