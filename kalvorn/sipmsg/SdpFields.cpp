#include "sipmsg/SdpFields.h"

#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

bool RehomeAddress(NetAddress& address, RStoreBase* store)
{
    address.mStore = store;
    return SdpField::MoveText(address.mHost, store);
}

}  // namespace

bool SdpField::MoveText(TextRef& field, RStoreBase* store)
{
    if (StoreStringField(field, store)) {
        return true;
    }
    field = TextRef();
    return false;
}

bool SdpField::SetText(TextRef& field, TextRef text) const
{
    const char* copy = mStore && !text.IsNull() ? mStore->CopyString(text.data, text.length) : nullptr;
    field = copy ? TextRef(copy, text.length) : TextRef();
    return copy != nullptr;
}

bool LogListCopyFailure(const char* text)
{
    SipLibraryLogText(0, "RStoreVector::CopyTo", text);
    return false;
}

bool TextField::Rehome(RStoreBase* store)
{
    mStore = store;
    return MoveText(mText, store);
}

bool OriginField::Rehome(RStoreBase* store)
{
    mStore = store;
    return MoveText(mUserName, store) && RehomeAddress(mAddress, store);
}

bool Connection::Rehome(RStoreBase* store)
{
    mStore = store;
    return RehomeAddress(mAddress, store);
}

bool KeyField::Rehome(RStoreBase* store)
{
    mStore = store;
    return MoveText(mValue, store);
}

bool BandwidthField::Rehome(RStoreBase* store)
{
    mStore = store;
    return MoveText(mTypeText, store);
}

bool EmailField::Rehome(RStoreBase* store)
{
    mStore = store;
    return MoveText(mAddress, store) && MoveText(mDisplayName, store);
}

bool PhoneField::Rehome(RStoreBase* store)
{
    mStore = store;
    return MoveText(mNumber, store) && MoveText(mDisplayName, store);
}

bool RepeatField::Rehome(RStoreBase* store)
{
    mStore = store;
    return CopyListItems<TypedTime>(mOffsets, store,
                                    [](const TypedTime& offset, RStoreBase* to) { return offset.CopyTo(to); });
}

bool ZoneField::Rehome(RStoreBase* store)
{
    mStore = store;
    return true;
}

bool TimeField::Rehome(RStoreBase* store)
{
    mStore = store;
    const bool repeats = CopyListItems<RepeatField>(mRepeats, store, CopyRecord<RepeatField>);
    const bool zones = CopyListItems<ZoneField>(mZones, store, CopyRecord<ZoneField>);
    return repeats && zones;
}

bool AttributeField::Rehome(RStoreBase* store)
{
    mStore = store;
    return MoveText(mName, store) && MoveText(mValue, store);
}

RepeatField* TimeField::newRepeat()
{
    return NewFieldIn<RepeatField>(mRepeats, mStore, 'r');
}

ZoneField* TimeField::newZone()
{
    return NewFieldIn<ZoneField>(mZones, mStore, 'z');
}

AttributeField* AddAttributeIn(RStoreVector& list, RStoreBase* store, TextRef name, TextRef value)
{
    AttributeField* attribute = NewFieldIn<AttributeField>(list, store, 'a');
    if (!attribute || !attribute->SetText(attribute->mName, name) ||
        (!value.IsNull() && !attribute->SetText(attribute->mValue, value))) {
        return nullptr;
    }
    return attribute;
}

const AttributeField* FindAttributeIn(const RStoreVector& list, const char* name, bool ignoreCase, int n)
{
    for (int i = 0; name && i < list.Count(); ++i) {
        const auto* attribute = list.ItemAs<AttributeField>(i);
        const bool same = ignoreCase ? attribute->mName.EqualsNoCase(name) : attribute->mName.Equals(name);
        if (same && n-- == 0) {
            return attribute;
        }
    }
    return nullptr;
}

const char* AttributeValue(const AttributeField* attribute)
{
    if (!attribute) {
        return nullptr;
    }
    return attribute->mValue.IsNull() ? "" : attribute->mValue.data;
}

}  // namespace com::norvane::sip
