/*
 * Reads an SDP body line by line into a SessionDescription. Sdp::Parse puts an end on a copy of
 * the scanner, ParseLines takes the letter and "=" of a line, and ParseLineValue runs RunAction on
 * the rest, which passes the text to ParseAttribute, ReadMediaLine or the Parse of a field. The
 * order of the lines matters: m= sets mCurrentMedia, which receives the i, c, b, k and most a
 * lines after it, and t= sets mCurrentTime for r= and z=. A line that fails is normally dropped
 * and reading goes on, while an unknown letter, a bad connection address or a bad port ends the
 * parse with 0.
 */
#include "sipmsg/SdpParser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sipmsg/CharClass.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/Message.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SessionDescription.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

// The stop test for readers that must stay on their line. Testing the end of the text as well lets
// a last line without a line break end like the others.
bool AtLineOrTextEnd(const Scanner& scanner)
{
    return scanner.AtEnd() || scanner.AtLineEnd();
}

// To the CR LF or LF that ends the line, without consuming it.
void SkipToLineEnd(Scanner& scanner)
{
    std::int32_t pos = scanner.mPos;
    // A CR counts only when an LF follows, so in "a", CR, "b", CR, LF the scan passes index 1 and
    // stops at index 3. The bound on pos + 1 keeps the look-ahead inside the text.
    while (pos < scanner.mLength && scanner.mBuffer[pos] != '\n' &&
           !(scanner.mBuffer[pos] == '\r' && pos + 1 < scanner.mLength && scanner.mBuffer[pos + 1] == '\n')) {
        ++pos;
    }
    scanner.SetPosition(pos);
}

void SkipBlanks(Scanner& scanner)
{
    std::int32_t pos = scanner.mPos;
    while (pos < scanner.mLength && IsBlank(scanner.mBuffer[pos])) {
        ++pos;
    }
    scanner.SetPosition(pos);
}

// Only blanks remain on the line.
bool LineEndsHere(Scanner& scanner)
{
    // The blanks stay consumed even when the answer is false, so a caller that carries on, such as
    // the loop in AvfAttribute::Parse, starts at the next non-blank character.
    SkipBlanks(scanner);
    return AtLineOrTextEnd(scanner);
}

// The text up to `close` (consumed) or to the line end, trailing blanks
// dropped; true when `close` was found.
bool TextWithinLine(Scanner& scanner, char close, TextRef& text)
{
    const std::int32_t start = scanner.mPos;
    while (!AtLineOrTextEnd(scanner) && scanner.mCurrent != close) {
        scanner.Advance(1);
    }
    std::int32_t end = scanner.mPos;
    // With `close` as ">" the text "Desk  >" gives "Desk", length 4. The bound on start turns a
    // text of blanks alone into an empty one instead of running back before it.
    while (end > start && IsBlank(scanner.mBuffer[end - 1])) {
        --end;
    }
    // Refers to the scanner's buffer and is no copy, so a caller that keeps the text has to store
    // it.
    text = TextRef(scanner.mBuffer + start, static_cast<std::uint32_t>(end - start));
    // The loop also stops at a line end, so the character has to be tested again. When `close` is
    // missing the scanner stays at the line end and the text found so far is still handed out.
    if (!scanner.AtEnd() && scanner.mCurrent == close) {
        scanner.Advance(1);
        return true;
    }
    return false;
}

// For callers that accept a missing `close`: "(Desk" at the end of a line still gives "Desk".
TextRef TextWithinLine(Scanner& scanner, char close)
{
    TextRef text;
    TextWithinLine(scanner, close, text);
    return text;
}

// A host in SDP form (an IPv6 address runs to the line end), copied into the store.
bool ParseSdpHost(NetAddress& address, Scanner& scanner)
{
    // The callers set mStore of the address before this call, because the host is copied through
    // the address below. On failure the host is cleared, so no partly read one is left behind.
    if (!address.ParseHost(scanner, NetAddress::kSdpMode)) {
        address.mHost = TextRef();
        return false;
    }
    // A host that runs to the line end can carry trailing blanks. They are cut before the copy,
    // since IsSdpHost would turn down an address that ends in one.
    TextRef host = address.mHost;
    while (host.length > 0 && IsBlank(host.data[host.length - 1])) {
        --host.length;
    }
    address.mHost = address.allocateString(host);
    // A copy that could not be made fails just like a host that could not be read.
    return !address.mHost.IsNull();
}

