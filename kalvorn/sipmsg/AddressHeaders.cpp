#include "sipmsg/AddressHeaders.h"

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Message.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

bool Fail(const char* tag, const char* text)
{
    if (text) {
        SipLibraryLogText(0, tag, text);
    }
    return false;
}


}  // namespace

AddressHeader::AddressHeader(_Message* message, std::uint32_t type, std::int16_t headerParamRoom)
    : Header(message, type), Address(message, 2), mHeaderParams(headerParamRoom)
{
}

bool AddressHeader::Write(Builder& builder) const
{
    WriteName(builder);
    Address::Write(builder);
    WriteFields(builder);
    if (WritesHeaderParams()) {
        mHeaderParams.Write(builder);
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool AddressHeader::StoreAddress()
{
    return URI::MoveToStore(mMessage) && StoreStringField(mDisplayName, mMessage) && mHeaderParams.CopyTo(mMessage);
}

bool AddressHeader::CopyAddress(const AddressHeader& source)
{
    static_cast<Address&>(*this) = static_cast<const Address&>(source);
    mHeaderParams = source.mHeaderParams;
    return StoreAddress();
}

bool AddressHeader::StoreFields()
{
    return StoreAddress();
}

bool AddressHeader::ParseAddress(Scanner& scanner, const char* tag, const char* failure)
{
    return Address::Parse(scanner) || Fail(tag, failure);
}

bool AddressHeader::ParseParams(Scanner& scanner, char separator)
{
    scanner.SkipLWS();
    if (!scanner.AtEnd() && scanner.mCurrent == separator) {
        scanner.Advance(1);
    }
    scanner.SkipLWS();
    for (;;) {
        if (scanner.AtEnd() || scanner.AtLineEnd() || !scanner.ScanParam(0, false)) {
            return true;
        }
        const TextRef value = scanner.Token();
        if (!MapParam(scanner.Key(), value) &&
            !mHeaderParams.AddCopy(mMessage, TextRef(scanner.mHashBuffer, static_cast<std::uint32_t>(scanner.mHashLength)),
                                   value)) {
            return Fail("AddressHeader::ParseParams",
                        "AddressHeader::ParseParams: Out of parameter space, increase parameter max count");
        }
        if (!scanner.ScanSeparator(separator)) {
            return true;
        }
    }
}

bool TagAddressHeader::Parse(Scanner& scanner)
{
    const bool from = mType == kHeaderFrom;
    if (!ParseAddress(scanner, from ? "FromHeader::Parse" : "ToHeader::Parse",
                      from ? "FromHeader::Parse:Expected a address to start 'From' header"
                           : "ToHeader::Parse:Expected a address to start 'To' header")) {
        return false;
    }
    ParseParams(scanner, ';');
    return true;
}

bool TagAddressHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "tag")) {
        return false;
    }
    mTag = StoreText(value);
    return true;
}

void TagAddressHeader::WriteFields(Builder& builder) const
{
    if (!mTag.IsNull()) {
        builder.AppendParam("tag", mTag, '=');
    }
}

bool TagAddressHeader::StoreFields()
{
    return StoreAddress() && StoreStringField(mTag, mMessage);
}

bool RouteHeader::Parse(Scanner& scanner)
{
    const bool route = mType == kHeaderRoute;
    return ParseList(scanner, {false, true, route ? "RouteHeader::Parse" : "RecordRouteHeader::Parse",
                               route ? "RouteHeader::Parse:failed memory allocation in message."
                                     : "RecordRouteHeader::Parse:list failed memory allocation in message."});
}

bool RouteHeader::ParseValue(Scanner& scanner)
{
    ParseNameAddr(scanner);
    ParseParams(scanner, ';');
    return true;
}

bool TargetAddressHeader::Parse(Scanner& scanner)
{
    const bool referTo = mType == kHeaderReferTo;
    return ParseAddress(scanner, referTo ? "ReferToHeader::Parse" : "ReplyToHeader::Parse",
                        referTo ? "ReferToHeader::Parse:Expected a address" : nullptr) &&
           ParseParams(scanner, ';');
}

bool ReferredByHeader::Parse(Scanner& scanner)
{
    if (!ParseAddress(scanner, "ReferredByHeader::Parse", "Failed-Expected a Name or Address spec")) {
        return false;
    }
    ParseParams(scanner, ';');
    return true;
}

bool ReferredByHeader::MapParam(const HashKey& key, TextRef value)
{
    if (!NameStartsWith(key, "cid")) {
        return false;
    }
    mCid = StoreText(value);
    return true;
}

void ReferredByHeader::WriteFields(Builder& builder) const
{
    if (!mCid.IsEmpty()) {
        builder.AppendQuotedParam("cid", mCid);
    }
}

bool ReferredByHeader::StoreFields()
{
    return StoreAddress() && StoreStringField(mCid, mMessage);
}

bool IdentityHeader::Parse(Scanner& scanner)
{
    const bool asserted = mType == kHeaderPAssertedIdentity;
    return ParseList(scanner, {false, true, asserted ? "PAssertedIdentityHeader::Parse" : "PPreferredIdentityHeader::Parse",
                               asserted ? "PAssertedIdentityHeader::Parse:list failed memory allocation in message."
                                        : "PPreferredIdentityHeader::Parse:list failed memory allocation in message."});
}

