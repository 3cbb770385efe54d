// ReasonInfo: one reason of a Reason or History-Info header (RFC 3326 with
// the maker's parameters).
#pragma once

#include <cstdint>

#include "sipmsg/HashKey.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class RStoreBase;
class Scanner;

class ReasonInfo {
public:
    // protocol ;param... ; a value of several reasons keeps the first one.
    // False without parameters or when a parameter cannot be scanned.
    bool Parse(Scanner& scanner, RStoreBase* store);
    // False for a parameter it does not know. Throws SipException for "text" without a store.
    bool MapParam(const HashKey& key, TextRef value, RStoreBase* store);
    void Write(Builder& builder) const;
    bool CopyTo(RStoreBase* store);

    std::uint32_t mProtocol = 0;       // kReasonProtocols
    std::int32_t mCause = -1;          // -1 when absent
    std::uint32_t mDiversionCode = 0;  // kDiversionCodes, for the protocol redirection
    std::uint32_t mKxReason = 0;       // kDiversionReasons
    TextRef mText;
    std::uint32_t mUaTarget = 0;
};

}  // namespace com::norvane::sip
