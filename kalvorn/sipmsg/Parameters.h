// Parameters: a list of generic ";name=value" parameters kept in a store.
//
// The entry array is allocated in the store on first use with room for the
// list's capacity. A list has fixed room by default (a parameter beyond it is
// dropped with "Out of parameter space, increase parameter max count"); a
// growable list doubles its array instead. Names read by the parsers are
// stored lower-cased; values as they appear (quoted ones without quotes).
#pragma once

#include <cstdint>

#include "sipmsg/HashKey.h"
#include "sipmsg/SipBase.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class RStoreBase;
class Scanner;

struct ParamEntry {
    TextRef mName;
    TextRef mValue;  // null when the parameter has no value
};

class Parameters : public VBase {
public:
    explicit Parameters(std::int16_t capacity = 0, bool growable = false)
        : mParamCapacity(capacity), mParamGrowable(growable ? 1 : 0)
    {
    }

    // Offered every parameter before it is added; true when the owner took it.
    virtual bool MapParam(const HashKey& key, TextRef value);

    // separator-separated parameters up to the line end; with `leading` the
    // list must begin with the separator. A list that is empty or ends with a
    // separator fails.
    bool Parse(Scanner& scanner, RStoreBase* store, char separator, bool leading);
    const ParamEntry* Find(TextRef name) const;
    // The next free entry, or null when there is no room.
    ParamEntry* NewEntry(RStoreBase* store);
    // A new entry holding copies of the name and value in the store, or null.
    ParamEntry* AddCopy(RStoreBase* store, TextRef name, TextRef value);
    // Each entry as ";name=value" (or ";name"); false when there is none.
    bool Write(Builder& builder) const;
    // A new entry array in the store, with every name and value stored there.
    bool CopyTo(RStoreBase* store);

    int ParamCount() const { return mParamCount; }
    const ParamEntry& Param(int index) const { return mParamEntries[index]; }

    ParamEntry* mParamEntries = nullptr;
    std::int16_t mParamCount = 0;
    std::int16_t mParamCapacity = 0;
    std::uint8_t mParamGrowable = 0;
};

}  // namespace com::norvane::sip
