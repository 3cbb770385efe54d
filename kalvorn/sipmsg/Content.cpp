#include "sipmsg/Content.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "sipmsg/Builder.h"
#include "sipmsg/Header.h"
#include "sipmsg/MediaTypeHeaders.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

void WriteHeaderBlock(const Content& content, Builder& builder, bool isoVersion)
{
    builder.Append("Content-Type: ");
    content.WriteType(builder);
    if (isoVersion) {
        builder.AppendParam("version", "iso", '=');
    }
    builder.AppendCRLF();
    for (int i = 0; i < content.mHeaders.Count(); ++i) {
        const auto* header = content.mHeaders.ItemAs<Header>(i);
        if (header && header->mType != kHeaderContentType) {
            header->Write(builder);
        }
    }
    builder.AppendCRLF();
}

// The media fields of a content, the subtype text copied into the target store.
bool CopyMedia(const Content& from, Content& to)
{
    static_cast<Media&>(to) = static_cast<const Media&>(from);
    return StoreStringField(to.mSubtypeText, to.mStore);
}

// The value after `key` up to the next double quote, copied into the store;
// null when the key or the closing quote is missing. `found` tells whether the key was there.
TextRef ExtractQuoted(_Message* store, std::string_view text, std::string_view key, bool* found = nullptr)
{
    const std::size_t at = text.find(key);
    if (found) {
        *found = at != std::string_view::npos;
    }
    if (at == std::string_view::npos) {
        return TextRef();
    }
    const std::size_t start = at + key.size();
    const std::size_t end = text.find('"', start);
    if (end == std::string_view::npos) {
        return TextRef();
    }
    const auto length = static_cast<std::uint32_t>(end - start);
    const char* copy = store->CopyString(text.data() + start, length);
    return copy ? TextRef(copy, length) : TextRef();
}

}  // namespace

bool Content::WriteHeaders(Builder& builder) const
{
    WriteHeaderBlock(*this, builder, false);
    return !builder.Failed();
}

void Content::WriteType(Builder& builder) const
{
    Media::Write(builder);
}

bool Content::IsMessageBody() const
{
    return mStore && mStore->mBody == this;
}

Header* Content::FindHeader(std::uint32_t type, int n) const
{
    for (int i = 0; i < mHeaders.Count(); ++i) {
        auto* header = mHeaders.ItemAs<Header>(i);
        if (header && header->mType == type && n-- == 0) {
            return header;
        }
    }
    return nullptr;
}

bool UnknownContent::WriteBody(Builder& builder)
{
    if (mLength == 0 || !mData) {
        return false;
    }
    builder.Append(mData, mLength);
    return !builder.Failed();
}

void UnknownContent::Clear()
{
    mData = nullptr;
    mLength = 0;
    mHeaders.RemoveAt(-1);
}

bool UnknownContent::CopyDataTo(UnknownContent& copy) const
{
    if (!CopyMedia(*this, copy)) {
        return false;
    }
    copy.mLength = mLength;
    copy.mData = mData ? copy.mStore->CopyString(mData, mLength) : nullptr;
    return !mData || copy.mData;
}

Content* UnknownContent::CopyTo(_Message* store) const
{
    auto* copy = NewContent<UnknownContent>(store);
    return copy && CopyDataTo(*copy) ? copy : nullptr;
}

bool UnknownContent::ParseRaw(Scanner& scanner)
{
    const std::uint32_t length = GetLength();
    if (length == 0) {
        return true;
    }
    const char* start = scanner.mBuffer + scanner.mPos;
    if (length > static_cast<std::uint32_t>(scanner.mLength - scanner.mPos)) {
        scanner.Advance(scanner.mLength - scanner.mPos);
        SipLibraryLogText(0, "UnknownContent::Parse", "Content Length does not match content-length header");
        return false;
    }
    scanner.Advance(static_cast<std::int32_t>(length));
    // A body may continue in heap blocks of the store.
    mStore->mFixed = 0;
    char* data = static_cast<char*>(mStore->Allocate(length + 1, false, true));
    if (!data) {
        SipLibraryLogText(0, "UnknownContent::Parse", "Failed to allocate space for content");
        return false;
    }
    std::memcpy(data, start, length);
    data[length] = 0;  // so that text bodies can be written as texts
    mData = data;
    SetLength(length);
    return true;
}

bool UnknownContent::Parse(Scanner& scanner)
{
    return ParseRaw(scanner);
}

QSIGContent::QSIGContent(_Message* store) : UnknownContent(store)
{
    mType = 0;
    mSubtype = 16;
}