// A unicast or multicast address as SDP carries it: an IPv4 or IPv6 address
// (an IPv6 one may be followed by "/<ttl>"), or a host name (RFC 1123 labels).
// Digits and dots alone must make an IPv4 address.
bool IsSdpHost(const NetAddress& address)
{
    // inet_pton needs a text that ends in NUL, which a TextRef does not promise.
    std::string text(address.mHost.View());
    if (address.mHostType == kHostIPv6) {
        unsigned char bytes[16];
        // The part from "/" on is cut off for the test alone, so "ff02::1/127" is tested as
        // "ff02::1" while mHost keeps the whole text. Without a "/" find gives npos and substr
        // takes everything.
        return inet_pton(AF_INET6, text.substr(0, text.find('/')).c_str(), bytes) == 1;
    }
    // An empty text also takes this branch and is turned down by inet_pton, which is why back()
    // below can rely on at least one character. "10.0.0" fails here and is not tried as a host
    // name.
    if (text.find_first_not_of("0123456789.") == std::string::npos) {
        unsigned char bytes[4];
        return inet_pton(AF_INET, text.c_str(), bytes) == 1;
    }
    // The dot goes before the checks below, as it would otherwise count towards the 253 characters
    // and leave an empty last label.
    if (text.back() == '.') {
        text.pop_back();  // a fully qualified name
    }
    if (text.empty() || text.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    // For "a.bc" the labels are 0 to 1 and 2 to 4, then start becomes 5 and the loop ends. The
    // "<=" is needed to catch an empty last label: in "a." start reaches 2, the size of the text,
    // and the length is 0.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::size_t length = end - start;
        // The test for length 0 has to come first, because text[end - 1] would otherwise lie
        // outside the label.
        if (length == 0 || length > 63 || text[start] == '-' || text[end - 1] == '-') {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void LogAttribute(const char* text)
{
    SipLibraryLogText(0, "AttributeField::Parse", text);
}

// The value of a named attribute: after blanks a ":" is required; the value is
// the raw text after it and its blanks up to the CR or LF, trailing blanks
// included. Without a colon the value is empty and the scanner stays at the
// end of this line, so the next line is read on its own.
TextRef ParseValue(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.AtEnd() || scanner.mCurrent != ':') {
        SipLibraryLogText(0, "AttributeField::parseValue", "no colon found");
        // Moving to the line end keeps ParseLineValue from taking what is left of this line as a
        // further attribute.
        SkipToLineEnd(scanner);
        return TextRef();
    }
    scanner.Advance(1);
    SkipBlanks(scanner);
    const std::int32_t start = scanner.mPos;
    std::int32_t end = start;
    // A CR ends the value here even without an LF after it, unlike in SkipToLineEnd.
    while (end < scanner.mLength && scanner.mBuffer[end] != '\r' && scanner.mBuffer[end] != '\n') {
        ++end;
    }
    scanner.SetPosition(end);
    // Still a part of the scanner's buffer. Text fields that keep it go through SetStoredText,
    // while numbers and languages are converted at once.
    return TextRef(scanner.mBuffer + start, static_cast<std::uint32_t>(end - start));
}

// Leaves the value unread, for attributes whose value is taken in pieces, such as the payload type
// before the rest of an rtpmap. Unlike ParseValue it does not log a missing colon.
bool ParseColon(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.AtEnd() || scanner.mCurrent != ':') {
        return false;
    }
    scanner.Advance(1);
    return true;
}

// Keeps the first two characters, so "en-US" becomes "en". A shorter value is taken as it is and
// an empty one clears the language.
void CopyLanguage(char (&target)[4], TextRef value)
{
    // The parameter is a reference to the array, so sizeof gives 4 and not the size of a pointer.
    // Clearing all four bytes ends the string and removes what an earlier line left.
    std::memset(target, 0, sizeof(target));
    for (std::uint32_t i = 0; i < 2 && i < value.length; ++i) {
        target[i] = value.data[i];
    }
}

// A stored copy of a text into a description-level field.
void SetStoredText(RStoreBase* store, TextRef& field, TextRef text)
{
    // Without a store, with a null text or after a failed copy the field is emptied, so an earlier
    // value does not survive a later line that could not be stored.
    const char* copy = store && !text.IsNull() ? store->CopyString(text.data, text.length) : nullptr;
    field = copy ? TextRef(copy, text.length) : TextRef();
}

// The codec of the current media description with the payload type, or null (logged).
Codec* FindCodec(MediaDescription* media, std::uint32_t payloadType, bool quiet)
{
    // Codecs are created from the payload types of the m= line, so rtpmap and fmtp lines have to
    // follow it. With `quiet` set, fmtp logs one message of its own instead of the ones here.
    if (!media) {
        if (!quiet) {
            SipLibraryLogText(0, "AttributeField::getCodec", "Required media description not found.");
        }
        return nullptr;
    }
    Codec* codec = media->findCodec(payloadType);
    if (!codec && !quiet) {
        SipLibraryLogText(0, "AttributeField::getCodec", "can't match codec payload type");
    }
    return codec;
}

// A lower-cased token after ":" looked up in a keyword table; -1 when absent.
template <std::size_t N>
int ParseKeywordValue(Scanner& scanner, const std::array<HashKey, N>& keys)
{
    // A missing colon, a missing token and an unknown keyword all come out negative. Zero is a
    // valid result, so callers test for less than 0. The scan overwrites the hash buffer that held
    // the attribute's name.
    if (!ParseColon(scanner) || !scanner.ScanHashToken(kTokenChar)) {
        return -1;
    }
    return FindHashKey(scanner.Key(), keys);
}

bool ParseFloorId(MediaDescription& media, Scanner& scanner)
{
    if (!ParseColon(scanner)) {
        LogAttribute("BFCP floorid attribute with no value");
        return false;
    }
    media.mFloorId = scanner.ScanNumber();
    // For "1 mstrm:2" the floor id is 1, the text up to the second colon is passed over without a
    // check of its name, and the stream is 2. With no second colon mFloorStream is left as it was.
    while (!AtLineOrTextEnd(scanner) && scanner.mCurrent != ':') {
        scanner.Advance(1);
    }
    if (!scanner.AtEnd() && scanner.mCurrent == ':') {
        scanner.Advance(1);
        media.mFloorStream = scanner.ScanNumber();
    }
    return true;
}

bool ParseGenericAttribute(SessionDescription& sdp, Scanner& scanner, std::uint32_t kind, TextRef name)
{
    MediaDescription* media = sdp.mCurrentMedia;
    AttributeField* attribute = media ? media->newAttribute() : sdp.newAttribute();
    if (!attribute) {
        LogAttribute("can't allocate Attribute field");
        return false;
    }
    attribute->mKind = kind;
    attribute->SetText(attribute->mName, name);
    scanner.SkipLWS();
    // A name without a colon is an attribute in its own right, so this is neither logged nor a
    // failure. If the value cannot be scanned, the attribute stays with an empty value.
    if (!scanner.AtEnd() && scanner.mCurrent == ':') {
        scanner.Advance(1);
        attribute->mValue = scanner.ScanFieldLine(attribute->mStore) ? scanner.Token() : TextRef();
    }
    return true;
}

// Attributes kept in a list of their own on the media description.
const char* ListAttributeNeedsMedia(std::uint32_t kind)
{
    // The answer serves two purposes: a non-null text tells ParseAttribute that the kind goes to
    // addNamedAttribute, and it is also what gets logged when no media is open. A kind added here
    // no longer reaches the switch in ParseAttribute.
    switch (kind) {
    case kSdpAttrCrypto:
        return "crypto attribute with no media";
    case kSdpAttrTcap:
        return "tcap attribute with no media";
    case kSdpAttrAcap:
        return "acap attribute with no media";
    case kSdpAttrPcfg:
        return "pcfg attribute with no media";
    case kSdpAttrRtcpFb:
        return "rtcp-fb attribute with no media";
    case kSdpAttrSetup:
        return "BFCP_SETUP attribute with no value";
    case kSdpAttrConfid:
        return "BFCP_CONFID attribute with no value";
    case kSdpAttrUserid:
        return "BFCP_USERID attribute with no value";
    case kSdpAttrFloorctrl:
        return "BFCP_FLOORCTRL attribute with no value";
    case kSdpAttrConnection:
        return "BFCP_CONNECTION attribute with no value";
    default:
        return nullptr;
    }
}

// a=: the named attributes with an action of their own, every other name a generic attribute.
bool ParseAttribute(SessionDescription& sdp, Scanner& scanner)
{
    if (!scanner.ScanHashToken(kTokenChar)) {
        return false;
    }
    const int found = FindHashKey(scanner.Key(), kSdpAttributeKeys);
    // A name that is not in the table becomes kind 0 and ends up in the generic branch, where its
    // text tells it apart.
    const auto kind = static_cast<std::uint32_t>(found < 0 ? 0 : found);
    // The hash buffer is reused by the readers below; keep the name.
    char name[kMaxHashTokenLength + 1];
    // Copies the full array whatever the length of the name, so mHashBuffer must have at least
    // kMaxHashTokenLength + 1 characters.
    std::memcpy(name, scanner.mHashBuffer, sizeof(name));
    // Refers to the local array above, so it must not be kept past this call as a bare reference.
    const TextRef nameText(name, static_cast<std::uint32_t>(scanner.mHashLength));
    scanner.SkipLWS();

    MediaDescription* media = sdp.mCurrentMedia;
    RStoreBase* store = sdp.mStore;
    if (const char* needsMedia = ListAttributeNeedsMedia(kind)) {
        if (!media) {
            LogAttribute(needsMedia);
            return false;
        }
        // A missing colon is logged by ParseValue but does not stop the attribute: it is added
        // with an empty value.
        return media->addNamedAttribute(kind, ParseValue(scanner)) != nullptr;
    }
    switch (kind) {
    case kSdpAttrRtpmap: {
        if (!ParseColon(scanner)) {
            return false;
        }
        // For "rtpmap:96 opus/48000" the number 96 is consumed here to find the codec, and
        // parseRtpmap starts right behind it.
        Codec* codec = FindCodec(media, scanner.ScanNumber(), false);
        if (!codec) {
            SipLibraryLogText(0, "Sdp::Attribute::Rtpmap", "Can't find matching codec");
            return false;
        }
        return codec->parseRtpmap(scanner);
    }
    case kSdpAttrFmtp: {
        if (!ParseColon(scanner)) {
            return false;
        }
        Codec* codec = FindCodec(media, scanner.ScanNumber(), true);
        if (!codec) {
            SipLibraryLogText(0, "AttributeField::ParseFMTP", "can't match codec payload type");
            return false;
        }
        return codec->parseFMTP(scanner);
    }
    case kSdpAttrPtime:
        if (!ParseColon(scanner)) {
            return false;
        }
        if (!media) {
            SipLibraryLogText(0, "AttributeField::parsePTime", "Required media description not found.");
            return false;
        }
        media->mPtime = scanner.ScanNumber();
        return true;
    case kSdpAttrCat:
        SetStoredText(store, sdp.mCat, ParseValue(scanner));
        return true;
    case kSdpAttrKeywds:
        SetStoredText(store, sdp.mKeywds, ParseValue(scanner));
        return true;
    case kSdpAttrTool:
        SetStoredText(store, sdp.mTool, ParseValue(scanner));
        return true;
    case kSdpAttrMaxptime:
        if (!media) {
            LogAttribute("Media attribute with no media");
            return false;
        }
        // ParseValue takes the rest of the line, so text after the number is gone. With ptime,
        // read by ScanNumber, such text is left for another run of the action.
        media->mMaxptime = static_cast<std::uint32_t>(TextToInt(ParseValue(scanner)));
        return true;
    case kSdpAttrRecvonly:
    case kSdpAttrSendonly:
    case kSdpAttrSendrecv:
    case kSdpAttrInactive: {
        const std::uint32_t direction = kind == kSdpAttrRecvonly   ? kDirectionRecvOnly
                                        : kind == kSdpAttrSendonly ? kDirectionSendOnly
                                        : kind == kSdpAttrSendrecv ? kDirectionSendRecv
                                                                   : kDirectionInactive;
        // Before the first m= line the direction belongs to the session. After it only the current
        // media changes and the session's value stays.
        if (media) {
            media->mDirection = static_cast<std::uint8_t>(direction);
        } else {
            sdp.mDirection = direction;
        }
        return true;
    }
    case kSdpAttrOrient: {
        if (!media) {
            LogAttribute("Media attribute with no media");
            return false;
        }
        const int orientation = ParseKeywordValue(scanner, kOrientationKeys);
        if (orientation < 0) {
            LogAttribute("Media attribute with no media");
            return false;
        }
        media->mOrientation = static_cast<std::uint32_t>(orientation);
        return true;
    }
    case kSdpAttrType: {
        const int type = ParseKeywordValue(scanner, kConferenceTypeKeys);
        if (type < 0) {
            LogAttribute("Conference type is unknown.");
            return false;
        }
        // Stored on the session even when a media description is open, as the conference type has
        // no media counterpart here.
        sdp.mConferenceType = static_cast<std::uint32_t>(type);
        return true;
    }
    case kSdpAttrCharset:
        // The body's Content-Type charset, and the session's own field so that
        // a description written back keeps its a=charset line.
        sdp.mCharset = kCharsets.FindPrefixNoCase(ParseValue(scanner));
        sdp.mSessionCharset = sdp.mCharset;
        return true;
    case kSdpAttrSdplang:
        CopyLanguage(media ? media->mSdplang : sdp.mSdplang, ParseValue(scanner));
        return true;
    case kSdpAttrLang:
        CopyLanguage(media ? media->mLang : sdp.mLang, ParseValue(scanner));
        return true;
    case kSdpAttrFramerate:
        if (!media) {
            LogAttribute("Framerate: Media attribute with no media");
            return false;
        }
        media->mFramerate = static_cast<float>(ScanTextDouble(ParseValue(scanner)));
        return true;
    case kSdpAttrQuality:
        if (!media) {
            LogAttribute("Quality: media attribute with no media");
            return false;
        }
        media->mQuality = TextToUInt(ParseValue(scanner));
        return true;
    case kSdpAttrCreq:
        SetStoredText(store, media ? media->mCreq : sdp.mCreq, ParseValue(scanner));
        return true;
    case kSdpAttrCsup:
        SetStoredText(store, media ? media->mCsup : sdp.mCsup, ParseValue(scanner));
        return true;
    case kSdpAttrAcfg:
        if (!media) {
            LogAttribute("acfg attribute with no media");
            return false;
        }
        SetStoredText(store, media->mAcfg, ParseValue(scanner));
        return true;
    case kSdpAttrAvf:
        // The colon is still unread at this point; AvfAttribute::Parse takes it itself and also
        // accepts its absence.
        return sdp.mAvf.Parse(scanner);
    case kSdpAttrFloorid:
        return media && ParseFloorId(*media, scanner);
    case kSdpAttrCheckSupported:
        // 1 stands for supported and 2 for required. The two lines share one field, so the later
        // one wins.
        sdp.mConnectivityCheck = 1;
        return true;
    case kSdpAttrCheckRequired:
        sdp.mConnectivityCheck = 2;
        return true;
    case kSdpAttrGroup:
        SipLibraryLogText(2, "AttributeField::Parse", "Adding group to mAttributeList");
        // Groups belong to the session wherever the line stands, so mCurrentMedia is not looked
        // at.
        return sdp.addGroupAttribute(ParseValue(scanner)) != nullptr;
    case kSdpAttrMid:
        if (!media) {
            LogAttribute("mid attribute with no media");
            return false;
        }
        SetStoredText(store, media->mMid, ParseValue(scanner));
        return true;
    default:
        return ParseGenericAttribute(sdp, scanner, kind, nameText);
    }
}

// kRefused: the line cannot be right and the description cannot be used.
enum class LineResult { kDone, kFailed, kRefused, kUnknownLetter };

// kDropped gives up the m= line but lets the description go on, while kRefused fails the whole
// description. RunAction turns them into kFailed and LineResult::kRefused.
enum class MediaLine { kRead, kDropped, kRefused };
// Declared here because RunAction needs it. The definition is in the second unnamed namespace
// below, which is the same namespace within this source.
MediaLine ReadMediaLine(MediaDescription& media, Scanner& scanner);

// One run of a letter's action over the text at the scanner.
LineResult RunAction(SessionDescription& sdp, char letter, Scanner& scanner)
{
    // Taken before the action runs. In the 'm' case it is still the previous media description, so
    // that case works on sdp.mCurrentMedia instead.
    MediaDescription* media = sdp.mCurrentMedia;
    bool done = false;
    switch (letter) {
    case 'v': {
        const char digit = scanner.mCurrent;
        // The digit is kept even when it is wrong: "v=2" stores 2, is logged and drops the line,
        // but the lines after it are still read. ParseLineValue has made sure that there is a
        // character here.
        sdp.mVersion = static_cast<std::uint32_t>(static_cast<unsigned char>(digit)) - '0';
        scanner.Advance(1);
        done = digit == '0';
        if (!done) {
            SipLibraryLogText(0, "Sdp::Parse::Version", "Wrong version, expected 0");
        }
        break;
    }
    case 'o':
        done = sdp.mOrigin.Parse(scanner);
        break;
    case 's':
        done = sdp.mSessionName.Parse(scanner);
        break;
    case 'i':
        done = (media ? media->mInformation : sdp.mInformation).Parse(scanner);
        break;
    case 'u':
        done = sdp.mUri.Parse(scanner);
        break;
    case 'e': {
        // Each run of the action asks for a fresh entry before it is known whether the text can be
        // read. The same holds for phones, bandwidths, repeats and zones.
        EmailField* email = sdp.newEmail();
        done = email && email->Parse(scanner);
        break;
    }
    case 'p': {
        PhoneField* phone = sdp.newPhone();
        done = phone && phone->Parse(scanner);
        break;
    }
    case 'c':
        // A connection address that is not one fails the description.
        if (!(media ? media->mConnection : sdp.mConnection).Parse(scanner)) {
            return LineResult::kRefused;
        }
        done = true;
        break;
    case 'b': {
        BandwidthField* bandwidth = media ? media->newBandwidth() : sdp.newBandwidth();
        done = bandwidth && bandwidth->Parse(scanner);
        break;
    }
    case 't':
        // Made current before its text is read, so r= and z= lines attach to it even when its own
        // times fail. If it could not be created, the r= lines that follow are dropped.
        sdp.mCurrentTime = sdp.newTime();
        done = sdp.mCurrentTime && sdp.mCurrentTime->Parse(scanner);
        break;
    case 'r': {
        if (!sdp.mCurrentTime) {
            // No time description to repeat: the line is dropped.
            SipLibraryLogText(0, "Sdp::Parse", "Repeat field without a time field");
            break;
        }
        RepeatField* repeat = sdp.mCurrentTime->newRepeat();
        done = repeat && repeat->Parse(scanner);
        break;
    }
    case 'z':
        // Each pair gets a zone of its own: "3900000000 -1h 3910000000 0" makes two. A digit or
        // "-" after a pair starts the next one, and the result is that of the last pair.
        do {
            ZoneField* zone = sdp.mCurrentTime ? sdp.mCurrentTime->newZone() : sdp.newZone();
            if (!zone) {
                return LineResult::kFailed;
            }
            done = zone->Parse(scanner);
            scanner.SkipLWS();
        } while (!AtLineOrTextEnd(scanner) && (scanner.mCurrent == '-' || IsDigit(scanner.mCurrent)));
        break;
    case 'k':
        done = (media ? media->mKey : sdp.mKey).Parse(scanner);
        break;
    case 'm': {
        // The new description becomes current before the line is read, so the lines below a
        // dropped m= line do not fall to the previous media.
        sdp.mCurrentMedia = sdp.newMedia();
        const MediaLine read = sdp.mCurrentMedia ? ReadMediaLine(*sdp.mCurrentMedia, scanner) : MediaLine::kDropped;
        if (read == MediaLine::kRefused) {
            return LineResult::kRefused;
        }
        done = read == MediaLine::kRead;
        break;
    }
    case 'a':
        done = ParseAttribute(sdp, scanner);
        break;
    default:
        SipLibraryLogText(0, "Sdp::Parse", "Failed to recognize field");
        return LineResult::kUnknownLetter;
    }
    // kFailed costs only the rest of this line. The cases that must end the whole parse have
    // returned above.
    return done ? LineResult::kDone : LineResult::kFailed;
}

// The value of one line after "<letter>=". False for an unknown letter or a
// line that fails the description.
bool ParseLineValue(SessionDescription& sdp, char letter, Scanner& scanner)
{
    // Text left over by an action is given to the same action again, so "a=ptime:20 recvonly" sets
    // first the packet time and then the direction.
    for (;;) {
        scanner.SkipLWS();
        // An empty value such as "s=" does not reach RunAction and counts as read, so an empty c=
        // line is not refused either.
        if (AtLineOrTextEnd(scanner)) {
            return true;  // nothing (more) on the line
        }
        const std::int32_t start = scanner.mPos;
        const LineResult result = RunAction(sdp, letter, scanner);
        if (result == LineResult::kUnknownLetter || result == LineResult::kRefused) {
            return false;
        }
        // A failed action drops the rest of the line; so does one that took
        // nothing, or the same text would be read again and again.
        if (result == LineResult::kFailed || scanner.mPos == start) {
            SkipToLineEnd(scanner);
            return true;
        }
    }
}

// Returns 1 when reading came to a regular stop and 0 when a line failed the description; what was
// stored before a failure stays. `message` may be null. Each round takes at least the letter and
// "=", so the loop comes to an end.
int ParseLines(SessionDescription& sdp, Scanner& scanner, _Message* message)
{
    while (!scanner.AtEnd()) {
        const char letter = scanner.mCurrent;
        if (scanner.AtLineEnd()) {
            return 1;  // an empty line ends the description
        }
        if (letter < 'a' || letter > 'z') {
            SipLibraryLogText(0, "Sdp::Parse",
                              "Unexpected non-lower-case text in SDP, calling setInvalidMessageStructureDetected()");
            if (message) {
                message->mInvalidStructure = 1;
            }
            // The remaining text is given up, but the result is 1 and what was read so far stands.
            // The mark on the message is what tells the caller.
            scanner.SetPosition(scanner.mLength);
            return 1;
        }
        // The "=" has to follow the letter directly, so "v =0" is a syntax error.
        scanner.Advance(1);
        if (scanner.AtEnd() || scanner.mCurrent != '=') {
            SipLibraryLogText(0, "Sdp::Parse Syntax error", "Expected '=' to follow the field name.");
            // With a message the scanner moves past the faulty line. Without one it stays just
            // behind the letter.
            if (message) {
                SkipToLineEnd(scanner);
                scanner.ScanLineEnd();
            }
            return 0;
        }
        scanner.Advance(1);
        if (!ParseLineValue(sdp, letter, scanner)) {
            return 0;
        }
        // ParseLineValue returns true only at a line end or the end of the text, so this takes the
        // line break and the next round starts on a letter.
        scanner.ScanLineEnd();
    }
    return 1;
}

}  // namespace