bool IdentityHeader::ParseValue(Scanner& scanner)
{
    Address::Parse(scanner);
    return true;
}

bool PCalledPartyIDHeader::Parse(Scanner& scanner)
{
    if (!ParseAddress(scanner, "PCalledPartyIDHeader::Parse",
                      "PCalledPartyIDHeader::Parse:Expected a name-address in 'P-Called-Party-ID' header")) {
        return false;
    }
    ParseParams(scanner, ';');
    return true;
}

bool DiversionHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {true, true, "DiversionHeader::Parse",
                               "DiversionHeader::Parse:list failed memory allocation in message."});
}

bool DiversionHeader::ParseValue(Scanner& scanner)
{
    if (!ParseAddress(scanner, "DiversionHeader::Parse",
                      "DiversionHeader::Parse:Expected a name-address in 'Diversion' header")) {
        return false;
    }
    ParseParams(scanner, ';');
    return true;
}

bool DiversionHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "reason")) {
        mReason = StoreText(value);
    } else if (NameStartsWith(key, "privacy")) {
        mPrivacy = StoreText(value);
    } else if (NameStartsWith(key, "screen")) {
        mScreen = StoreText(value);
    } else if (NameStartsWith(key, "count")) {
        mCounter = TextToUInt(value);
    } else if (NameStartsWith(key, "limit")) {
        mLimit = TextToUInt(value);
    } else {
        return false;
    }
    return true;
}

void DiversionHeader::WriteFields(Builder& builder) const
{
    AppendTextParam(builder, "reason", mReason);
    if (mCounter != 0) {
        builder.AppendParamName("counter");
        builder.AppendUInt(mCounter);
    }
    if (mLimit != 0) {
        builder.AppendParamName("limit");
        builder.AppendUInt(mLimit);
    }
    AppendTextParam(builder, "privacy", mPrivacy);
    AppendTextParam(builder, "screen", mScreen);
}

bool DiversionHeader::StoreFields()
{
    return StoreAddress() && StoreStringFields({&mReason, &mPrivacy, &mScreen}, mMessage);
}

namespace {

enum ContactParam {
    kParamQ, kParamExpires, kParamIsFocus, kParamRedirectingProxy, kParamKeepMpro, kParamAdjunct, kParamUriUser, kParamUriDomain, kParamLine, kParamGmtOffset, kParamJsVer,
    kParamModel, kParamSn, kParamFirmware, kParamInstance, kParamRegId, kParamMobility, kParamAltNet, kParamAltAor, kParamIpTolerance, kParamSig, kParamMedia, kParamAnat, kParamAaap,
    kParamEndptRestrict, kParamStirShaken, kParamMaxSimReg,
};
constexpr const char* kContactParamNames[] = {
    "q", "expires", "isfocus", "redirectingproxy", "+norvane-kx-keep-mpro", "adjunct-origination", "uri-user",
    "uri-domain", "+norvane-kx-line", "+norvane.gmtoffset", "+norvane.js-ver", "+norvane.model", "+norvane.sn",
    "+norvane.firmware", "+sip.instance", "reg-id", "mobility", "+nv-altnet", "+nv-altaor", "+nv.sip.iptolerance",
    "+nv.sip.sig", "+nv.sip.media", "+nv.sdp.anat", "aaap", "endpt-restrict", "+nv.stir-shaken", "+nv.sip.max-sim-reg",
};
constexpr auto kContactParamKeys = MakeHashKeys(kContactParamNames);

void AppendFlag(Builder& builder, std::uint8_t flags, std::uint8_t flag, const char* name)
{
    if (flags & flag) {
        builder.AppendParam(name, TextRef(), '=');
    }
}

void AppendUIntParam(Builder& builder, const char* name, std::uint32_t value)
{
    builder.AppendParamName(name);
    builder.AppendUInt(value);
}

}  // namespace

ContactHeader::ContactHeader(_Message* message, std::uint32_t type)
    : Header(message, type), Parameters(2), mAddress(message, 2)
{
}

bool ContactHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {false, false, "ContactHeader::Parse", "ContactHeader::Parse:failed to allocate contact header"});
}

