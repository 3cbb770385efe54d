#include "sipmsg/ValueHeaders.h"

#include <cstring>

#include "sipmsg/Builder.h"
#include "sipmsg/Content.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Message.h"
#include "sipmsg/NetAddress.h"
#include "sipmsg/OptionTag.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

// Names of the set bits, bit (i - 1) standing for table entry i, joined by ",".
void WriteKeywordSet(Builder& builder, std::uint32_t set, const KeywordTable& table)
{
    bool first = true;
    for (std::uint32_t index = 1; index < table.Count() && index <= 32; ++index) {
        if (set & (1u << (index - 1))) {
            if (!first) {
                builder.Append(",");
            }
            builder.Append(table.Name(index));
            first = false;
        }
    }
}

}  // namespace

bool TextHeader::Parse(Scanner& scanner)
{
    const char* text = scanner.ScanLine(mMessage);
    mText = text ? scanner.Token() : TextRef();
    const bool needsText = mType == kHeaderDate || mType == kHeaderOrganization || mType == kHeaderProxyRequire;
    return !needsText || !mText.IsEmpty();
}

bool TextHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mText);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool TextHeader::StoreFields()
{
    return StoreStringField(mText, mMessage);
}

bool IdentifierHeader::Parse(Scanner& scanner)
{
    TextRef id;
    scanner.ScanWordAtWord(id);
    mId = StoreText(id);
    return !mId.IsNull();
}

bool IdentifierHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mId);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool IdentifierHeader::StoreFields()
{
    return StoreStringField(mId, mMessage);
}

bool InReplyToHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "InReplyToHeader::Parse", "failed to allocate In-Reply-To header"});
}

bool InReplyToHeader::ParseValue(Scanner& scanner)
{
    if (scanner.ScanToken(kWordChar, '@') == 0) {
        return false;
    }
    mId = StoreText(scanner.Token());
    return !mId.IsNull();
}

bool NumberHeader::Parse(Scanner& scanner)
{
    mValue = scanner.ScanNumber();
    return true;
}

bool NumberHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mValue);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ExpiresHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.AtEnd() || !IsDigit(scanner.mCurrent)) {
        SipLibraryLogText(0, "ExpiresHeader::Parse", "Expires header RFC 2543 not supported, Only delta-time supported");
        return false;
    }
    return NumberHeader::Parse(scanner);
}

bool MIMEVersionHeader::Parse(Scanner& scanner)
{
    mMajor = static_cast<std::uint16_t>(scanner.ScanNumber());
    if (scanner.AtEnd() || scanner.mCurrent != '.') {
        SipLibraryLogText(0, "MIMEVersionHeader::Parse", "Expected minor version number");
        return false;
    }
    scanner.Advance(1);
    mMinor = static_cast<std::uint16_t>(scanner.ScanNumber());
    return true;
}

bool MIMEVersionHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mMajor);
    builder.Append(".");
    builder.AppendUInt(mMinor);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool CSeqHeader::Parse(Scanner& scanner)
{
    mSequence = scanner.ScanNumber();
    mMethod = scanner.ScanMethod();
    return mMethod != kMethodUnknown;
}

bool CSeqHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mSequence);
    builder.Append(" ");
    builder.Append(kMethods.Name(mMethod));
    builder.AppendCRLF();
    return !builder.Failed();
}

bool RAckHeader::Parse(Scanner& scanner)
{
    mResponseNumber = scanner.ScanNumber();
    mCSeqNumber = scanner.ScanNumber();
    mMethod = scanner.ScanMethod();
    return true;
}

bool RAckHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mResponseNumber);
    builder.Append(" ");
    builder.AppendUInt(mCSeqNumber);
    builder.Append(" ");
    builder.Append(kMethods.Name(mMethod));
    builder.AppendCRLF();
    return !builder.Failed();
}

bool TimestampHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    mTime = scanner.ScanDouble();
    scanner.SkipLWS();
    mDelay = static_cast<float>(scanner.ScanDouble());
    return true;
}

bool TimestampHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendFixed(3, mTime);
    if (mDelay != 0) {
        builder.Append(" ");
        builder.AppendFixed(2, mDelay);
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ContentLengthHeader::Parse(Scanner& scanner)
{
    mMessage->mContentLength = static_cast<std::int32_t>(scanner.ScanNumber());
    if (mMessage->mBody) {
        mMessage->mBody->SetLength(static_cast<std::uint32_t>(mMessage->mContentLength));
    }
    return true;
}

bool ContentLengthHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.reserveContentLength(mMessage->mContentLength);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool PriorityHeader::Parse(Scanner& scanner)
{
    if (!scanner.ScanHashToken(kTokenChar)) {
        SipLibraryLogText(0, "PriorityHeader::Parse", "PriorityHeader::Parse:Expected Priority level in priority header");
        return false;
    }
    mPriority = kPriorities.Find(scanner.mHashBuffer);
    return true;
}

bool PriorityHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(kPriorities.Name(mPriority));
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ResourcePriorityHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.ScanTokenChars() == 0) {
        return false;
    }
    mValue = StoreText(scanner.Token());
    if (mValue.IsNull()) {
        return false;
    }
    const char* dot = static_cast<const char*>(std::memchr(mValue.data, '.', mValue.length));
    if (dot) {
        const auto split = static_cast<std::uint32_t>(dot - mValue.data);
        mNamespace = TextRef(mValue.data, split);
        mPriority = TextRef(dot + 1, mValue.length - split - 1);
    }
    return true;
}

bool ResourcePriorityHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (mNamespace.IsNull()) {
        builder.Append(mValue);
    } else {
        builder.Append(mNamespace);
        builder.Append(".");
        builder.Append(mPriority);
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ResourcePriorityHeader::StoreFields()
{
    return StoreStringField(mValue, mMessage) && StoreStringField(mNamespace, mMessage) &&
           StoreStringField(mPriority, mMessage);
}

bool AllowHeader::Parse(Scanner& scanner)
{
    mMethods = 0;
    do {
        const std::uint32_t method = scanner.ScanMethod();
        if (method != kMethodUnknown) {
            mMethods |= 1u << (method - 1);
        }
    } while (scanner.ScanSeparator(','));
    return true;
}

bool AllowHeader::Write(Builder& builder) const
{
    WriteName(builder);
    WriteKeywordSet(builder, mMethods, kMethods);
    builder.AppendCRLF();
    return mMethods != 0 && !builder.Failed();
}

bool AllowEventsHeader::Parse(Scanner& scanner)
{
    mEvents = 0;
    scanner.SkipLWS();
    do {
        if (scanner.ScanTokenChars() == 0) {
            break;
        }
        const std::uint32_t package = kEventPackages.Find(scanner.Token());
        if (package != 0) {
            mEvents |= 1u << (package - 1);
        } else {
            SipLibraryLogText(2, "AllowEventsHeader::Parse", "invalid event");
        }
    } while (scanner.ScanSeparator(','));
    return true;
}

bool AllowEventsHeader::Write(Builder& builder) const
{
    if (mEvents == 0) {
        return false;
    }
    WriteName(builder);
    WriteKeywordSet(builder, mEvents, kEventPackages);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool OptionTagHeader::Parse(Scanner& scanner)
{
    OptionTag::Parse(scanner, mTags);
    return true;
}

bool OptionTagHeader::Write(Builder& builder) const
{
    if (mTags == 0) {
        return !builder.Failed();
    }
    WriteName(builder);
    OptionTag::Write(mTags, builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

}  // namespace com::norvane::sip
