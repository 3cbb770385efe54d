#include "sipmsg/URI.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <new>
#include <string_view>

#include "sipmsg/Builder.h"
#include "sipmsg/CharClass.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

enum UriParam { kTransportParam, kMethodParam, kTtlParam, kLrParam, kUserParam, kMaddrParam, kPasswordParam,
                kUuiParam, kEcma355Param, kOuriParam };
constexpr const char* kUriParamNames[] = {"transport", "method", "ttl",      "lr",  "user",
                                          "maddr",     "password", "uui", kEcma355FeatureTag, "+nv-ouri"};
constexpr auto kUriParamKeys = MakeHashKeys(kUriParamNames);

}  // namespace

bool URI::Parse(Scanner& scanner)
{
    return ParseBody(scanner, scanner.ScanScheme());
}

bool URI::ParseText(TextRef text)
{
    Scanner scanner(text.data, static_cast<std::int32_t>(text.length));
    return Parse(scanner);
}

bool URI::ParseBody(Scanner& scanner, std::uint32_t scheme)
{
    mScheme = scheme;
    switch (scheme) {
    case kSchemeUnknown:
    case kSchemeCid:
    case kSchemeMid:
        ParseUserInfo(scanner);
        if (!NetAddress::Parse(scanner, kSipMode)) {
            SipLibraryLogText(0, "URI::ParseBody", "Expected NetAddress");
        }
        ParseURIParameter(scanner);
        return true;
    case kSchemeSip:
    case kSchemeSips:
        ParseUserInfo(scanner);
        if (!NetAddress::Parse(scanner, kSipMode)) {
            SipLibraryLogText(0, "URI::ParseBody", "Expected NetAddress");
            return false;
        }
        ParseURIParameter(scanner);
        scanner.SkipLWS();
        if (!scanner.AtEnd() && scanner.mCurrent == '?') {
            scanner.Advance(1);
            ParseHeaders(scanner);
        }
        return true;
    case kSchemeTel:
        scanner.ScanTokenChars();
        mUser = allocateString(scanner.Token());
        mUserParam = kUserParamPhone;
        ParseURIParameter(scanner);
        return true;
    case kSchemeHttp:
    case kSchemeHttps:
    case kSchemeWs:
    case kSchemeWss: {
        // Everything up to the closing ">" on this line, kept as it is.
        Scanner probe(scanner);
        while (!probe.AtEnd() && !probe.AtLineEnd() && probe.mCurrent != '>') {
            probe.Advance(1);
        }
        if (probe.mCurrent == '>') {
            mHost = allocateString(TextRef(scanner.mBuffer + scanner.mPos, static_cast<std::uint32_t>(probe.mPos - scanner.mPos)));
            scanner.SetPosition(probe.mPos);
        }
        scanner.SkipLWS();
        ParseURIParameter(scanner);
        return true;
    }
    case kSchemeUrn:
        ParseUrn(scanner);
        return true;
    default:
        return false;
    }
}

bool URI::ParseHeaders(Scanner& scanner)
{
    const std::int32_t start = scanner.mPos;
    int count = 0;
    while (scanner.ScanRun(kUriHeaderChar) > 0) {
        ++count;
        if (!scanner.AtEnd() && scanner.mCurrent == '=') {
            scanner.Advance(1);
            while (scanner.ScanRun(kUriHeaderChar) > 0 || (!scanner.AtEnd() && scanner.mCurrent == '%')) {
                if (!scanner.AtEnd() && scanner.mCurrent == '%') {
                    scanner.Advance(3);
                }
            }
        }
        if (scanner.AtEnd() || scanner.mCurrent != '&') {
            break;
        }
        scanner.Advance(1);
    }
    if (count > 0) {
        mHeaderCount = static_cast<std::int8_t>(std::min(count, 127));
        mHeaders = allocateString(TextRef(scanner.mBuffer + start, static_cast<std::uint32_t>(scanner.mPos - start)));
    }
    return count > 0;
}