namespace Sdp {

// Returns 1 for a description that was read or for an empty body, and 0 for a failed line or a
// null description. `end` is a position in the buffer and counts only when there is no message.
int Parse(SessionDescription* description, Scanner& scanner, _Message* message, std::int32_t end)
{
    if (!description) {
        return 0;
    }
    scanner.SkipLWS();
    std::int64_t limit = end;
    if (message) {
        // The content length counts from the first character after the skipped white space:
        // position 400 and length 150 give 550. A negative length counts as 0, and the 64-bit sum
        // cannot overflow.
        limit = static_cast<std::int64_t>(scanner.mPos) + std::max<std::int32_t>(message->mContentLength, 0);
    }
    // A declared length beyond the text is cut back: a limit of 550 in a buffer of 500 becomes
    // 500.
    limit = std::clamp<std::int64_t>(limit, 0, scanner.mLength);
    // Nothing to read is a success and leaves the description untouched.
    if (scanner.AtEnd() || scanner.mPos >= limit) {
        return 1;
    }
    // A scanner that ends where the description ends, so no reader can go past it.
    Scanner bounded(scanner);
    bounded.mLength = static_cast<std::int32_t>(limit);
    // The position stays the same, but it is set again because the length has just changed under
    // the scanner.
    bounded.SetPosition(bounded.mPos);
    const int result = ParseLines(*description, bounded, message);
    // Moves the caller's scanner to where reading stopped, after a failure too. That can be short
    // of the limit, for example at an empty line, and the caller's own length was not touched.
    scanner.SetPosition(bounded.mPos);
    return result;
}

}  // namespace Sdp

