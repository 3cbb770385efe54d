#include "sipmsg/FeatureHeaders.h"

#include <cstring>
#include <new>

#include "sipmsg/Address.h"
#include "sipmsg/Builder.h"
#include "sipmsg/Message.h"
#include "sipmsg/OutboundServerAddress.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kFeatureTagNames[] = {"+g.norvane.halcyra.outbound.server",
                                            "+g.norvane.halcyra.outbound.service-route"};
constexpr auto kFeatureTagKeys = MakeHashKeys(kFeatureTagNames);

constexpr const char* kFeatureCapsNames[] = {"+sip.norvane-sips-handling", "+sip.norvane-mobile-device-notification",
                                             "+nv-ext-client"};
constexpr auto kFeatureCapsKeys = MakeHashKeys(kFeatureCapsNames);

// Steps over leading `skip` characters; true when there was one.
bool SkipLeading(Scanner& scanner, const char* skip)
{
    bool skipped = false;
    for (;;) {
        scanner.SkipLWS();
        if (scanner.AtEnd() || !scanner.mCurrent || !std::strchr(skip, scanner.mCurrent)) {
            return skipped;
        }
        scanner.Advance(1);
        skipped = true;
    }
}

void WriteServer(Builder& builder, const OutboundServerAddress& server)
{
    builder.Append("<");
    server.URI::Write(builder);
    builder.Append(">");
    if (server.mMaxSimulReg != 0) {
        builder.AppendIntParam("max-simul-reg", server.mMaxSimulReg);
    }
    if (server.mGroupId != 0) {
        builder.AppendIntParam("group-id", server.mGroupId);
    }
    if (server.mPerm) {
        builder.AppendParam("perm", TextRef(), '=');
    }
    for (int i = 0; i < server.mAlternateCount; ++i) {
        builder.Append(",<");
        server.mAlternates[i].Write(builder);
        builder.Append(">");
    }
}

}  // namespace

bool ContactPreferenceHeader::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.AtEnd() || scanner.mCurrent != '*') {
        return false;
    }
    scanner.Advance(1);
    Parameters::Parse(scanner, mMessage, ';', true);
    return true;
}

bool ContactPreferenceHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "+norvane-kx-line")) {
        mLine = static_cast<std::int16_t>(TextToInt(value));
    } else if (NameStartsWith(key, "require")) {
        mRequire = 1;
    } else if (NameStartsWith(key, "explicit")) {
        mExplicit = 1;
    } else if (mType == kHeaderAcceptContact && NameStartsWith(key, "norvane-kx-term-reaction")) {
        mTermReaction = StoreText(value);
    } else {
        return false;
    }
    return true;
}

bool ContactPreferenceHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append("*");
    if (mLine != 0) {
        builder.AppendIntParam("+norvane-kx-line", mLine);
    }
    const bool accept = mType == kHeaderAcceptContact;
    if (accept) {
        AppendTextParam(builder, "norvane-kx-term-reaction", mTermReaction);
    }
    // Accept-Contact writes the flags with the value "true", Reject-Contact bare.
    const TextRef flagValue = accept ? TextRef("true") : TextRef();
    if (mRequire) {
        builder.AppendParam("require", flagValue, '=');
    }
    if (mExplicit) {
        builder.AppendParam("explicit", flagValue, '=');
    }
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool ContactPreferenceHeader::StoreFields()
{
    return StoreStringField(mTermReaction, mMessage) && ParameterHeader::StoreFields();
}

FeatureCapHeader::FeatureCapHeader(_Message* message, std::uint32_t type)
    : ParameterHeader(message, type, 2), mServiceRoute(message, 2)
{
}

bool FeatureCapHeader::Parse(Scanner& scanner)
{
    const bool skipped = SkipLeading(scanner, ";*");
    if (!ParseTag(scanner)) {
        if (skipped) {
            SipLibraryLogText(0, "FeatureCapHeader::Parse", "FeatureCapHeader::Parse:Expected a featuer cap tags");
        }
        return false;
    }
    return true;
}

// One feature tag: the line holds one, so the parse ends after it.
bool FeatureCapHeader::ParseTag(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.AtEnd() || scanner.AtLineEnd()) {
        return true;
    }
    bool taken = false;
    if (scanner.ScanParam(',', true)) {
        const TextRef value = scanner.Token();
        Scanner valueScanner(value.data, static_cast<std::int32_t>(value.length));  // leading blanks and controls skipped
        switch (FindHashKey(scanner.Key(), kFeatureTagKeys)) {
        case 0: {
            OutboundServerAddress* server = NewServer();
            taken = server && server->Parse(valueScanner);
            break;
        }
        case 1:
            taken = ParseAngleURI(valueScanner, mServiceRoute) && mServiceRoute.ParseURIParameter(valueScanner);
            mHasServiceRoute = taken ? 1 : 0;
            break;
        default:
            break;
        }
    }
    if (!taken) {
        SipLibraryLogText(0, "FeatureCapHeader::Parse", "ParseParam filed");
    }
    return taken;
}

