// URI: sip, sips, tel, http, https, ws, wss, cid, mid and urn URIs with the
// URI parameters the system knows; other parameters are kept as generic ones
// (room for 2 unless the owner says otherwise).
//
// Texts point into the parsed text or into the URI's store: the parsed text
// must stay valid while the URI is used, unless MoveToStore copies it.
#pragma once

#include <cstdint>

#include "sipmsg/NetAddress.h"
#include "sipmsg/Parameters.h"

namespace com::norvane::sip {

// The ECMA-355 "new SDP by ingress" feature tag, written as a URI parameter without value.
inline constexpr const char kEcma355FeatureTag[] = "+u.http://www.ecma.ch/ecma355/new_sdp_by_ingress";

class URI : public NetAddress, public Parameters {
public:
    explicit URI(RStoreBase* store = nullptr, std::int16_t paramCapacity = 2)
        : NetAddress(store), Parameters(paramCapacity)
    {
    }

    // Scheme, ":" and the rest.
    bool Parse(Scanner& scanner);
    bool ParseBody(Scanner& scanner, std::uint32_t scheme);
    bool ParseText(TextRef text);
    // ";"-separated URI parameters; true unless the store fails.
    bool ParseURIParameter(Scanner& scanner);
    // The URI parameters of the table ("transport", "lr", "user", ...).
    bool MapParam(const HashKey& key, TextRef value) override;
    bool ParseUserInfo(Scanner& scanner);
    void Write(Builder& builder) const;
    // Copies every field of the source into this URI, whose store must be set.
    bool Copy(const URI& source);
    // Copies every text and the parameters into the store.
    bool MoveToStore(RStoreBase* store);
    // A NUL-terminated copy in the store with each "%xx" replaced by its byte.
    static const char* UnescapeURIString(RStoreBase* store, TextRef text);

    std::uint32_t mScheme = 0;     // kUriSchemes
    std::uint32_t mUserParam = 0;  // kUserParams
    TextRef mUui;
    TextRef mMaddr;
    TextRef mMethod;
    TextRef mUser;                 // for tel URIs the number
    TextRef mUserParamText;        // "user" value not in the table
    TextRef mPassword;
    TextRef mOuri;                 // "+nv-ouri"
    TextRef mUrnFeature;
    TextRef mUrnTarget;
    TextRef mUrnText;
    TextRef mUrnValue;
    std::int16_t mTtl = 0;
    std::int8_t mLr = -1;          // 1 when "lr" was read; 0 or -1 mean not set
    std::int8_t mHeaderCount = 0;
    TextRef mHeaders;              // everything after "?"
    std::uint8_t mEcma355 = 0;

private:
    bool ParseHeaders(Scanner& scanner);
    void ParseUrn(Scanner& scanner);
};

// A new URI (with the store) at the end of an array of URIs in the store. The
// array holds `capacity` URIs and grows to count + capacity when full; null
// when the store cannot hold it.
URI* NewURIEntry(RStoreBase* store, URI*& entries, std::int16_t& count, std::int16_t& capacity);

}  // namespace com::norvane::sip
