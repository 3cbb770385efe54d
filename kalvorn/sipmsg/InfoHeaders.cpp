#include "sipmsg/InfoHeaders.h"

#include <cstring>

#include "sipmsg/Address.h"
#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Message.h"
#include "sipmsg/NetAddress.h"
#include "sipmsg/ReasonInfo.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kHistoryTag = "HistoryInfoHeader::Parse";

bool Fail(const char* tag, const char* text)
{
    SipLibraryLogText(0, tag, text);
    return false;
}

bool At(const Scanner& scanner, char c)
{
    return !scanner.AtEnd() && scanner.mCurrent == c;
}

// Skips to one of the stop characters or the line end.
void SkipUntil(Scanner& scanner, const char* stops)
{
    while (!scanner.AtEnd() && !scanner.AtLineEnd() && !std::strchr(stops, scanner.mCurrent)) {
        scanner.Advance(1);
    }
}

void WriteAngleURI(Builder& builder, const URI& uri)
{
    builder.Append("<");
    uri.Write(builder);
    builder.Append(">");
}

}  // namespace

bool HistoryInfoHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, kHistoryTag, "HistoryInfoHeader::Parse:list failed memory allocation in message."});
}

bool HistoryInfoHeader::CopyUntil(Scanner& scanner, const char* stops, TextRef& text, bool unescape)
{
    const std::int32_t start = scanner.mPos;
    SkipUntil(scanner, stops);
    const TextRef raw(scanner.mBuffer + start, static_cast<std::uint32_t>(scanner.mPos - start));
    if (unescape) {
        const char* decoded = URI::UnescapeURIString(mMessage, raw);
        text = decoded ? TextRef(decoded) : TextRef();
    } else {
        text = StoreText(raw);
    }
    return !text.IsNull() || Fail(kHistoryTag, "Parser failed to get buffer allocation");
}

bool HistoryInfoHeader::ParseValue(Scanner& scanner)
{
    TextRef display;
    if (scanner.ScanTokenOrQuoted(display)) {
        mDisplayName = StoreText(display);
        scanner.SkipLWS();
    }
    if (!At(scanner, '<')) {
        return true;
    }
    scanner.Advance(1);
    TextRef user;
    TextRef password;
    TextRef host;
    bool bracketed = false;
    scanner.ScanHostReference(user, password, host, mScheme, &bracketed);
    mHostKind = bracketed ? kHostIPv6 : 0;
    scanner.SkipLWS();
    if (At(scanner, ';')) {
        scanner.Advance(1);
        if (!CopyUntil(scanner, ">?", mParamsText, false)) {
            return false;
        }
    }
    if (At(scanner, '?')) {
        scanner.Advance(1);
        if (!CopyUntil(scanner, ">", mHeaders, true)) {
            return false;
        }
    }
    if (At(scanner, ':')) {
        scanner.Advance(1);
        mPort = static_cast<std::uint16_t>(scanner.ScanNumber());
        if (At(scanner, ';')) {
            const std::int32_t start = scanner.mPos + 1;
            SkipUntil(scanner, "?>");
            mParamsText = StoreText(TextRef(scanner.mBuffer + start, static_cast<std::uint32_t>(scanner.mPos - start)));
        }
        if (At(scanner, '?')) {
            scanner.Advance(1);
            if (!CopyUntil(scanner, ">", mHeaders, true)) {
                return false;
            }
        }
    }
    if (!At(scanner, '>')) {
        return Fail(kHistoryTag, "HistoryInfoHeader::Parse:Expected closing '>' on this Address.");
    }
    scanner.Advance(1);
    mUser = StoreText(user);
    mHost = StoreText(host);
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool HistoryInfoHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "index")) {
        return false;
    }
    mIndex = StoreText(value);
    return true;
}

bool HistoryInfoHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (!mDisplayName.IsEmpty()) {
        builder.AppendQuoted(mDisplayName);
        builder.Append(" ");
    }
    builder.Append("<");
    if (mScheme != 0) {
        builder.Append(kUriSchemes.Name(mScheme));
        builder.Append(":");
    }
    if (!mUser.IsEmpty()) {
        builder.Append(mUser);
        builder.Append("@");
    }
    if (!mHost.IsEmpty()) {
        const bool brackets = mHostKind == kHostIPv6 && mHost.data[0] != '[';
        if (brackets) {
            builder.AppendBracketed('[', mHost, ']');
        } else {
            builder.Append(mHost);
        }
    }
    if (mPort != 0) {
        builder.Append(":");
        builder.AppendUInt(mPort);
    }
    if (!mParamsText.IsEmpty()) {
        builder.Append(";");
        builder.Append(mParamsText);
    }
    if (mReasons.Count() > 0) {
        const std::uint8_t mode = builder.mUriHeaderMode;
        builder.mUriHeaderMode = 1;
        for (int i = 0; i < mReasons.Count(); ++i) {
            builder.AppendHeaderName("Reason");
            mReasons.ItemAs<ReasonInfo>(i)->Write(builder);
        }
        builder.mUriHeaderMode = mode;
    } else if (!mHeaders.IsEmpty()) {
        builder.Append("?");
        builder.Append(mHeaders);
    }
    builder.Append(">");
    AppendTextParam(builder, "index", mIndex);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool HistoryInfoHeader::StoreFields()
{
    // Reasons are not carried into another store (logged there).
    return mReasons.CopyTo(mMessage) &&
           StoreStringFields({&mDisplayName, &mUser, &mHost, &mParamsText, &mHeaders, &mIndex}, mMessage) &&
           ParameterHeader::StoreFields();
}

