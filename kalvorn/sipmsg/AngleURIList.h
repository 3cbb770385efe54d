// AngleURIList: a comma-separated list of angle-bracketed URIs (Feature-Caps).
#pragma once

#include "sipmsg/URI.h"

namespace com::norvane::sip {

class AngleURIList {
public:
    explicit AngleURIList(RStoreBase* store = nullptr, std::int16_t capacity = 2) : mStore(store), mCapacity(capacity) {}

    // <URI>[,<URI>...]; false when the first URI cannot be read.
    bool Parse(Scanner& scanner);
    // "<URI>" entries separated by "," without blanks.
    void Write(Builder& builder) const;
    bool Copy(const AngleURIList& source);

    RStoreBase* mStore = nullptr;
    URI* mLast = nullptr;  // the URI added last
    URI* mEntries = nullptr;
    std::int16_t mCount = 0;
    std::int16_t mCapacity = 0;

private:
    bool Add(const URI& uri);
};

}  // namespace com::norvane::sip
