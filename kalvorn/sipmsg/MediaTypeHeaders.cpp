#include "sipmsg/MediaTypeHeaders.h"

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Message.h"
#include "sipmsg/NetAddress.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

// A q value above 0 and at most 1 with the given decimals.
void WriteQ(Builder& builder, float q, int decimals)
{
    if (q > 0.0f && q <= 1.0f) {
        builder.AppendQParam("q", decimals, q);
    }
}

// Takes a parameter whose name begins with "q" as a q value.
bool MapQ(const HashKey& key, TextRef value, float& q)
{
    if (!NameStartsWith(key, "q")) {
        return false;
    }
    if (!value.IsNull()) {
        q = static_cast<float>(ScanTextDouble(value));
    }
    return true;
}

}  // namespace

bool ContentTypeHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    mMessage->mContentType.Parse(scanner, mMessage);
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool ContentTypeHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "charset")) {
        mMessage->mContentType.mCharset = kCharsets.FindPrefixNoCase(value);
        if (mMessage->mContentType.mCharset == 0) {
            SipLibraryLogText(0, "ContentTypeHeader::MapParam", "Unknown character set");
        }
        return true;
    }
    if (NameStartsWith(key, "boundary")) {
        mBoundary = StoreText(value);
        return true;
    }
    return false;
}

bool ContentTypeHeader::Write(Builder& builder) const
{
    WriteName(builder);
    mMessage->mContentType.Write(builder);
    AppendTextParam(builder, "boundary", mBoundary);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ContentTypeHeader::StoreFields()
{
    return StoreStringField(mBoundary, mMessage) && Parameters::CopyTo(mMessage);
}

std::uint32_t ContentTypeHeader::GetSubtype() const
{
    return mMessage->mContentType.mSubtype;
}

bool AcceptHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "AcceptHeader::Parse", "failed to allocate Accept header"});
}

bool AcceptHeader::ParseValue(Scanner& scanner)
{
    Media::Parse(scanner, mMessage);
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool AcceptHeader::MapParam(const HashKey& key, TextRef value)
{
    return MapQ(key, value, mQ);
}

bool AcceptHeader::Write(Builder& builder) const
{
    WriteName(builder);
    Media::Write(builder);
    Parameters::Write(builder);
    WriteQ(builder, mQ, 3);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool AcceptHeader::StoreFields()
{
    return StoreStringField(mSubtypeText, mMessage) && Parameters::CopyTo(mMessage);
}

bool EncodingHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "EncodingHeader::Parse", "failed to allocate encoding header"});
}

bool EncodingHeader::ParseValue(Scanner& scanner)
{
    scanner.SkipLWS();
    scanner.ScanTokenChars();
    mCoding = StoreText(scanner.Token());
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool EncodingHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mCoding);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool EncodingHeader::StoreFields()
{
    return StoreStringField(mCoding, mMessage) && Parameters::CopyTo(mMessage);
}

bool AcceptLanguageHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "AcceptLanguageHeader::Parse", "failed to allocate Accept-Language header"});
}

bool AcceptLanguageHeader::ParseValue(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.ScanTokenChars() == 0) {
        return false;
    }
    mLanguage = StoreText(scanner.Token());
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool AcceptLanguageHeader::MapParam(const HashKey& key, TextRef value)
{
    return MapQ(key, value, mQ);
}

bool AcceptLanguageHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mLanguage);
    WriteQ(builder, mQ, 2);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool AcceptLanguageHeader::StoreFields()
{
    return StoreStringField(mLanguage, mMessage) && Parameters::CopyTo(mMessage);
}

bool ContentLanguageHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "ContentLanguageHeader::Parse", "failed to allocate Content-Language header"});
}

bool ContentLanguageHeader::ParseValue(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.ScanTokenChars() == 0) {
        return false;
    }
    mLanguage = StoreText(scanner.Token());
    return true;
}

bool ContentLanguageHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mLanguage);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ContentLanguageHeader::StoreFields()
{
    return StoreStringField(mLanguage, mMessage);
}

bool ContentDispositionHeader::Parse(Scanner& scanner)
{
    if (!scanner.ScanHashToken(kTokenChar)) {
        SipLibraryLogText(0, "ContentDispositionHeader::Parse", "Failed - Expected Disposition type ");
        return false;
    }
    mDisposition = kContentDispositions.Find(scanner.mHashBuffer);
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool ContentDispositionHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "handling")) {
        return false;
    }
    mHandling = kDispositionHandling.Find(value);
    return true;
}

bool ContentDispositionHeader::StoreFields()
{
    return Parameters::CopyTo(mMessage);
}

bool ContentDispositionHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(kContentDispositions.Name(mDisposition));
    if (mHandling != 0) {
        builder.AppendParam("handling", kDispositionHandling.Name(mHandling), '=');
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

}  // namespace com::norvane::sip
