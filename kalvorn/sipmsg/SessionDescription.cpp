#include "sipmsg/SessionDescription.h"

#include <algorithm>

#include "sipmsg/Builder.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {

SessionDescription::SessionDescription(_Message* store) : Content(store)
{
    mType = 4;
    mSubtype = 1;
}

bool SessionDescription::WriteBody(Builder& builder)
{
    builder.Append(mText);
    return true;
}

Content* SessionDescription::CopyTo(_Message* store) const
{
    auto* copy = NewContent<SessionDescription>(store);
    if (!copy) {
        return nullptr;
    }
    static_cast<Media&>(*copy) = static_cast<const Media&>(*this);
    copy->mText = mText;
    if (!StoreStringField(copy->mSubtypeText, store) || !StoreStringField(copy->mText, store)) {
        return nullptr;
    }
    return copy;
}

bool SessionDescription::Parse(Scanner& scanner)
{
    std::int32_t length = scanner.mLength - scanner.mPos;
    if (mStore && mStore->mContentLength > 0) {
        length = std::min(length, mStore->mContentLength);
    }
    mText = TextRef(scanner.mBuffer + scanner.mPos, static_cast<std::uint32_t>(length));
    scanner.Advance(length);
    return true;
}

}  // namespace com::norvane::sip
