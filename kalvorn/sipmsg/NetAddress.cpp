#include "sipmsg/NetAddress.h"

#include "sipmsg/Builder.h"
#include "sipmsg/CharClass.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {

TextRef NetAddress::allocateString(TextRef text)
{
    if (text.IsNull()) {
        return text;
    }
    if (mStore) {
        const char* copy = mStore->CopyString(text.data, text.length);
        return copy ? TextRef(copy, text.length) : TextRef();
    }
    // Without a store the text is kept where it is; its length bounds every use.
    return text;
}

const char* NetAddress::SetHostText(const char* text)
{
    return allocateString(TextRef(text)).data;
}

bool NetAddress::ParseHost(Scanner& scanner, int mode)
{
    scanner.SkipLWS();
    mHostType = kHostNone;
    const std::int32_t start = scanner.mPos;
    if (mode == kSipMode && !scanner.AtEnd() && scanner.mCurrent == '[') {
        scanner.Advance(1);
        mHostType = kHostIPv6;
        const std::int32_t hostStart = scanner.mPos;
        const bool closed = scanner.SkipToChar(']');
        const std::int32_t hostEnd = closed ? scanner.mPos - 1 : scanner.mPos;
        mHost = TextRef(scanner.mBuffer + hostStart, static_cast<std::uint32_t>(hostEnd - hostStart));
        if (!closed) {
            SipLibraryLogText(0, "NetAddress::ParseHost", "Closing ']' on Host IPv6 reference address");
        }
        return true;
    }
    if (mode == kSdpMode) {
        bool colon = false;
        while (!scanner.AtEnd() && !scanner.AtLineEnd()) {
            colon = colon || scanner.mCurrent == ':';
            scanner.Advance(1);
        }
        if (colon) {
            mHostType = kHostIPv6;
            mHost = TextRef(scanner.mBuffer + start, static_cast<std::uint32_t>(scanner.mPos - start));
            return true;
        }
        scanner.SetPosition(start);
    }
    if (!scanner.AtEnd() && scanner.mCurrent == '-') {
        return false;
    }
    scanner.ScanRun(kHostChar);
    mHost = scanner.Token();
    bool named = false;
    for (const char c : mHost.View()) {
        named = named || (!IsDigit(c) && c != '.');
    }
    if (mHost.IsEmpty()) {
        return false;
    }
    mHostType = named ? kHostName : kHostIPv4;
    return true;
}

bool NetAddress::Parse(Scanner& scanner, int mode)
{
    if (!ParseHost(scanner, mode)) {
        return false;
    }
    mHost = allocateString(mHost);
    if (!scanner.AtEnd() && scanner.mCurrent == ':') {
        scanner.Advance(1);
        const std::uint32_t port = scanner.ScanNumber();
        if (port > 0xFFFF) {
            SipLibraryLog(0, "NetAddress::Parse", "Port out of range %u", port);
            return false;
        }
        mPort = static_cast<std::uint16_t>(port);
    }
    return true;
}

void NetAddress::Write(Builder& builder) const
{
    const bool brackets = mHostType == kHostIPv6 && !(mHost.length > 0 && mHost.data[0] == '[');
    if (brackets) {
        builder.AppendBracketed('[', mHost, ']');
    } else {
        builder.Append(mHost);
    }
    if (mPort != 0) {
        builder.Append(":", 1);
        builder.AppendUInt(mPort);
    }
}

bool StoreStringField(TextRef& field, RStoreBase* store)
{
    if (field.IsNull()) {
        return true;
    }
    const char* copy = store ? store->StoreString(field) : nullptr;
    if (!copy) {
        return false;
    }
    field.data = copy;
    return true;
}

bool StoreStringFields(std::initializer_list<TextRef*> fields, RStoreBase* store)
{
    for (TextRef* field : fields) {
        if (!StoreStringField(*field, store)) {
            return false;
        }
    }
    return true;
}

}  // namespace com::norvane::sip