// o=<user> <session id> <version> IN IP4|IP6 <address>
bool OriginField::Parse(Scanner& scanner)
{
    scanner.ScanNonWhite();
    SetText(mUserName, scanner.Token());
    mSessionId = static_cast<std::uint64_t>(scanner.ScanInt64());
    mSessionVersion = static_cast<std::uint64_t>(scanner.ScanInt64());
    if (!scanner.MatchPrefix("IN")) {
        SipLibraryLogText(0, "Sdp::OriginField", "Expected net-type of 'IN'");
        return false;
    }
    mNetworkType = 0;
    if (!scanner.MatchPrefix("IP") || (scanner.mCurrent != '4' && scanner.mCurrent != '6')) {
        SipLibraryLogText(0, "Sdp::OriginField", "Expected address-type of 'IP' 4 or 6");
        return false;
    }
    mAddressType = scanner.mCurrent == '4' ? kSdpAddressIP4 : kSdpAddressIP6;
    scanner.Advance(1);
    scanner.SkipLWS();
    mAddress.mStore = mStore;
    // The host does not go through IsSdpHost as a connection address does, and a failure drops
    // only the o= line. The fields set above keep their values.
    if (!ParseSdpHost(mAddress, scanner)) {
        SipLibraryLogText(0, "Sdp::OriginField", "Unknown address format");
        return false;
    }
    // Trailing blanks are let through.
    if (!LineEndsHere(scanner)) {
        SipLibraryLogText(0, "Sdp::OriginField", "Unknown characters after address, expected EOL.");
        return false;
    }
    return true;
}

