#include "sipmsg/ReasonInfo.h"

#include "sipmsg/Builder.h"
#include "sipmsg/CharClass.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/NetAddress.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipBase.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kReasonParamNames[] = {"cause", "text", "norvane-kx-reason", "norvane-ua-target"};
constexpr auto kReasonParamKeys = MakeHashKeys(kReasonParamNames);

}  // namespace

bool ReasonInfo::Parse(Scanner& scanner, RStoreBase* store)
{
    scanner.ScanHashToken(kParamChar);
    mProtocol = kReasonProtocols.FindNoCase(scanner.mHashBuffer);
    mCause = -1;
    mDiversionCode = 0;
    mKxReason = 0;
    mText = TextRef();
    if (!scanner.ScanSeparator(';')) {
        return false;
    }
    bool another = false;
    ReasonInfo first;
    for (;;) {
        if (scanner.AtEnd() || scanner.AtLineEnd()) {
            break;
        }
        if (!scanner.ScanParam(0, false)) {
            return false;
        }
        if (!MapParam(scanner.Key(), scanner.Token(), store)) {
            SipLibraryLogText(0, "ReasonInfo Parse::", "Unknown parameter");
        }
        if (scanner.ScanSeparator(',')) {
            // Another reason of the same value: read it, keep the first.
            if (!another) {
                first = *this;
                another = true;
            }
            scanner.ScanHashToken(kParamChar);
        }
        if (!scanner.ScanSeparator(';')) {
            break;
        }
    }
    if (another) {
        mCause = first.mCause;
        mDiversionCode = first.mDiversionCode;
        mKxReason = first.mKxReason;
        mText = first.mText;
    }
    return true;
}

bool ReasonInfo::MapParam(const HashKey& key, TextRef value, RStoreBase* store)
{
    switch (FindHashKey(key, kReasonParamKeys)) {
    case 0:  // cause
        if (value.length > 0 && IsDigit(value.data[0])) {
            mCause = TextToInt(value);
        } else {
            mDiversionCode = kDiversionCodes.Find(value);
        }
        return true;
    case 1:  // text
        if (!store) {
            SipLibraryLogText(0, "ReasonInfo::MapParam", "invoked with NULL aStore");
            throw SipException("ReasonInfo::MapParam invoked with NULL aStore");
        }
        {
            const char* copy = store->CopyString(value.data, value.length);
            mText = copy ? TextRef(copy, value.length) : TextRef();
        }
        return true;
    case 2:  // norvane-kx-reason
        mKxReason = kDiversionReasons.Find(value);
        return true;
    case 3:  // norvane-ua-target
        mUaTarget = 1;
        return true;
    default:
        return false;
    }
}

void ReasonInfo::Write(Builder& builder) const
{
    builder.Append(kReasonProtocols.Name(mProtocol));
    builder.Append(";cause=");
    if (mProtocol == kReasonRedirection) {
        builder.AppendQuoted(kDiversionCodes.Name(mDiversionCode));
    } else {
        builder.AppendInt(mCause);
    }
    if (!mText.IsNull() && !mText.IsEmpty()) {
        builder.Append(";text=");
        builder.AppendQuoted(mText);
    }
    if (mKxReason != 0) {
        builder.Append(";norvane-kx-reason=");
        builder.AppendQuoted(kDiversionReasons.Name(mKxReason));
    }
}

bool ReasonInfo::CopyTo(RStoreBase* store)
{
    return StoreStringField(mText, store);
}

}  // namespace com::norvane::sip
