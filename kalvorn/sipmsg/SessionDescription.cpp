#include "sipmsg/SessionDescription.h"

#include <new>

#include "sipmsg/Message.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SdpParser.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
SessionDescription::SessionDescription(_Message* store) : Content(store)
{
    mType = kSdpMediaApplication;
    mSubtype = 1;  // sdp
    mSessionName.InitHead(store, 's');
    mInformation.InitHead(store, 'i');
    mOrigin.InitHead(store, 'o');
    mOrigin.mAddress.mStore = store;
    mUri.InitHead(store, 'u');
    mConnection.InitHead(store, 'c');
    mConnection.mAddress.mStore = store;
    mKey.InitHead(store, 'k');
    Clear();
}

void SessionDescription::Clear()
{
    mCurrentTime = nullptr;
    mCurrentMedia = nullptr;
    mVersion = 1;
    mDirection = kDirectionSendRecv;
    mSessionName.mText = TextRef();
    for (RStoreVector* list : {&mZones, &mEmails, &mPhones, &mBandwidths, &mAttributes, &mTimes, &mMedia}) {
        *list = RStoreVector();
        list->mCapacity = 1;
    }
    mAvf.mPresent = 0;
}

bool SessionDescription::Parse(Scanner& scanner)
{
    return Sdp::Parse(this, scanner, mStore, 0) != 0;
}

bool SessionDescription::IsEmpty() const
{
    return mSessionName.mText.IsNull() && mOrigin.mAddress.mHost.IsNull() && mMedia.Count() == 0;
}

SessionDescription* SessionDescription::CopyTo(_Message* store) const
{
    void* place = store ? store->Allocate(sizeof(SessionDescription), true, true) : nullptr;
    if (!place) {
        return nullptr;
    }
    auto* copy = new (place) SessionDescription(*this);
    copy->mStore = store;
    copy->mHeaders = RStoreVector();  // a part's own headers stay with the original
    copy->mCurrentTime = nullptr;
    copy->mCurrentMedia = nullptr;
    bool complete = true;
    for (TextRef* text : {&copy->mTool, &copy->mKeywds, &copy->mCat, &copy->mCreq, &copy->mCsup, &copy->mSubtypeText}) {
        complete = SdpField::MoveText(*text, store) && complete;
    }
    complete = copy->mSessionName.Rehome(store) && complete;
    complete = copy->mInformation.Rehome(store) && complete;
    complete = copy->mOrigin.Rehome(store) && complete;
    complete = copy->mUri.Rehome(store) && complete;
    complete = copy->mConnection.Rehome(store) && complete;
    complete = copy->mKey.Rehome(store) && complete;
    complete = CopyListItems<ZoneField>(copy->mZones, store, CopyRecord<ZoneField>) && complete;
    complete = CopyListItems<EmailField>(copy->mEmails, store, CopyRecord<EmailField>) && complete;
    complete = CopyListItems<PhoneField>(copy->mPhones, store, CopyRecord<PhoneField>) && complete;
    complete = CopyListItems<BandwidthField>(copy->mBandwidths, store, CopyRecord<BandwidthField>) && complete;
    complete = CopyListItems<AttributeField>(copy->mAttributes, store, CopyRecord<AttributeField>) && complete;
    complete = CopyListItems<TimeField>(copy->mTimes, store, CopyRecord<TimeField>) && complete;
    complete = CopyListItems<MediaDescription>(copy->mMedia, store,
                                               [copy](const MediaDescription& media, RStoreBase* to) {
                                                   return media.Copy(to, copy);
                                               }) &&
               complete;
    if (!complete) {
        SipLibraryLogText(0, "SessionDescription::CopyTo", "Incomplete copy of session description");
    }
    return copy;
}

AttributeField* SessionDescription::newAttribute()
{
    return NewFieldIn<AttributeField>(mAttributes, mStore, 'a');
}

AttributeField* SessionDescription::addAttribute(TextRef name, TextRef value)
{
    AttributeField* attribute = AddAttributeIn(mAttributes, mStore, name, value);
    if (!attribute) {
        SipLibraryLogText(0, "SessionDescription::addAttribute", "Can't allocate new attribute");
    }
    return attribute;
}

AttributeField* SessionDescription::addGroupAttribute(TextRef value)
{
    SipLibraryLogText(2, "SessionDescription::addGroupAttribute", "parse adding attribute");
    AttributeField* attribute = newAttribute();
    if (!attribute || (!value.IsNull() && !attribute->SetText(attribute->mValue, value))) {
        SipLibraryLogText(0, "SessionDescription::addGroupAttribute", "Can't allocate new attribute for group");
        return nullptr;
    }
    attribute->mKind = kSdpAttrGroup;
    attribute->mName = TextRef(kSdpAttributes.Name(kSdpAttrGroup));
    return attribute;
}

BandwidthField* SessionDescription::newBandwidth()
{
    return NewFieldIn<BandwidthField>(mBandwidths, mStore, 'b');
}

EmailField* SessionDescription::newEmail()
{
    return NewFieldIn<EmailField>(mEmails, mStore, 'e');
}

PhoneField* SessionDescription::newPhone()
{
    return NewFieldIn<PhoneField>(mPhones, mStore, 'p');
}

TimeField* SessionDescription::newTime()
{
    return NewFieldIn<TimeField>(mTimes, mStore, 0);  // its writer prints "t=" itself
}

ZoneField* SessionDescription::newZone()
{
    return NewFieldIn<ZoneField>(mZones, mStore, 'z');
}

MediaDescription* SessionDescription::newMedia()
{
    MediaDescription* media = NewListItem<MediaDescription>(mMedia, mStore);
    if (media) {
        media->Init(mStore, this);
    }
    return media;
}

const char* SessionDescription::findAttribute(const char* name) const
{
    return AttributeValue(FindAttributeIn(mAttributes, name, true));
}

int SessionDescription::getAttributeCount(const char* name) const
{
    int count = 0;
    while (FindAttributeIn(mAttributes, name, true, count)) {
        ++count;
    }
    return count;
}

const AttributeField* SessionDescription::getGroupAttribute(int n) const
{
    return FindAttributeIn(mAttributes, "group", true, n);
}

}  // namespace com::norvane::sip