// s=, i=, u=: the rest of the line, blank runs made one blank.
bool TextField::Parse(Scanner& scanner)
{
    // Without a store there is nowhere to put the joined text, so the field ends up empty and the
    // line fails, as it does for a blank text.
    const char* text = mStore ? scanner.ScanLine(mStore) : nullptr;
    mText = text ? scanner.Token() : TextRef();
    return !mText.IsEmpty();
}

// c=IN IP4|IP6 <address>[/<ttl>[/<count>]]
bool Connection::Parse(Scanner& scanner)
{
    // A missing "IN" is logged and reading goes on. Whether the line is refused is decided by the
    // address alone.
    if (!scanner.MatchPrefix("IN")) {
        SipLibraryLogText(0, "Sdp::Connection", "Connection field must start with 'IN'");
    }
    mNetworkType = 0;
    scanner.SkipLWS();
    scanner.ScanWordChars();
    // The type counts as IPv4 unless the word is exactly "IP6".
    mAddressType = scanner.Token().Equals("IP6") ? kSdpAddressIP6 : kSdpAddressIP4;
    scanner.SkipLWS();
    mAddress.mStore = mStore;
    if (!ParseSdpHost(mAddress, scanner) || !IsSdpHost(mAddress)) {
        SipLibraryLogText(0, "Sdp::Connection", "Connection address failed to parse");
        // ParseSdpHost clears the host when it fails itself; this covers a host that was read but
        // turned down by IsSdpHost.
        mAddress.mHost = TextRef();
        return false;
    }
    mTtl = 0;
    mAddressCount = 1;
    if (!scanner.AtEnd() && scanner.mCurrent == '/') {
        scanner.Advance(1);
        mTtl = scanner.ScanNumber();
        if (!scanner.AtEnd() && scanner.mCurrent == '/') {
            scanner.Advance(1);
            mAddressCount = scanner.ScanNumber();
        }
    }
    return true;
}

