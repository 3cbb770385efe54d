#include "sipmsg/AuthenticationHeaders.h"

#include "sipmsg/Builder.h"
#include "sipmsg/Message.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

enum AuthParam {
    kDomain, kRealm, kOpaque, kAlgorithm, kQop, kStale, kSignature, kResponse, kSignedBy, kNc, kUri, kUsername,
    kCnonce, kNonce, kIk, kCk, kIntegrityProtected,
};
constexpr const char* kAuthParamNames[] = {
    "domain", "realm", "opaque", "algorithm", "qop", "stale", "signature", "response", "signed_by", "nc", "uri",
    "username", "cnonce", "nonce", "ik", "ck", "integrity_protected",
};
constexpr auto kAuthParamKeys = MakeHashKeys(kAuthParamNames);

enum InfoParam { kInfoQop, kInfoNc, kInfoCnonce, kInfoRspauth };
constexpr const char* kInfoParamNames[] = {"qop", "nc", "cnonce", "rspauth"};
constexpr auto kInfoParamKeys = MakeHashKeys(kInfoParamNames);

// One credential parameter when it is set: "," before all but the first.
void AppendAuth(Builder& builder, bool& notFirst, const char* name, TextRef value, bool quote)
{
    notFirst = builder.AppendAuthParam(name, value, notFirst, quote, false);
}

// nc as eight lower-case hexadecimal digits, when it is at least 1.
void AppendNc(Builder& builder, bool notFirst, std::uint32_t nc)
{
    if (nc >= 1) {
        static const char kDigits[] = "0123456789abcdef";
        char text[8];
        for (int i = 7; i >= 0; --i, nc >>= 4) {
            text[i] = kDigits[nc & 0xF];
        }
        builder.Append(notFirst ? ",nc=" : "nc=");
        builder.Append(text, sizeof(text));
    }
}

bool StartsWithDigest(const Scanner& scanner)
{
    static const char kDigest[] = "digest";
    for (int i = 0; i < 6; ++i) {
        if (ToLowerAscii(scanner.Peek(i)) != kDigest[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

AuthenticationHeader::AuthenticationHeader(_Message* message, std::uint32_t type)
    : Header(message, type), Parameters(2), mUri(message, 2)
{
}

bool AuthenticationHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    if (StartsWithDigest(scanner)) {
        scanner.Advance(6);
        mDigest = 1;
    } else {
        scanner.ScanTokenChars();
        mScheme = StoreText(scanner.Token());
    }
    Parameters::Parse(scanner, mMessage, ',', false);
    return true;
}

bool AuthenticationHeader::MapParam(const HashKey& key, TextRef value)
{
    TextRef* text = nullptr;
    switch (FindHashKey(key, kAuthParamKeys)) {
    case kStale:
        mStale = value.Equals("true") ? 1 : 0;
        return true;
    case kNc:
        mNc = TextToHex(value);
        return true;
    case kUri:
        mHasUri = mUri.ParseText(value) ? 1 : 0;
        return true;
    case kDomain: text = &mDomain; break;
    case kRealm: text = &mRealm; break;
    case kOpaque: text = &mOpaque; break;
    case kAlgorithm: text = &mAlgorithm; break;
    case kQop: text = &mQop; break;
    case kSignature: text = &mSignature; break;
    case kResponse: text = &mResponse; break;
    case kSignedBy: text = &mSignedBy; break;
    case kUsername: text = &mUsername; break;
    case kCnonce: text = &mCnonce; break;
    case kNonce: text = &mNonce; break;
    case kIk: text = &mIk; break;
    case kCk: text = &mCk; break;
    case kIntegrityProtected: text = &mIntegrityProtected; break;
    default:
        return false;
    }
    *text = StoreText(value);
    return true;
}

bool AuthenticationHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (mDigest) {
        builder.Append("Digest ");
    } else {
        builder.Append(mScheme);
        builder.Append(" ");
    }
    bool notFirst = false;
    AppendAuth(builder, notFirst, "realm", mRealm, true);
    AppendAuth(builder, notFirst, "domain", mDomain, true);
    AppendAuth(builder, notFirst, "nonce", mNonce, true);
    if (mHasUri) {
        builder.Append(",uri=\"");
        mUri.Write(builder);
        builder.Append("\"");
        notFirst = true;
    }
    AppendAuth(builder, notFirst, "algorithm", mAlgorithm, false);
    AppendAuth(builder, notFirst, "opaque", mOpaque, true);
    AppendAuth(builder, notFirst, "qop", mQop, false);
    AppendAuth(builder, notFirst, "signature", mSignature, true);
    AppendAuth(builder, notFirst, "response", mResponse, true);
    AppendAuth(builder, notFirst, "signed-by", mSignedBy, true);
    AppendAuth(builder, notFirst, "username", mUsername, true);
    AppendAuth(builder, notFirst, "cnonce", mCnonce, true);
    AppendAuth(builder, notFirst, "ik", mIk, true);
    AppendAuth(builder, notFirst, "ck", mCk, true);
    AppendAuth(builder, notFirst, "integrity-protected", mIntegrityProtected, true);
    AppendNc(builder, notFirst, mNc);
    notFirst = notFirst || mNc >= 1;
    if (mStale) {
        AppendAuth(builder, notFirst, "stale", "true", true);
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool AuthenticationHeader::StoreFields()
{
    if (mHasUri && !mUri.MoveToStore(mMessage)) {
        return false;
    }
    mUri.mStore = mMessage;
    for (TextRef* text : {&mCnonce, &mOpaque, &mQop, &mRealm, &mScheme, &mResponse, &mUsername, &mAlgorithm, &mDomain,
                          &mIk, &mCk, &mIntegrityProtected, &mSignature, &mSignedBy, &mNonce}) {
        if (!StoreStringField(*text, mMessage)) {
            return false;
        }
    }
    return Parameters::CopyTo(mMessage);
}

bool AuthenticationInfoHeader::Parse(Scanner& scanner)
{
    return Parameters::Parse(scanner, mMessage, ',', false);
}

bool AuthenticationInfoHeader::MapParam(const HashKey& key, TextRef value)
{
    switch (FindHashKey(key, kInfoParamKeys)) {
    case kInfoQop:
        mQop = StoreText(value);
        return true;
    case kInfoNc:
        mNc = TextToHex(value);
        return true;
    case kInfoCnonce:
        mCnonce = StoreText(value);
        return true;
    case kInfoRspauth:
        mRspauth = StoreText(value);
        return true;
    default:
        return false;
    }
}

bool AuthenticationInfoHeader::Write(Builder& builder) const
{
    WriteName(builder);
    bool notFirst = false;
    AppendAuth(builder, notFirst, "qop", mQop, true);
    AppendAuth(builder, notFirst, "rspauth", mRspauth, true);
    AppendAuth(builder, notFirst, "cnonce", mCnonce, true);
    AppendNc(builder, notFirst, mNc);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool AuthenticationInfoHeader::StoreFields()
{
    return StoreStringField(mCnonce, mMessage) && StoreStringField(mQop, mMessage) &&
           StoreStringField(mRspauth, mMessage) && Parameters::CopyTo(mMessage);
}

}  // namespace com::norvane::sip