void URI::ParseUrn(Scanner& scanner)
{
    const std::int32_t start = scanner.mPos;
    const std::int32_t savedLimit = scanner.mLimit;
    std::int32_t end = start;
    while (end < scanner.mLength && scanner.mBuffer[end] != '>' && scanner.mBuffer[end] != '\r' && scanner.mBuffer[end] != '\n') {
        ++end;
    }
    scanner.mLimit = end;
    if (scanner.ScanUntil(':') && scanner.Token().IsPrefixNoCaseOf("feature")) {
        // feature:<feature>;target=<target>[?<name>=<value>]
        if (scanner.ScanUntil(';')) {
            mUrnFeature = allocateString(scanner.Token());
            if (scanner.ScanUntil('=') && scanner.Token().IsPrefixNoCaseOf("target")) {
                const bool query = scanner.ScanUntil('?');
                mUrnTarget = allocateString(scanner.Token());
                if (query && scanner.ScanUntil('=')) {
                    scanner.ScanUntil('>');
                    mUrnValue = allocateString(scanner.Token());
                }
            }
        }
        scanner.SetPosition(end);
    } else {
        scanner.SetPosition(start);
        const bool parameters = scanner.ScanUntil(';');
        mUrnText = allocateString(scanner.Token());
        if (parameters) {
            scanner.Advance(-1);
            ParseURIParameter(scanner);
        }
    }
    scanner.mLimit = savedLimit;
}

bool URI::ParseURIParameter(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.AtEnd() || scanner.mCurrent != ';') {
        return true;
    }
    scanner.Advance(1);
    scanner.SkipLWS();
    do {
        if (scanner.AtEnd() || scanner.AtLineEnd() || !scanner.ScanParam(0, false)) {
            break;
        }
        const HashKey key = scanner.Key();
        const TextRef value = scanner.Token();
        if (URI::MapParam(key, value) || MapParam(key, value)) {
            continue;
        }
        if (!AddCopy(mStore, TextRef(key.mText, static_cast<std::uint32_t>(scanner.mHashLength)), value)) {
            SipLibraryLogText(0, "URI::ParseURIParameter",
                              "Out of parameter space on URI Parameters, increase parameter max count");
        }
    } while (scanner.ScanSeparator(';'));
    return true;
}

bool URI::MapParam(const HashKey& key, TextRef value)
{
    switch (FindHashKey(key, kUriParamKeys)) {
    case kTransportParam:
        mTransport = kTransports.FindPrefixNoCase(value);
        return true;
    case kMethodParam:
        mMethod = value;
        return true;
    case kTtlParam:
        mTtl = static_cast<std::int16_t>(TextToUInt(value));
        return true;
    case kLrParam:
        mLr = 1;
        return true;
    case kUserParam:
        mUserParam = kUserParams.Find(value);
        if (mUserParam == kUserParamOther) {
            mUserParamText = value;
        }
        return true;
    case kMaddrParam:
        mMaddr = value;
        return true;
    case kPasswordParam:
        mPassword = value;
        return true;
    case kUuiParam:
        mUui = value;
        return true;
    case kEcma355Param:
        mEcma355 = 1;
        return true;
    case kOuriParam:
        mOuri = value;
        return true;
    default:
        return false;
    }
}

bool URI::ParseUserInfo(Scanner& scanner)
{
    TextRef user;
    TextRef password;
    if (!scanner.ScanUserInfo(user, password)) {
        return false;
    }
    mUser = allocateString(user);
    if (!password.IsEmpty()) {
        mPassword = allocateString(password);
    }
    return true;
}