bool ContactHeader::ParseValue(Scanner& scanner)
{
    scanner.SkipLWS();
    if (!scanner.AtEnd() && scanner.mCurrent == '*') {
        scanner.Advance(1);
        mWildcard = 1;
    } else if (!mAddress.Parse(scanner)) {
        return Fail("ContactHeader::Parse", "ContactHeader::Parse:Expected a address to start contact header");
    }
    mQ = -1.0f;
    mSig = 0;
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool ContactHeader::MapParam(const HashKey& key, TextRef value)
{
    const int index = FindHashKey(key, kContactParamKeys);
    TextRef* text = nullptr;
    switch (index) {
    case kParamQ:
        if (!value.IsNull()) {
            mQ = static_cast<float>(ScanTextDouble(value));
        }
        return true;
    case kParamExpires:
        mExpires = static_cast<std::uint32_t>(TextToInt(value));
        return true;
    case kParamLine:
        mLine = static_cast<std::int16_t>(TextToInt(value));
        return true;
    case kParamRegId:
        mRegId = TextToUInt(value);
        return true;
    case kParamMaxSimReg:
        mMaxSimReg = TextToUInt(value);
        return true;
    case kParamSig:
        mSig = kAddressTypes.Find(value);
        return true;
    case kParamKeepMpro:
        mFlags = (value.length > 0 && (value.data[0] == 'Y' || value.data[0] == 'y')) ? (mFlags | kKeepMpro)
                                                                                      : (mFlags & ~kKeepMpro);
        return true;
    case kParamIsFocus: mFlags |= kIsFocus; return true;
    case kParamAdjunct: mFlags |= kAdjunctOrigination; return true;
    case kParamIpTolerance: mFlags |= kIpTolerance; return true;
    case kParamAnat: mFlags |= kAnat; return true;
    case kParamAaap: mFlags |= kAaap; return true;
    case kParamEndptRestrict: mFlags |= kEndptRestrict; return true;
    case kParamStirShaken: mFlags |= kStirShaken; return true;
    case kParamRedirectingProxy: text = &mRedirectingProxy; break;
    case kParamUriUser: text = &mUriUser; break;
    case kParamUriDomain: text = &mUriDomain; break;
    case kParamGmtOffset: text = &mGmtOffset; break;
    case kParamJsVer: text = &mJsVer; break;
    case kParamModel: text = &mModel; break;
    case kParamSn: text = &mSn; break;
    case kParamFirmware: text = &mFirmware; break;
    case kParamInstance: text = &mInstance; break;
    case kParamMobility: text = &mMobility; break;
    case kParamAltNet: text = &mAltNet; break;
    case kParamAltAor: text = &mAltAor; break;
    default:  // "+nv.sip.media" and unknown names stay generic
        return false;
    }
    *text = StoreText(value);
    return true;
}

bool ContactHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (mWildcard) {
        builder.Append("*");
    } else {
        mAddress.Write(builder);
    }
    if (mQ != -1.0f) {
        builder.AppendQParam("q", 3, mQ);
    }
    if (mExpires != kExpiresAbsent) {
        AppendUIntParam(builder, "expires", mExpires);
    }
    AppendFlag(builder, mFlags, kIsFocus, "isfocus");
    AppendTextParam(builder, "RedirectingProxy", mRedirectingProxy);
    if (mFlags & kKeepMpro) {
        builder.AppendParam("+norvane-kx-keep-mpro", "yes", '=');
    }
    if (mLine != 0) {
        builder.AppendIntParam("+norvane-kx-line", mLine);
    }
    if (mFlags & kAdjunctOrigination) {
        builder.AppendParam("adjunct-origination", "y", '=');
    }
    AppendTextParam(builder, "uri-user", mUriUser);
    AppendTextParam(builder, "uri-domain", mUriDomain);
    WriteExtraParams(builder);
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

void ContactHeader::WriteExtraParams(Builder& builder) const
{
    AppendTextParam(builder, "+norvane.gmtoffset", mGmtOffset);
    AppendTextParam(builder, "+norvane.js-ver", mJsVer);
    AppendTextParam(builder, "+norvane.model", mModel);
    AppendTextParam(builder, "+norvane.sn", mSn);
    AppendTextParam(builder, "+norvane.firmware", mFirmware);
    AppendTextParam(builder, "+sip.instance", mInstance);
    if (mRegId != 0) {
        AppendUIntParam(builder, "reg-id", mRegId);
    }
    AppendTextParam(builder, "mobility", mMobility);
    AppendTextParam(builder, "+nv-altnet", mAltNet);
    AppendTextParam(builder, "+nv-altaor", mAltAor);
    AppendFlag(builder, mFlags, kIpTolerance, "+nv.sip.iptolerance");
    if (mSig != 0) {
        builder.AppendParam("+nv.sip.sig", kAddressTypes.Name(mSig), '=');
    }
    AppendFlag(builder, mFlags, kAnat, "+nv.sdp.anat");
    if (mMaxSimReg != 0) {
        AppendUIntParam(builder, "+nv.sip.max-sim-reg", mMaxSimReg);
    }
    AppendFlag(builder, mFlags, kAaap, "aaap");
    AppendFlag(builder, mFlags, kEndptRestrict, "endpt-restrict");
    AppendFlag(builder, mFlags, kStirShaken, "+nv.stir-shaken");
}

bool ContactHeader::StoreFields()
{
    return mAddress.MoveToStore(mMessage) && StoreStringField(mAddress.mDisplayName, mMessage) &&
           Parameters::CopyTo(mMessage) &&
           StoreStringFields({&mRedirectingProxy, &mUriUser, &mUriDomain, &mGmtOffset, &mJsVer, &mModel, &mSn, &mFirmware,
                       &mInstance, &mMobility, &mAltNet, &mAltAor},
                      mMessage);
}

}  // namespace com::norvane::sip