bool QSIGContent::WriteHeaders(Builder& builder) const
{
    WriteHeaderBlock(*this, builder, mVersion == 1);
    return !builder.Failed();
}

void QSIGContent::Clear()
{
    mData = nullptr;
    mLength = 0;
    mVersion = 0;
}

Content* QSIGContent::CopyTo(_Message* store) const
{
    auto* copy = NewContent<QSIGContent>(store);
    if (!copy || !CopyDataTo(*copy)) {
        return nullptr;
    }
    copy->mVersion = mVersion;
    return copy;
}

bool QSIGContent::Parse(Scanner& scanner)
{
    const Header* header = IsMessageBody() ? mStore->GetHeader(kHeaderContentType) : FindHeader(kHeaderContentType, 0);
    const auto* contentType = dynamic_cast<const ContentTypeHeader*>(header);
    if (contentType && contentType->Find("version")) {
        mVersion = 1;
    }
    return ParseRaw(scanner);
}

SipFragContent::SipFragContent(_Message* store) : UnknownContent(store)
{
    mType = 3;
    mSubtype = 11;
}

bool SipFragContent::WriteBody(Builder& builder)
{
    if (mStatusCode != 0) {
        builder.Append("SIP/2.0 ");
        builder.AppendInt(static_cast<std::int32_t>(mStatusCode));
        builder.Append(" ");
        builder.Append(mReasonPhrase);
        builder.AppendCRLF();
        return !builder.Failed();
    }
    if (!mData) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(strnlen(mData, mLength));
    builder.Append(mData, length);
    return length > 0 && !builder.Failed();
}

void SipFragContent::Clear()
{
    mStatusCode = 0;
    mReasonPhrase = TextRef();
    UnknownContent::Clear();
}

Content* SipFragContent::CopyTo(_Message* store) const
{
    auto* copy = NewContent<SipFragContent>(store);
    if (!copy || !CopyDataTo(*copy)) {
        return nullptr;
    }
    copy->mHeaders = mHeaders;
    copy->mHeaders.CopyTo(store);  // headers are not carried into another store
    copy->mStatusCode = mStatusCode;
    copy->mReasonPhrase = mReasonPhrase;
    return StoreStringField(copy->mReasonPhrase, store) ? copy : nullptr;
}

bool SipFragContent::Parse(Scanner& scanner)
{
    if (scanner.MatchPrefix("SIP/2.0")) {
        mStatusCode = scanner.ScanNumber();
        const char* reason = scanner.ScanLine(mStore);
        mReasonPhrase = reason ? scanner.Token() : TextRef();
        return true;
    }
    return ParseRaw(scanner);
}

bool SipFragContent::IsEmpty() const
{
    return mStatusCode == 0 && (!mData || mLength == 0);
}

VndNorvaneTrhContent::VndNorvaneTrhContent(_Message* store) : UnknownContent(store)
{
    mType = 4;
    mSubtype = 28;
}

Content* VndNorvaneTrhContent::CopyTo(_Message* store) const
{
    auto* copy = NewContent<VndNorvaneTrhContent>(store);
    if (!copy || !CopyDataTo(*copy)) {
        return nullptr;
    }
    copy->mText = copy->mData ? TextRef(copy->mData, copy->mLength) : TextRef();
    copy->mBackupServer = mBackupServer;
    copy->mOstraServer = mOstraServer;
    copy->mOstraSecurePort = mOstraSecurePort;
    copy->mUserName = mUserName;
    for (TextRef* text : {&copy->mBackupServer, &copy->mOstraServer, &copy->mOstraSecurePort, &copy->mUserName}) {
        if (!StoreStringField(*text, store)) {
            return nullptr;
        }
    }
    return copy;
}

bool VndNorvaneTrhContent::Parse(Scanner& scanner)
{
    if (!ParseRaw(scanner)) {
        return false;
    }
    mText = mData ? TextRef(mData, mLength) : TextRef();
    const std::string_view text = mText.View();
    mBackupServer = ExtractQuoted(mStore, text, "backup_tarnhall_server=\"");
    bool ostraFound = false;
    mOstraServer = ExtractQuoted(mStore, text, "ostra_server=\"", &ostraFound);
    if (ostraFound) {
        mOstraSecurePort = ExtractQuoted(mStore, text, "server_ostra_secure_port=\"");
    }
    mUserName = ExtractQuoted(mStore, text, "username=\"");
    return true;
}

}  // namespace com::norvane::sip
