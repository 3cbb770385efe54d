#include "sipmsg/TextRef.h"

#include "sipmsg/CharClass.h"

namespace com::norvane::sip {

bool TextRef::EqualsNoCase(std::string_view other) const
{
    if (other.size() != length) {
        return false;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        if (ToLowerAscii(data[i]) != ToLowerAscii(other[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace com::norvane::sip