bool AlertInfoHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {false, false, "AlertInfoHeader::Parse", "failed to allocate Alert-info header"});
}

bool AlertInfoHeader::ParseValue(Scanner& scanner)
{
    ParseAngleURI(scanner, mUri);
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool AlertInfoHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "norvane-kx-alert-type")) {
        mAlertType = kAlertTypes.Find(value);
    } else if (NameStartsWith(key, "norvane-kx-alert-delay")) {
        mAlertDelay = TextToInt(value);
    } else {
        return false;
    }
    return true;
}

bool AlertInfoHeader::Write(Builder& builder) const
{
    WriteName(builder);
    WriteAngleURI(builder, mUri);
    if (mAlertType != 0) {
        builder.AppendParam("norvane-kx-alert-type", kAlertTypes.Name(mAlertType), '=');
    }
    if (mAlertDelay != 0) {
        builder.AppendIntParam("norvane-kx-alert-delay", mAlertDelay);
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool AlertInfoHeader::StoreFields()
{
    return mUri.MoveToStore(mMessage) && ParameterHeader::StoreFields();
}

bool CallInfoHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "CallInfoHeader::Parse", "CallInfoHeader::Parse:failed to allocate Call-Info header"});
}

bool CallInfoHeader::ParseValue(Scanner& scanner)
{
    if (!ParseAngleURI(scanner, mUri)) {
        return false;
    }
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool CallInfoHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "purpose")) {
        const std::uint32_t purpose = kCallInfoPurposes.FindPrefixNoCase(value);
        if (purpose == 0) {
            return false;  // kept as a generic parameter
        }
        mPurpose = purpose;
    } else if (NameStartsWith(key, "gsid")) {
        mGsid = StoreText(value);
    } else {
        return false;
    }
    return true;
}

bool CallInfoHeader::Write(Builder& builder) const
{
    WriteName(builder);
    WriteAngleURI(builder, mUri);
    if (mPurpose != 0) {
        builder.AppendParam("purpose", kCallInfoPurposes.Name(mPurpose), '=');
    }
    AppendTextParam(builder, "gsid", mGsid);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool CallInfoHeader::StoreFields()
{
    return mUri.MoveToStore(mMessage) && StoreStringField(mGsid, mMessage) && ParameterHeader::StoreFields();
}

bool ErrorInfoHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "ErrorInfoHeader::Parse", "failed to allocate Error-Info header"});
}

bool ErrorInfoHeader::ParseValue(Scanner& scanner)
{
    scanner.SkipLWS();
    const std::int32_t start = scanner.mPos;
    // A URI reader that consumed nothing (a "<" for one) read no URI.
    if (!mUri.Parse(scanner) || scanner.mPos == start) {
        return Fail("ErrorInfoHeader::Parse", "Failed Parsing, Expected URI");
    }
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool ErrorInfoHeader::Write(Builder& builder) const
{
    WriteName(builder);
    mUri.Write(builder);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ErrorInfoHeader::StoreFields()
{
    return mUri.MoveToStore(mMessage) && ParameterHeader::StoreFields();
}

bool GeolocationHeader::Parse(Scanner& scanner)
{
    return ParseAngleURI(scanner, mUri);
}

bool GeolocationHeader::Write(Builder& builder) const
{
    WriteName(builder);
    WriteAngleURI(builder, mUri);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool GeolocationHeader::StoreFields()
{
    return mUri.MoveToStore(mMessage);
}

bool GeolocationErrorHeader::Parse(Scanner& scanner)
{
    mCode = scanner.ScanNumber();
    if (!scanner.ScanSeparator(';')) {
        return true;
    }
    if (!scanner.ScanParam(0, false)) {
        return false;
    }
    mCodeText = StoreText(scanner.Token());
    return true;
}

bool GeolocationErrorHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendUInt(mCode);
    if (!mCodeText.IsEmpty()) {
        builder.Append(";code=");
        builder.AppendQuoted(mCodeText);
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool GeolocationErrorHeader::StoreFields()
{
    return StoreStringField(mCodeText, mMessage);
}

}  // namespace com::norvane::sip