// k=<method>[:<value>]
bool KeyField::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    if (scanner.ScanAlnum() == 0) {
        SipLibraryLogText(0, "KeyField::Parse", "Expected Method to start key field.");
        return false;
    }
    mMethod = kKeyMethods.Find(scanner.Token());
    if (!scanner.ScanColon()) {
        SipLibraryLogText(0, "KeyField::Parse", "Missing ':' after the method");
        return false;
    }
    // Without a store, or when the scan fails, the value is empty but the key is still accepted.
    mValue = mStore && scanner.ScanFieldLine(mStore) ? scanner.Token() : TextRef();
    return true;
}

// b=<type>:<value>
bool BandwidthField::Parse(Scanner& scanner)
{
    if (scanner.ScanToken(kTokenChar) == 0) {
        return false;
    }
    mType = kBandwidthTypes.Find(scanner.Token());
    // Type 0 means that the name is not in the table, and only then is its text kept.
    if (mType == 0) {
        SetText(mTypeText, scanner.Token());
    }
    scanner.SkipLWS();
    // The colon is optional here, so "AS 128" reads like "AS:128".
    if (!scanner.AtEnd() && scanner.mCurrent == ':') {
        scanner.Advance(1);
    }
    mValue = scanner.ScanNumber();
    return true;
}