void URI::Write(Builder& builder) const
{
    builder.Append(kUriSchemes.Name(mScheme));
    builder.Append(":", 1);
    switch (mScheme) {
    case kSchemeSip:
    case kSchemeSips:
        builder.Append(mUser);
        if (!mPassword.IsEmpty()) {
            builder.Append(":", 1);
            builder.Append(mPassword);
            builder.Append("@", 1);
        } else if (!mUser.IsEmpty()) {
            builder.Append("@", 1);
        }
        NetAddress::Write(builder);
        if (mTransport != kTransportNone) {
            builder.AppendParam("transport", kTransports.Name(mTransport), '=');
        }
        if (mLr >= 1) {
            builder.AppendParam("lr", TextRef(), '=');
        }
        if (!mMethod.IsEmpty()) {
            builder.AppendParam("method", mMethod, '=');
        }
        if (mTtl >= 1) {
            builder.AppendIntParam("ttl", mTtl);
        }
        if (mUserParam == kUserParamPhone) {
            builder.AppendParam("user", "phone", '=');
        } else if (mUserParam == kUserParamOther && !mUserParamText.IsEmpty()) {
            builder.AppendParam("user", mUserParamText, '=');
        }
        if (!mMaddr.IsEmpty()) {
            builder.AppendParam("maddr", mMaddr, '=');
        }
        if (!mUui.IsEmpty()) {
            builder.AppendParam("uui", mUui, '=');
        }
        if (mEcma355) {
            builder.AppendParam(kEcma355FeatureTag, TextRef(), '=');
        }
        if (!mOuri.IsEmpty()) {
            builder.AppendParam("+nv-ouri", mOuri, '=');
        }
        break;
    case kSchemeTel:
        builder.Append(mUser);
        break;
    case kSchemeUrn:
        builder.Append(mUrnText);
        break;
    default:
        if (!mUser.IsEmpty()) {
            builder.Append(mUser);
            builder.Append("@", 1);
        }
        builder.Append(mHost);
        break;
    }
    Parameters::Write(builder);
    if (mHeaderCount >= 1) {
        builder.Append("?", 1);
        builder.Append(mHeaders);
    }
}

bool URI::Copy(const URI& source)
{
    RStoreBase* store = mStore;
    if (!store) {
        SipLibraryLogText(0, "URI::Copy", "STORE IS NULL");
        return false;
    }
    if (this == &source) {
        return true;
    }
    static_cast<URI&>(*this) = source;
    mStore = store;
    if (store != source.mStore) {
        for (TextRef* text : {&mHost, &mUui, &mMaddr, &mMethod, &mUser, &mUserParamText, &mPassword, &mOuri,
                              &mUrnFeature, &mUrnTarget, &mUrnText, &mUrnValue, &mHeaders}) {
            const bool present = !text->IsNull();
            *text = allocateString(*text);
            if (present && text->IsNull()) {
                return false;
            }
        }
    }
    // Always a list of our own: a shared array would let either URI overwrite the other's entries.
    return Parameters::CopyTo(store);
}

bool URI::MoveToStore(RStoreBase* store)
{
    for (TextRef* text : {&mHost, &mUui, &mMaddr, &mMethod, &mUser, &mUserParamText, &mPassword, &mOuri,
                          &mUrnFeature, &mUrnTarget, &mUrnText, &mUrnValue, &mHeaders}) {
        if (!StoreStringField(*text, store)) {
            return false;
        }
    }
    if (!Parameters::CopyTo(store)) {
        return false;
    }
    mStore = store;
    return true;
}

const char* URI::UnescapeURIString(RStoreBase* store, TextRef text)
{
    char* copy = store && !text.IsNull() ? static_cast<char*>(store->Allocate(text.length + 1, false, false)) : nullptr;
    if (!copy) {
        SipLibraryLogText(0, "URI::UnescapeURIString", "URI failed to get buffer allocation");
        return nullptr;
    }
    std::uint32_t length = 0;
    for (std::uint32_t i = 0; i < text.length; ++i) {
        const int high = i + 2 < text.length ? HexDigitValue(text.data[i + 1]) : -1;
        const int low = i + 2 < text.length ? HexDigitValue(text.data[i + 2]) : -1;
        if (text.data[i] == '%' && high >= 0 && low >= 0) {
            copy[length++] = static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            copy[length++] = text.data[i];
        }
    }
    copy[length] = 0;
    return copy;
}

URI* NewURIEntry(RStoreBase* store, URI*& entries, std::int16_t& count, std::int16_t& capacity)
{
    const bool full = !entries || count >= capacity;
    const int size = entries ? count + capacity : capacity;
    if (full) {
        if (!store || size <= count || size > std::numeric_limits<std::int16_t>::max()) {
            return nullptr;
        }
        auto* grown = static_cast<URI*>(store->Allocate(static_cast<std::uint32_t>(size * sizeof(URI)), true, true));
        if (!grown) {
            return nullptr;
        }
        for (int i = 0; i < count; ++i) {
            new (&grown[i]) URI(entries[i]);
        }
        entries = grown;
        capacity = static_cast<std::int16_t>(size);
    }
    return new (&entries[count++]) URI(store);
}

}  // namespace com::norvane::sip
