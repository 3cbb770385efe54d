// MediaDescription: one m= line of an SDP session description with the lines
// that follow it, in the store of the description that owns it.
#pragma once

#include <cstdint>

#include "sipmsg/Codec.h"
#include "sipmsg/RStoreVector.h"
#include "sipmsg/SdpFields.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class RStoreBase;
class Scanner;
class SessionDescription;

class MediaDescription {
public:
    // Store and session pointers, and the heads of the i=, c= and k= fields.
    void Init(RStoreBase* store, SessionDescription* session);

    AttributeField* newAttribute();
    // A generic attribute with copies of the name and value; false when the store is full.
    bool addAttribute(TextRef name, TextRef value);
    // An attribute of a table name (SdpAttributeKind) with a copy of the value,
    // in the list that keeps that name: crypto, tcap, acap, pcfg, rtcp-fb, the
    // BFCP list (setup, confid, userid, floorctrl, connection), or the generic
    // attributes for any other kind.
    AttributeField* addNamedAttribute(std::uint32_t kind, TextRef value);
    BandwidthField* newBandwidth();
    // Zeroed; the caller sets its media pointer.
    Codec* newCodec();
    // The first codec with the payload type, or null.
    Codec* findCodec(std::uint32_t payloadType) const;

    // The value of the first generic attribute with exactly this name ("" for
    // one without a value); null when there is none.
    const char* findAttribute(const char* name) const;

    // The m= line and everything below it.
    void write(Builder& builder) const;
    // A copy in another store, owned by `session` (texts, fields, lists, codecs).
    MediaDescription* Copy(RStoreBase* store, SessionDescription* session) const;

    Codec* CodecAt(int index) const { return mCodecs.ItemAs<Codec>(index); }
    int CodecCount() const { return mCodecs.Count(); }

    RStoreBase* mStore = nullptr;
    std::uint32_t mKind = 0;  // kMediaTypes (SdpMediaKind); 10 for BFCP
    std::uint16_t mPort = 0;
    std::uint16_t mPortCount = 0;  // written only when 2 or more
    std::uint8_t mDirection = 0;   // SdpDirection, 0: none
    std::uint8_t mTransport = 0;   // SdpTransport; 0: mTransportText
    TextRef mTransportText;
    TextRef mFormat;      // the format of a line without payload types ("*")
    RStoreVector mCodecs; // Codec, in m= line order
    SessionDescription* mSession = nullptr;
    char mSdplang[4] = {};
    char mLang[4] = {};
    float mFramerate = 0;
    std::uint32_t mQuality = 0;
    std::uint32_t mPtime = 0;
    std::uint32_t mMaxptime = 0;
    std::uint32_t mOrientation = 0;  // kOrientations
    TextRef mCreq;
    TextRef mCsup;
    TextRef mAcfg;
    TextField mInformation;
    Connection mConnection;
    KeyField mKey;
    std::uint32_t mFloorId = 0;      // a=floorid:<id> mstrm:<stream>
    std::uint32_t mFloorStream = 0;
    RStoreVector mBandwidths;  // BandwidthField
    RStoreVector mAttributes;  // AttributeField, generic
    RStoreVector mTcaps;
    RStoreVector mAcaps;
    RStoreVector mPcfgs;
    RStoreVector mRtcpFbs;
    RStoreVector mCryptos;
    RStoreVector mBfcpAttributes;  // told apart by their kind
    TextRef mMid;
};

}  // namespace com::norvane::sip