// e=<address> [(<name>)] or e=<name> <<address>>
bool EmailField::Parse(Scanner& scanner)
{
    TextRef text;
    // Whether this text is a name or an address shows only in what follows: before "<" it is the
    // name, otherwise it is the address. It is therefore held back and stored later.
    scanner.ScanDisplayText(text);
    bool hasAddress = false;
    if (!scanner.AtEnd() && scanner.mCurrent == '<') {
        SetText(mDisplayName, text);
        scanner.Advance(1);
        SetText(mAddress, TextWithinLine(scanner, '>'));
        hasAddress = true;
        SkipBlanks(scanner);
    }
    // Also reached after "<address>", in which case the text in parentheses replaces the name read
    // before it.
    if (!scanner.AtEnd() && scanner.mCurrent == '(') {
        scanner.Advance(1);
        SetText(mDisplayName, TextWithinLine(scanner, ')'));
    }
    if (!hasAddress) {
        SetText(mAddress, text);
    }
    return true;
}

// p=<number> [(<name>)] or p=<name> <<number>>
bool PhoneField::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    // The first character picks the form: "+" or a digit starts a number, and other text is read
    // as a name with the number in angle brackets.
    if (!scanner.AtEnd() && (scanner.mCurrent == '+' || IsDigit(scanner.mCurrent))) {
        scanner.ScanPhoneNumber();
        SetText(mNumber, scanner.Token());
        SkipBlanks(scanner);
        if (!scanner.AtEnd() && scanner.mCurrent == '(') {
            scanner.Advance(1);
            SetText(mDisplayName, TextWithinLine(scanner, ')'));
        }
    } else {
        TextRef name;
        const bool angle = TextWithinLine(scanner, '<', name);
        SetText(mDisplayName, name);
        // Without a "<" the whole rest of the line has become the display name, mNumber is not
        // set, and the line still succeeds.
        if (angle) {
            SetText(mNumber, TextWithinLine(scanner, '>'));
        }
    }
    if (!LineEndsHere(scanner)) {
        SipLibraryLogText(0, "Sdp::PhoneField", "Found unknown characters");
        return false;
    }
    return true;
}

// t=<start> <stop>; fails (keeping the values) when start is after stop.
bool TimeField::Parse(Scanner& scanner)
{
    std::int64_t start = 0;
    std::int64_t stop = 0;
    if (!TypedTime::Parse(scanner, start)) {
        return false;
    }
    // Stored before the stop time is read, so it remains when the second value fails.
    mStart = static_cast<std::uint64_t>(start);
    if (!TypedTime::Parse(scanner, stop)) {
        return false;
    }
    mStop = static_cast<std::uint64_t>(stop);
    // Both values are compared as unsigned, and equal ones such as 0 and 0 pass.
    return mStart <= mStop;
}

// r=<interval> <duration> <offset>...
bool RepeatField::Parse(Scanner& scanner)
{
    TypedTime::ParseTyped(scanner, mInterval);
    TypedTime::ParseTyped(scanner, mDuration);
    // "7d 2h 0 30h" gives an interval of 7d, a duration of 2h and the offsets 0 and 30h.
    // SkipBlanks is used so that the search for offsets does not leave the line.
    for (;;) {
        SkipBlanks(scanner);
        if (AtLineOrTextEnd(scanner) || !(IsDigit(scanner.mCurrent) || scanner.mCurrent == '-')) {
            break;
        }
        TypedTime offset;
        if (!TypedTime::ParseTyped(scanner, offset)) {
            break;
        }
        // `offset` lives for one round only and the list keeps pointers, so the entry has to be a
        // copy in the store. An offset that cannot be added is logged and the next one is still
        // read.
        TypedTime* copy = offset.CopyTo(mStore);
        if (!copy || !mOffsets.Add(mStore, copy)) {
            SipLibraryLogText(0, "RepeatField::addOffset", "Cannot add time Offsets");
        }
    }
    return true;
}

// One "<time> <offset>" pair of a z= line; fails for a time of 0.
bool ZoneField::Parse(Scanner& scanner)
{
    // When the time fails the offset is not read and mOffset stays as it was.
    if (!TypedTime::ParseTyped(scanner, mTime) || !TypedTime::ParseTyped(scanner, mOffset)) {
        return false;
    }
    static const std::int64_t kUnitSeconds[] = {1, 60, 3600, 86400};
    std::int64_t seconds = 0;
    // The mask keeps the index within the four entries. A value of 2 with unit 2 gives 2 * 3600 =
    // 7200 seconds.
    const bool overflow = __builtin_mul_overflow(mTime.mValue, kUnitSeconds[mTime.mUnit & 3], &seconds);
    // A product too large for 64 bits cannot be zero, so an overflow counts as a time other than
    // 0.
    return overflow || seconds != 0;
}

