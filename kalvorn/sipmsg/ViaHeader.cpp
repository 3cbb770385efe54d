#include "sipmsg/ViaHeader.h"

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Message.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kTag = "ViaHeader::Parse";

enum ViaParam { kTtl, kRport, kBranch, kTermReaction, kReceived, kMaddr, kAlias };
constexpr const char* kViaParamNames[] = {"ttl", "rport", "branch", "norvane-kx-term-reaction", "received", "maddr", "alias"};
constexpr auto kViaParamKeys = MakeHashKeys(kViaParamNames);

bool Fail(const char* text)
{
    SipLibraryLogText(0, kTag, text);
    return false;
}

bool StartsWithSipNoCase(const Scanner& scanner)
{
    return ToLowerAscii(scanner.Peek(0)) == 's' && ToLowerAscii(scanner.Peek(1)) == 'i' &&
           ToLowerAscii(scanner.Peek(2)) == 'p';
}

}  // namespace

ViaHeader::ViaHeader(_Message* message, std::uint32_t type) : Header(message, type), Parameters(2), mSentBy(message)
{
}

bool ViaHeader::Parse(Scanner& scanner)
{
    return ParseList(scanner, {false, false, kTag, "ViaHeader::Parse:failed to allocate via header"});
}

bool ViaHeader::ParseValue(Scanner& scanner)
{
    scanner.SkipLWS();
    if (StartsWithSipNoCase(scanner)) {
        scanner.Advance(3);
        if (!scanner.ScanSeparator('/')) {
            return Fail("Expected '/' after SIP");
        }
        if (scanner.ScanTokenChars() == 0) {
            return Fail("Expected version number to follow '/'");
        }
        if (!scanner.ScanSeparator('/')) {
            return Fail("Expected version number to follow '/'");
        }
        scanner.ScanHashToken(kTokenChar);
        mTransport = kTransports.FindNoCase(scanner.mHashBuffer);
        if (mTransport == kTransportNone) {
            SipLibraryLogText(0, kTag, "ViaHeader::Parse:Expected known transport to follow version in Via Header");
        }
        mSentBy.Parse(scanner, NetAddress::kSipMode);
    }
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool ViaHeader::MapParam(const HashKey& key, TextRef value)
{
    switch (FindHashKey(key, kViaParamKeys)) {
    case kTtl:
        mTtl = static_cast<std::int32_t>(TextToUInt(value));
        return true;
    case kRport:
        mRport = static_cast<std::int32_t>(TextToUInt(value));
        return true;
    case kBranch:
        mBranch = StoreText(value);
        return true;
    case kTermReaction:
        mTermReaction = StoreText(value);
        return true;
    case kReceived:
        mReceived = StoreText(value);
        return true;
    case kMaddr:
        mMaddr = StoreText(value);
        return true;
    case kAlias:
        mAlias = 1;
        return true;
    default:
        return false;
    }
}

bool ViaHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (!mSentBy.mHost.IsNull()) {
        builder.Append("SIP/2.0/");
        builder.AppendUpper(kTransports.Name(mTransport));
        builder.Append(" ");
        mSentBy.Write(builder);
    }
    if (mTtl >= 1) {
        builder.AppendIntParam("ttl", mTtl);
    }
    if (mAlias) {
        builder.AppendParam("alias", TextRef(), '=');
    }
    AppendTextParam(builder, "branch", mBranch);
    AppendTextParam(builder, "norvane-kx-term-reaction", mTermReaction);
    AppendTextParam(builder, "maddr", mMaddr);
    AppendTextParam(builder, "received", mReceived);
    if (mRport >= 1) {
        builder.AppendIntParam("rport", mRport);
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ViaHeader::StoreFields()
{
    mSentBy.mStore = mMessage;
    for (TextRef* text : {&mSentBy.mHost, &mBranch, &mTermReaction, &mMaddr, &mReceived}) {
        if (!StoreStringField(*text, mMessage)) {
            return false;
        }
    }
    return Parameters::CopyTo(mMessage);
}

}  // namespace com::norvane::sip
