#include "sipmsg/MediaDescription.h"

#include <cstring>
#include <new>

#include "sipmsg/RStore.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
void MediaDescription::Init(RStoreBase* store, SessionDescription* session)
{
    mStore = store;
    mSession = session;
    mInformation.InitHead(store, 'i');
    mConnection.InitHead(store, 'c');
    mConnection.mAddress.mStore = store;
    mKey.InitHead(store, 'k');
}

AttributeField* MediaDescription::newAttribute()
{
    return NewFieldIn<AttributeField>(mAttributes, mStore, 'a');
}

bool MediaDescription::addAttribute(TextRef name, TextRef value)
{
    if (!AddAttributeIn(mAttributes, mStore, name, value)) {
        SipLibraryLogText(0, "MediaDescription::addAttribute", "failed to create new attribute");
        return false;
    }
    return true;
}

AttributeField* MediaDescription::addNamedAttribute(std::uint32_t kind, TextRef value)
{
    RStoreVector* list = &mAttributes;
    switch (kind) {
    case kSdpAttrCrypto:
        list = &mCryptos;
        break;
    case kSdpAttrTcap:
        list = &mTcaps;
        break;
    case kSdpAttrAcap:
        list = &mAcaps;
        break;
    case kSdpAttrPcfg:
        list = &mPcfgs;
        break;
    case kSdpAttrRtcpFb:
        list = &mRtcpFbs;
        break;
    case kSdpAttrSetup:
    case kSdpAttrConfid:
    case kSdpAttrUserid:
    case kSdpAttrFloorctrl:
    case kSdpAttrConnection:
        list = &mBfcpAttributes;
        break;
    default:
        break;
    }
    AttributeField* attribute = NewFieldIn<AttributeField>(*list, mStore, 'a');
    if (!attribute) {
        return nullptr;
    }
    attribute->mKind = kind < kSdpAttributes.Count() ? kind : kSdpAttrNone;
    attribute->mName = TextRef(kSdpAttributes.Name(attribute->mKind));  // constant table text
    if (!value.IsNull()) {
        attribute->SetText(attribute->mValue, value);
    }
    return attribute;
}

BandwidthField* MediaDescription::newBandwidth()
{
    return NewFieldIn<BandwidthField>(mBandwidths, mStore, 'b');
}

Codec* MediaDescription::newCodec()
{
    return NewListItem<Codec>(mCodecs, mStore);
}

Codec* MediaDescription::findCodec(std::uint32_t payloadType) const
{
    for (int i = 0; i < mCodecs.Count(); ++i) {
        Codec* codec = CodecAt(i);
        if (codec->mPayloadType == payloadType) {
            return codec;
        }
    }
    return nullptr;
}

const char* MediaDescription::findAttribute(const char* name) const
{
    return AttributeValue(FindAttributeIn(mAttributes, name, false));
}

MediaDescription* MediaDescription::Copy(RStoreBase* store, SessionDescription* session) const
{
    void* place = store ? store->Allocate(sizeof(MediaDescription), true, true) : nullptr;
    if (!place) {
        return nullptr;
    }
    auto* copy = new (place) MediaDescription(*this);
    bool complete = true;
    for (TextRef* text : {&copy->mTransportText, &copy->mFormat, &copy->mCreq, &copy->mCsup, &copy->mAcfg,
                          &copy->mMid}) {
        complete = SdpField::MoveText(*text, store) && complete;
    }
    complete = copy->mInformation.Rehome(store) && complete;
    complete = copy->mConnection.Rehome(store) && complete;
    complete = copy->mKey.Rehome(store) && complete;
    complete = CopyListItems<BandwidthField>(copy->mBandwidths, store, CopyRecord<BandwidthField>) && complete;
    for (RStoreVector* list : {&copy->mAttributes, &copy->mTcaps, &copy->mAcaps, &copy->mPcfgs, &copy->mRtcpFbs,
                               &copy->mCryptos, &copy->mBfcpAttributes}) {
        complete = CopyListItems<AttributeField>(*list, store, CopyRecord<AttributeField>) && complete;
    }
    complete = CopyListItems<Codec>(copy->mCodecs, store,
                                    [copy](const Codec& codec, RStoreBase* to) {
                                        Codec* copied = codec.Copy(to);
                                        if (copied) {
                                            copied->mMedia = copy;
                                        }
                                        return copied;
                                    }) &&
               complete;
    if (!complete) {
        SipLibraryLogText(0, "MediaDescription::Copy", "Incomplete copy of media description");
    }
    copy->Init(store, session);
    return copy;
}

}  // namespace com::norvane::sip
