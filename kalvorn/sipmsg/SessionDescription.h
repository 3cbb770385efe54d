// SessionDescription: the in-memory form of one SDP session description
// (RFC 4566), the body of a message with the media type application/sdp.
//
// Everything it holds is carved from its message's store and released with
// it. It is filled by its Parse (Sdp::Parse, SdpParser.h) or directly through
// its fields and allocators, and written back by WriteBody in RFC 4566's line
// order:
//
//   SessionDescription* sdp = message->newContentHeader();
//   sdp->mOrigin.SetText(sdp->mOrigin.mUserName, "-");
//   MediaDescription* audio = sdp->newMedia();
//   ...
//   sdp->WriteBody(builder);
//
// Its media type is the body's Content-Type: a parsed "a=charset" attribute
// lands in its charset as well as in mSessionCharset.
#pragma once

#include <cstdint>

#include "sipmsg/Content.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/RStoreVector.h"
#include "sipmsg/SdpFields.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class RStoreBase;
class Scanner;

class SessionDescription : public Content {
public:
    // Cleared; made by NewContent<SessionDescription> (Content.h).
    explicit SessionDescription(_Message* store);

    // The description as SDP text; true.
    bool WriteBody(Builder& builder) override;
    void Clear() override;
    // A deep copy in another store (null when the store is full); lists that
    // cannot be copied whole are logged and left incomplete.
    SessionDescription* CopyTo(_Message* store) const override;
    // Sdp::Parse with the store's message, whose content length bounds it.
    bool Parse(Scanner& scanner) override;
    // No session name, no origin address and no media description.
    bool IsEmpty() const override;

    // Allocators: a new record at the end of its list, or null (logged).
    AttributeField* newAttribute();
    // A generic attribute with copies of the name and value; null when the store is full.
    AttributeField* addAttribute(TextRef name, TextRef value);
    // An attribute named "group" with a copy of the value.
    AttributeField* addGroupAttribute(TextRef value);
    BandwidthField* newBandwidth();
    EmailField* newEmail();
    PhoneField* newPhone();
    TimeField* newTime();
    ZoneField* newZone();
    MediaDescription* newMedia();

    // Lookups over the session attributes, names compared ignoring case.
    // The value of the first one ("" for one without a value), or null.
    const char* findAttribute(const char* name) const;
    int getAttributeCount(const char* name) const;
    // The n-th (from 0) attribute named "group", or null.
    const AttributeField* getGroupAttribute(int n) const;

    MediaDescription* MediaAt(int index) const { return mMedia.ItemAs<MediaDescription>(index); }
    int MediaCount() const { return mMedia.Count(); }

    TimeField* mCurrentTime = nullptr;          // while parsing: the last t=
    MediaDescription* mCurrentMedia = nullptr;  // while parsing: the last m=
    std::uint32_t mVersion = 1;
    std::uint32_t mSessionCharset = 0;  // kCharsets; written as "a=charset:"
    char mSdplang[4] = {};
    char mLang[4] = {};
    std::uint32_t mDirection = 1;       // SdpDirection
    std::uint32_t mConferenceType = 0;  // kConferenceTypes
    TextRef mTool;
    TextRef mKeywds;
    TextRef mCat;
    TextField mSessionName;
    TextField mInformation;
    OriginField mOrigin;
    TextField mUri;
    Connection mConnection;
    KeyField mKey;
    RStoreVector mZones;       // ZoneField (a z= line before any t=)
    RStoreVector mEmails;      // EmailField
    RStoreVector mPhones;      // PhoneField
    RStoreVector mBandwidths;  // BandwidthField
    RStoreVector mAttributes;  // AttributeField, generic ones and "group"
    RStoreVector mTimes;       // TimeField
    RStoreVector mMedia;       // MediaDescription
    TextRef mCreq;
    TextRef mCsup;
    AvfAttribute mAvf;
    std::uint32_t mConnectivityCheck = 0;  // kConnectivityChecks

private:
    void WriteSessionAttributes(Builder& builder) const;
};

}  // namespace com::norvane::sip
