#include "sipmsg/Address.h"

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {

bool ParseAngleURI(Scanner& scanner, URI& uri)
{
    scanner.SkipLWS();
    if (scanner.AtEnd() || scanner.mCurrent != '<') {
        return false;
    }
    scanner.Advance(1);
    if (!uri.Parse(scanner)) {
        return false;
    }
    scanner.SkipLWS();
    if (scanner.AtEnd() || scanner.mCurrent != '>') {
        SipLibraryLogText(0, "ParseAngleURI", "Expected closing '>' on this Address.");
        return false;
    }
    scanner.Advance(1);
    return true;
}

bool Address::ParseDisplayName(Scanner& scanner)
{
    scanner.SkipLWS();
    if (!scanner.AtEnd() && scanner.mCurrent == '"') {
        scanner.ScanQuoted();
        mDisplayName = scanner.Token();
    } else if (mStore) {
        const char* tokens = scanner.ScanTokenList(mStore);
        mDisplayName = tokens ? scanner.Token() : TextRef();
    } else {
        // Nowhere to join the tokens: keep them as written.
        TextRef tokens;
        scanner.ScanTokenOrQuoted(tokens);
        mDisplayName = tokens;
    }
    return !mDisplayName.IsEmpty();
}

bool Address::ParseNameAddr(Scanner& scanner)
{
    ParseDisplayName(scanner);
    return ParseAngleURI(scanner, *this);
}

bool Address::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    if (!scanner.AtEnd() && (scanner.mCurrent == '<' || scanner.mCurrent == '"')) {
        if (!ParseNameAddr(scanner)) {
            SipLibraryLogText(0, "Address::Parse", "Expected an address");
            return false;
        }
        return true;
    }
    const std::int32_t start = scanner.mPos;
    if (scanner.ScanSchemeName() > 0) {
        const std::uint32_t scheme = kUriSchemes.Find(scanner.Token());
        if (scheme != kSchemeUnknown && !scanner.AtEnd() && scanner.mCurrent == ':') {
            scanner.Advance(1);
            return ParseBody(scanner, scheme);
        }
        scanner.SetPosition(start);
        if (!ParseNameAddr(scanner)) {
            SipLibraryLogText(0, "Address::Parse", "Expected a display name tokens");
            return false;
        }
        return true;
    }
    ParseDisplayName(scanner);
    scanner.SkipLWS();
    if (!scanner.AtEnd() && scanner.mCurrent == '<' && !ParseAngleURI(scanner, *this)) {
        SipLibraryLogText(0, "Address::Parse", "Expected an address");
        return false;
    }
    return true;
}

void Address::Write(Builder& builder) const
{
    if (!mDisplayName.IsEmpty()) {
        builder.AppendQuoted(mDisplayName);
        builder.Append(" ", 1);
    }
    builder.Append("<", 1);
    URI::Write(builder);
    builder.Append(">", 1);
}

bool Address::Copy(const Address& source)
{
    const TextRef name = source.mDisplayName;
    if (!URI::Copy(source)) {
        return false;
    }
    mDisplayName = name;
    return StoreStringField(mDisplayName, mStore);
}

}  // namespace com::norvane::sip
