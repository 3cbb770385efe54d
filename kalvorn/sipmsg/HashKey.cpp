#include "sipmsg/HashKey.h"

#include <cstring>

namespace com::norvane::sip {

int FindHashKey(const HashKey& key, const HashKey* keys, int count)
{
    if (!key.mText || !keys) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (keys[i].mHash == key.mHash && keys[i].mText && std::strcmp(keys[i].mText, key.mText) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace com::norvane::sip
