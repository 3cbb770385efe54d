#include "sipmsg/DialogHeaders.h"

#include <limits>

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Message.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kDirectiveNames[] = {
    "proxy", "redirect", "cancel", "no-cancel", "fork", "no-fork",
    "recurse", "no-recurse", "parallel", "sequential", "queue", "no-queue",
};
constexpr auto kDirectiveKeys = MakeHashKeys(kDirectiveNames);


}  // namespace

bool EventHeader::Parse(Scanner& scanner)
{
    if (scanner.ScanToken(kTokenChar) == 0) {
        return false;
    }
    mPackage = StoreText(scanner.Token());
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool EventHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "id")) {
        return false;
    }
    mId = StoreText(value);
    return true;
}

bool EventHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mPackage);
    AppendTextParam(builder, "id", mId);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool EventHeader::StoreFields()
{
    return StoreStringFields({&mPackage, &mId}, mMessage) && ParameterHeader::StoreFields();
}

bool SubscriptionStateHeader::Parse(Scanner& scanner)
{
    scanner.ScanToken(kTokenChar);
    mState = kSubscriptionStates.Find(scanner.Token());
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool SubscriptionStateHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "reason")) {
        mReason = StoreText(value);
    } else if (NameStartsWith(key, "expires")) {
        mExpires = static_cast<std::uint32_t>(TextToInt(value));
    } else if (NameStartsWith(key, "retry-after")) {
        mRetryAfter = TextToInt(value);
    } else {
        return false;
    }
    return true;
}

bool SubscriptionStateHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (mState != 0) {
        builder.Append(kSubscriptionStates.Name(mState));
    }
    AppendTextParam(builder, "reason", mReason);
    if (mExpires != kExpiresAbsent) {
        builder.AppendParamName("expires");
        builder.AppendUInt(mExpires);
    }
    if (mRetryAfter >= 1) {
        builder.AppendIntParam("retry-after", mRetryAfter);
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool SubscriptionStateHeader::StoreFields()
{
    return StoreStringField(mReason, mMessage) && ParameterHeader::StoreFields();
}

bool SessionExpiresHeader::Parse(Scanner& scanner)
{
    mDelta = scanner.ScanNumber();
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool SessionExpiresHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "refresher")) {
        return false;
    }
    mRefresher = kRefreshers.Find(value);
    return true;
}

bool SessionExpiresHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mDelta);
    if (mRefresher != 0) {
        builder.AppendParam("refresher", kRefreshers.Name(mRefresher), '=');
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool MinSEHeader::Parse(Scanner& scanner)
{
    mDelta = scanner.ScanNumber();
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool MinSEHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mDelta);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool RetryAfterHeader::Parse(Scanner& scanner)
{
    const std::uint32_t seconds = scanner.ScanNumber();
    if (seconds > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        SipLibraryLogText(0, "RetryAfterHeader::Parse", "Expected a non-negative integer for retry time");
        return false;
    }
    mSeconds = static_cast<std::int32_t>(seconds);
    scanner.SkipLWS();
    if (!scanner.AtEnd() && scanner.mCurrent == '(') {
        scanner.ScanComment();
        mComment = StoreText(scanner.Token());
    }
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool RetryAfterHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "duration")) {
        return false;
    }
    mDuration = TextToInt(value);
    return true;
}

bool RetryAfterHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendInt(mSeconds);
    if (!mComment.IsEmpty()) {
        builder.Append(" ");
        builder.AppendBracketed('(', mComment, ')');
    }
    if (mDuration != 0) {
        builder.AppendIntParam("duration", mDuration);
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool RetryAfterHeader::StoreFields()
{
    return StoreStringField(mComment, mMessage) && ParameterHeader::StoreFields();
}

bool ReasonHeader::Parse(Scanner& scanner)
{
    return mReason.Parse(scanner, mMessage);
}

bool ReasonHeader::MapParam(const HashKey& key, TextRef value)
{
    return mReason.MapParam(key, value, mMessage);
}

bool ReasonHeader::Write(Builder& builder) const
{
    WriteName(builder);
    mReason.Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ReasonHeader::StoreFields()
{
    return mReason.CopyTo(mMessage) && ParameterHeader::StoreFields();
}

bool WarningHeader::ParseOne(Scanner& scanner)
{
    mCode = scanner.ScanNumber();
    scanner.SkipLWS();
    if (scanner.ScanNonWhite() == 0) {
        return false;
    }
    mAgent = StoreText(scanner.Token());
    scanner.SkipLWS();
    if (!scanner.AtEnd() && scanner.mCurrent == '"') {
        scanner.ScanQuoted();
        mText = StoreText(scanner.Token());
        // Without its closing quote the text ran to the end of the input.
        return scanner.mToken + scanner.mTokenLength < scanner.mBuffer + scanner.mLength;
    }
    return true;
}

bool WarningHeader::Parse(Scanner& scanner)
{
    if (!ParseOne(scanner)) {
        return false;
    }
    while (scanner.ScanSeparator(',')) {
        auto* next = static_cast<WarningHeader*>(mMessage->NewHeader(kHeaderWarning));
        if (!next) {
            SipLibraryLogText(0, "WarningHeader::Parse", "WarningHeader::Parse:failed to allocate Warning header");
            return true;
        }
        if (!next->ParseOne(scanner)) {
            return true;  // a later warning without an agent ends the list
        }
    }
    return true;
}

bool WarningHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mCode);
    builder.Append(" ");
    builder.Append(mAgent);
    builder.Append(" ");
    builder.AppendQuoted(mText.IsNull() ? TextRef("", 0) : mText);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool WarningHeader::StoreFields()
{
    return StoreStringFields({&mAgent, &mText}, mMessage);
}

bool DialogIdHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "to-tag")) {
        mToTag = StoreText(value);
    } else if (NameStartsWith(key, "from-tag")) {
        mFromTag = StoreText(value);
    } else {
        return false;
    }
    return true;
}

