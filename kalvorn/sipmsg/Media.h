// Media: the media type of a body or of a media-type header, as keyword indices.
#pragma once

#include <cstdint>

#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class RStoreBase;
class Scanner;

class Media {
public:
    // "type/subtype"; a subtype not in the table keeps its (lower-cased) text
    // when a store is given. Always true.
    bool Parse(Scanner& scanner, RStoreBase* store);
    void Write(Builder& builder) const;
    void SetSubtypeText(TextRef text, RStoreBase* store);

    std::uint32_t mType = 0;     // kMediaTypes
    std::uint32_t mSubtype = 0;  // kContentSubtypes
    std::uint32_t mCharset = 0;  // kCharsets, 0 for none
    TextRef mSubtypeText;        // when mSubtype is 0
};

}  // namespace com::norvane::sip