bool FeatureCapHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.AppendParamName(kFeatureTagNames[0]);
    if (mServers.Count() > 0) {
        builder.Append("\"");
        for (int i = 0; i < mServers.Count(); ++i) {
            if (i > 0) {
                builder.Append(",");
            }
            WriteServer(builder, *mServers.ItemAs<OutboundServerAddress>(i));
        }
        builder.Append("\"");
    }
    builder.AppendCRLF();
    if (mHasServiceRoute) {
        WriteName(builder);
        builder.AppendParamName(kFeatureTagNames[1]);
        builder.Append("\"<");
        mServiceRoute.Write(builder);
        builder.Append(">\"");
        builder.AppendCRLF();
    }
    return !builder.Failed();
}

OutboundServerAddress* FeatureCapHeader::NewServer()
{
    void* memory = mMessage->Allocate(sizeof(OutboundServerAddress), true, true);
    auto* server = memory ? new (memory) OutboundServerAddress(mMessage, 2, 3) : nullptr;
    return server && mServers.Add(mMessage, server) ? server : nullptr;
}

bool FeatureCapHeader::StoreFields()
{
    const RStoreVector servers = mServers;
    mServers = RStoreVector();
    for (int i = 0; i < servers.Count(); ++i) {
        OutboundServerAddress* server = NewServer();
        if (!server || !server->Copy(*servers.ItemAs<OutboundServerAddress>(i))) {
            return false;
        }
    }
    return (!mHasServiceRoute || mServiceRoute.MoveToStore(mMessage)) && ParameterHeader::StoreFields();
}

bool FeatureCapsHeader::Parse(Scanner& scanner)
{
    SkipLeading(scanner, "*");
    Parameters::Parse(scanner, mMessage, ';', true);
    scanner.SkipLWS();
    return true;
}

bool FeatureCapsHeader::MapParam(const HashKey& key, TextRef)
{
    const int index = FindHashKey(key, kFeatureCapsKeys);
    if (index < 0) {
        return false;
    }
    mFlags |= 1u << index;
    return true;
}

bool FeatureCapsHeader::Write(Builder& builder) const
{
    WriteName(builder);
    builder.Append("*");
    if (mFlags & kSipsHandling) {
        builder.AppendParam(kFeatureCapsNames[0], TextRef(), '=');
    }
    if (mFlags & kMobileDeviceNotification) {
        builder.AppendParam(kFeatureCapsNames[1], TextRef(), '=');
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool PConferenceHeader::Parse(Scanner& scanner)
{
    SipLibraryLogText(2, "PConferenceHeader::Parse", "");
    Parameters::Parse(scanner, mMessage, ',', false);
    return true;
}

bool PConferenceHeader::Write(Builder& builder) const
{
    WriteName(builder);
    if (!mOutdialPrompt.IsNull()) {
        builder.Append("OutdialPrompt=");
        builder.Append(mOutdialPrompt);
    }
    const struct {
        const char* name;
        TextRef value;
    } later[] = {{"FeedbackPrompts", mFeedbackPrompts}, {"TDLP", mTDLP},
                 {"MeetingID", mMeetingID},             {"MeetingPasscode", mMeetingPasscode},
                 {"CorrelationToken", mCorrelationToken}, {"Video", mVideo},
                 {"WebCollaboration", mWebCollaboration}};
    for (const auto& field : later) {
        if (!field.value.IsNull()) {
            builder.Append(", ");
            builder.Append(field.name);
            builder.Append("=");
            builder.Append(field.value);
        }
    }
    builder.AppendCRLF();
    return !builder.Failed();
}

bool PConferenceHeader::StoreFields()
{
    return StoreStringFields({&mOutdialPrompt, &mFeedbackPrompts, &mVideo, &mWebCollaboration, &mTDLP, &mMeetingID,
                              &mMeetingPasscode, &mCorrelationToken},
                             mMessage) &&
           ParameterHeader::StoreFields();
}

bool NorvaneUserDataHeader::Parse(Scanner& scanner)
{
    mDigits = TextRef();
    const TextRef digits = scanner.ScanPhoneDigits() > 0 ? scanner.Token() : TextRef();
    Parameters::Parse(scanner, mMessage, ';', true);
    if (digits.IsNull() || digits.length > kMaxDigits || !mPurpose || !mContent || !mEncoding) {
        return false;
    }
    mDigits = StoreText(digits);
    return !mDigits.IsNull();
}

bool NorvaneUserDataHeader::MapParam(const HashKey& key, TextRef value)
{
    if (NameStartsWith(key, "purpose")) {
        mPurpose = value.IsPrefixNoCaseOf("collected-digits") ? 1 : 0;
    } else if (NameStartsWith(key, "content")) {
        mContent = value.IsPrefixNoCaseOf("digits") ? 1 : 0;
    } else if (NameStartsWith(key, "encoding")) {
        mEncoding = value.IsPrefixNoCaseOf("text") ? 1 : 0;
    } else {
        return false;
    }
    return true;
}

bool NorvaneUserDataHeader::Write(Builder& builder) const
{
    if (mDigits.IsEmpty() || mDigits.length > kMaxDigits) {
        return false;
    }
    WriteName(builder);
    builder.Append(mDigits);
    builder.AppendParam("purpose", "collected-digits", '=');
    builder.AppendParam("content", "digits", '=');
    builder.AppendParam("encoding", "text", '=');
    Parameters::Write(builder);
    builder.AppendCRLF();
    return !builder.Failed();
}

bool NorvaneUserDataHeader::StoreFields()
{
    return StoreStringField(mDigits, mMessage) && ParameterHeader::StoreFields();
}

}  // namespace com::norvane::sip