bool DialogIdHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mCallId);
    AppendTextParam(builder, "to-tag", mToTag);
    AppendTextParam(builder, "from-tag", mFromTag);
    if (mEarlyOnly) {
        builder.AppendParam("early-only", TextRef(), '=');
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool DialogIdHeader::StoreFields()
{
    return StoreStringFields({&mCallId, &mToTag, &mFromTag}, mMessage) && ParameterHeader::StoreFields();
}

bool JoinHeader::Parse(Scanner& scanner)
{
    TextRef callId;
    scanner.ScanWordAtWord(callId);
    mCallId = StoreText(callId);
    if (scanner.ScanSeparator(';')) {
        Parameters::Parse(scanner, mMessage, ';', false);
    }
    return !mCallId.IsNull();
}

bool ReplacesHeader::Parse(Scanner& scanner)
{
    if (scanner.ScanToken(kWordChar, '@') == 0) {
        return false;
    }
    mCallId = StoreText(scanner.Token());
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool ReplacesHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "early-only")) {
        mEarlyOnly = 1;
        return true;
    }
    return DialogIdHeader::MapParam(key, value);
}

bool RequestDispositionHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    while (scanner.ScanHashToken(kTokenChar)) {
        const int index = FindHashKey(scanner.Key(), kDirectiveKeys);
        if (index >= 0) {
            mDirectives |= 1u << index;
        } else {
            SipLibraryLogText(0, "RequestDispositionHeader::Parse", "Unknown directive");
        }
        if (!scanner.ScanSeparator(',')) {
            break;
        }
    }
    return true;
}

bool RequestDispositionHeader::Write(Builder& builder) const
{
    WriteName(builder);
    bool first = true;
    for (std::uint32_t index = 0; index < kDirectiveKeys.size(); ++index) {
        if (mDirectives & (1u << index)) {
            if (!first) {
                builder.Append(",");
            }
            builder.Append(kDirectiveNames[index]);
            first = false;
        }
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool UserToUserHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    scanner.ScanTokenChars();
    mData = StoreText(scanner.Token());
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool UserToUserHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "encoding")) {
        return false;
    }
    mHex = value.IsPrefixNoCaseOf("hex") ? 1 : 0;
    return true;
}

bool UserToUserHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append(mData);
    if (mHex) {
        builder.AppendParam("encoding", "hex", '=');
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool UserToUserHeader::StoreFields()
{
    return StoreStringField(mData, mMessage) && ParameterHeader::StoreFields();
}

bool PrivacyHeader::Parse(Scanner& scanner)
{
    Parameters::Parse(scanner, mMessage, ';', false);
    return true;
}

bool PrivacyHeader::MapParam(const HashKey& key, TextRef)
{
    const std::uint32_t value = PrivacyValue(key.mText);
    mPrivacy |= value;
    return value != 32;  // other values stay as generic parameters
}

bool PrivacyHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (mPrivacy == 0) {
        builder.Append("none");
    }
    bool first = true;
    const auto item = [&builder, &first](TextRef name) {
        if (!first) {
            builder.Append(";");
        }
        builder.Append(name);
        first = false;
    };
    for (std::uint32_t bit = 1; bit <= 16; bit <<= 1) {
        if (mPrivacy & bit) {
            item(PrivacyName(bit));
        }
    }
    for (int i = 0; (mPrivacy & 32) && i < ParamCount(); ++i) {
        item(Param(i).mName);
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool PChargingVectorHeader::Parse(Scanner& scanner)
{
    return Parameters::Parse(scanner, mMessage, ';', false) && !mIcidValue.IsEmpty();
}

bool PChargingVectorHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "icid-value")) {
        mIcidValue = StoreText(value);
    } else if (NameStartsWith(key, "icid-generated-at")) {
        mIcidGeneratedAt = StoreText(value);
    } else if (NameStartsWith(key, "orig-ioi")) {
        mOrigIoi = StoreText(value);
    } else if (NameStartsWith(key, "term-ioi")) {
        mTermIoi = StoreText(value);
    } else {
        return false;
    }
    return true;
}

bool PChargingVectorHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (!mIcidValue.IsNull()) {
        builder.Append("icid-value=");
        builder.AppendQuoted(mIcidValue);
    }
    AppendTextParam(builder, "icid-generated-at", mIcidGeneratedAt);
    AppendTextParam(builder, "orig-ioi", mOrigIoi);
    AppendTextParam(builder, "term-ioi", mTermIoi);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool PChargingVectorHeader::StoreFields()
{
    return StoreStringFields({&mIcidValue, &mIcidGeneratedAt, &mOrigIoi, &mTermIoi}, mMessage) &&
           ParameterHeader::StoreFields();
}

}  // namespace com::norvane::sip
