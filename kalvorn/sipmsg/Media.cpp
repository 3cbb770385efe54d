#include "sipmsg/Media.h"

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {

bool Media::Parse(Scanner& scanner, RStoreBase* store)
{
    mCharset = 0;
    mSubtypeText = TextRef();
    if (!scanner.ScanHashToken(kTokenChar)) {
        return true;
    }
    mType = kMediaTypes.Find(scanner.mHashBuffer);
    if (scanner.AtEnd() || scanner.mCurrent != '/') {
        return true;
    }
    scanner.Advance(1);
    if (!scanner.ScanHashToken(kTokenChar)) {
        return true;
    }
    mSubtype = kContentSubtypes.Find(scanner.mHashBuffer);
    if (store && mSubtype == 0) {
        SetSubtypeText(TextRef(scanner.mHashBuffer, static_cast<std::uint32_t>(scanner.mHashLength)), store);
    }
    return true;
}

void Media::Write(Builder& builder) const
{
    builder.Append(kMediaTypes.Name(mType));
    builder.Append("/", 1);
    if (mSubtype == 0 && !mSubtypeText.IsNull()) {
        builder.Append(mSubtypeText);
    } else {
        builder.Append(kContentSubtypes.Name(mSubtype));
    }
    if (mCharset != 0) {
        builder.AppendParam("charset", kCharsets.Name(mCharset), '=');
    }
}

void Media::SetSubtypeText(TextRef text, RStoreBase* store)
{
    const char* copy = store ? store->StoreString(text) : nullptr;
    mSubtypeText = copy ? TextRef(copy, text.length) : TextRef();
    mSubtype = 0;
}

}  // namespace com::norvane::sip