// a=avf[:]avc=<bool> prio=<bool>
bool AvfAttribute::Parse(Scanner& scanner)
{
    scanner.SkipLWS();
    if (!scanner.AtEnd() && scanner.mCurrent == ':') {
        scanner.Advance(1);
    }
    // LineEndsHere also skips the blanks between pairs, so the key scan starts on the key itself.
    while (!LineEndsHere(scanner) && scanner.ScanHashToken(kAlnumChar)) {
        const int key = FindHashKey(scanner.Key(), kAvfKeys);
        // Key 1 sets mAvc and key 2 sets mPrio. With an unknown key the rest of the line is
        // skipped, but the pairs before it keep their effect and the attribute succeeds.
        if (key != 1 && key != 2) {
            SipLibraryLogText(0, "AvfAttribute", "Parse unrecognised key name.");
            SkipToLineEnd(scanner);
            break;
        }
        scanner.SkipLWS();
        if (!scanner.AtEnd() && scanner.mCurrent == '=') {
            scanner.Advance(1);
        }
        (key == 1 ? mAvc : mPrio) = scanner.ScanBool() ? 1 : 0;
        // Set once a pair has been read, so an attribute with no pairs succeeds but does not count
        // as present.
        mPresent = 1;
    }
    return true;
}

namespace {

// A decimal of 0 to 65535 (blanks before it skipped); false for none or a larger one.
bool ScanUInt16(Scanner& scanner, std::uint16_t& number)
{
    scanner.SkipLWS();
    std::uint32_t value = 0;
    int digits = 0;
    while (!scanner.AtEnd() && IsDigit(scanner.mCurrent)) {
        // Capping at 65536 in each step keeps the next product at 655369 or less, so a long run of
        // digits cannot wrap round to a small number. 70000 ends as 65536, and the remaining
        // digits are still consumed.
        value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(scanner.mCurrent - '0'), 0x10000);
        ++digits;
        scanner.Advance(1);
    }
    // A value that is too large is stored as 0, because 65536 does not fit in 16 bits. The caller
    // has to go by the result.
    number = static_cast<std::uint16_t>(value);
    return digits > 0 && value <= 0xFFFF;
}

// For "audio 5004/2 RTP/AVP 0 96" it stores port 5004 and a count of 2 and creates codecs for 0
// and 96. What was stored before a failure stays in the media description.
MediaLine ReadMediaLine(MediaDescription& media, Scanner& scanner)
{
    if (scanner.ScanToken(kTokenChar) == 0) {
        return MediaLine::kDropped;
    }
    media.mKind = kMediaTypes.Find(scanner.Token());
    bool ports = ScanUInt16(scanner, media.mPort);
    if (ports && !scanner.AtEnd() && scanner.mCurrent == '/') {  // <port>/<number of ports>
        scanner.Advance(1);
        ports = ScanUInt16(scanner, media.mPortCount);
    }
    // Covers a bad port count as well as a bad port. Port 0 is in range and passes.
    if (!ports) {
        SipLibraryLogText(0, "MediaField::Parse", "Port missing or out of range");
        return MediaLine::kRefused;
    }
    // A line that ends after its ports is accepted, without a transport or formats.
    if (!scanner.ScanHashTokenOr('/')) {
        return MediaLine::kRead;
    }
    const int transport = FindHashKey(scanner.Key(), kSdpTransportKeys);
    media.mTransport = static_cast<std::uint8_t>(transport > 0 ? transport : 0);
    if (media.mTransport == kSdpTransportUnknown) {
        // The text has to be copied now, because the hash buffer is overwritten by later scans.
        SetStoredText(media.mStore, media.mTransportText,
                      TextRef(scanner.mHashBuffer, static_cast<std::uint32_t>(scanner.mHashLength)));
    }
    scanner.SkipLWS();
    const bool bfcp = media.mTransport == kSdpTransportTcpBfcp || media.mTransport == kSdpTransportTlsBfcp ||
                      media.mTransport == kSdpTransportUdpBfcp;
    // Application media can go either way: its formats are payload types unless the transport is
    // one of the three BFCP ones.
    const bool payloadTypes = media.mKind == kSdpMediaAudio || media.mKind == kSdpMediaVideo ||
                              media.mKind == kSdpMediaText || media.mKind == kSdpMediaControl ||
                              (media.mKind == kSdpMediaApplication && !bfcp);
    if (payloadTypes) {
        while (!scanner.AtEnd() && IsDigit(scanner.mCurrent)) {
            Codec* codec = media.newCodec();
            if (!codec) {
                SipLibraryLogText(0, "MediaField::Parse", "Can't allocate codec");
                return MediaLine::kDropped;
            }
            // The codec points back at its media description, which must therefore stay at its
            // address while the codec is in use.
            codec->mMedia = &media;
            std::uint16_t payloadType = 0;
            // The loop condition has already seen a digit, so a failure here can only mean a
            // number above 65535.
            if (!ScanUInt16(scanner, payloadType)) {
                SipLibraryLogText(0, "MediaField::Parse", "Payload type out of range");
                return MediaLine::kRefused;
            }
            codec->setPayloadType(payloadType);
            scanner.SkipLWS();
        }
        // Without digits, or with other text behind them, the next token is kept as the format, so
        // application media can name a format instead of numbers.
        if (AtLineOrTextEnd(scanner)) {
            return MediaLine::kRead;
        }
    } else if (media.mKind == kSdpMediaApplication) {
        // Reached only with a BFCP transport, since other application media took the branch above.
        // From here on the kind alone marks the media as BFCP.
        media.mKind = kSdpMediaBfcp;
    }
    if (scanner.ScanToken(kTokenChar) > 0) {
        SetStoredText(media.mStore, media.mFormat, scanner.Token());
    }
    return MediaLine::kRead;
}

}  // namespace

namespace MediaField {

// Dropped and refused lines both come out as false, so a caller that has to tell them apart needs
// ReadMediaLine.
bool Parse(MediaDescription& media, Scanner& scanner) { return ReadMediaLine(media, scanner) == MediaLine::kRead; }

}  // namespace MediaField

}  // namespace com::norvane::sip
