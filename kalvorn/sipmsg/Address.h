// Address: a URI with an optional display name (the name-addr and addr-spec
// forms of From, To, Contact and similar headers).
#pragma once

#include "sipmsg/URI.h"

namespace com::norvane::sip {

class Address : public URI {
public:
    explicit Address(RStoreBase* store = nullptr, std::int16_t paramCapacity = 2) : URI(store, paramCapacity) {}

    // name-addr ([display name] <URI>), addr-spec (a URI without brackets), or
    // a display name alone.
    bool Parse(Scanner& scanner);
    // A quoted string (without quotes) or tokens with single blanks between them.
    bool ParseDisplayName(Scanner& scanner);
    // Only the name-addr form.
    bool ParseNameAddr(Scanner& scanner);
    // ["display name" ]<URI>
    void Write(Builder& builder) const;
    bool Copy(const Address& source);

    TextRef mDisplayName;
};

// "<" URI ">"; false when the text does not start with "<" or the URI is not closed.
bool ParseAngleURI(Scanner& scanner, URI& uri);

}  // namespace com::norvane::sip
