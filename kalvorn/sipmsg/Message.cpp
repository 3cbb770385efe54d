#include "sipmsg/Message.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include "sipmsg/Content.h"
#include "sipmsg/InfoHeaders.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/MIMEContent.h"
#include "sipmsg/MediaTypeHeaders.h"
#include "sipmsg/SessionDescription.h"
#include "sipmsg/SipLog.h"
#include "sipmsg/ValueHeaders.h"
#include "sipmsg/ViaHeader.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kParseTag = "_Message::Parse";

std::atomic<int> gMessageCount{0};

}  // namespace

_Message::_Message(std::uint32_t arenaSize, std::uint8_t vectorIncrement, std::uint32_t slotCount)
    : RStore(sizeof(_Message), slotCount, arenaSize, vectorIncrement), mRequestURI(this, 2)
{
    mRequestURI.mLr = -1;
    const int count = ++gMessageCount;
    SipLibraryLog(2, "_Message::constructor", "count=%d, this=%p", count, static_cast<void*>(this));
    LookupHeaderType(HashKey{});  // the registry exists before the first parse
}

_Message* _Message::New(std::uint32_t arenaSize, std::uint8_t vectorIncrement, std::uint32_t slotCount)
{
    void* block = RStore::Create(sizeof(_Message), arenaSize, slotCount);
    return block ? new (block) _Message(arenaSize, vectorIncrement, slotCount) : nullptr;
}

bool _Message::Fail(const char* text)
{
    SipLibraryLogText(0, kParseTag, text);
    return false;
}

int _Message::Parse(const char* text, std::size_t length)
{
    if (!text || length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        Fail("Message text missing or too long");
        return 0;
    }
    mScanner.Init(text, static_cast<std::int32_t>(length));
    mSipVersion = 0;
    if (mScanner.MatchPrefix("SIP/2.0")) {
        mSipVersion = 2;
        mStatusCode = static_cast<std::uint16_t>(mScanner.ScanNumber());
        const char* reason = mScanner.ScanLine(this);
        mReasonPhrase = reason ? mScanner.Token() : TextRef();
        if (!mScanner.ScanCRLF()) {
            Fail("Expected CR/LF to terminate status line.");
            Fail("Expected Status Line to start response message.");
            return 0;
        }
        if (!ParseHeaderLines()) {
            Fail("Expected CR/LF to terminate headers.");
            return 0;
        }
    } else {
        mRequest = 1;
        mMethod = mScanner.ScanRequestMethod();
        if (mMethod == kMethodUnknown) {
            Fail("Expected a known Method in the request line.");
            return 0;
        }
        if (!mRequestURI.Parse(mScanner)) {
            Fail("Expected Request URI after method");
            return 0;
        }
        mScanner.SkipLWS();
        if (!mScanner.MatchPrefix("SIP/2.0")) {
            Fail("Expected Sip version SIP/2.0");
            return 0;
        }
        mSipVersion = 2;
        if (!mScanner.ScanCRLF()) {
            Fail("Expected cr/lf at end of request line.");
            return 0;
        }
        if (!ParseHeaderLines()) {
            Fail("Expected CR/LF (blank line) to terminate header section.");
            return 0;
        }
    }
    if (mContentLength >= 1 && !ParseBody()) {
        return 0;
    }
    return 2;
}

bool _Message::ParseHeaderLines()
{
    mBadHeaderLine = false;
    while (ParseHeaderLine()) {
    }
    // A header line that failed after its name ends the headers, and with them the
    // message: the line end after the failure is not the empty line.
    return !mBadHeaderLine && mScanner.ScanCRLF();
}

bool _Message::ParseHeaderLine()
{
    mScanner.SkipLWS();
    if (!mScanner.ScanHashToken(kTokenChar)) {
        // No name: the end of the headers, unless a name was too long to read.
        mBadHeaderLine = mScanner.mHashLength > 0;
        return false;
    }
    mBadHeaderLine = true;
    Header* header = FindOrCreateHeader(mScanner);
    if (!header) {
        return false;
    }
    if (!mScanner.ScanColon()) {
        return Fail("Expected ':' to follow header name");
    }
    const char* name = RegistryHeaderName(header->mType);
    if (!header->Parse(mScanner)) {
        SipLibraryLogText(0, name, "Header not parsed correctly");
        return false;
    }
    if (!mScanner.ScanCRLF()) {
        SipLibraryLogText(0, name, "Parse failed early, Expected CR/LF to terminate header.");
        return false;
    }
    mBadHeaderLine = false;
    return true;
}

Header* _Message::FindOrCreateHeader(const Scanner& scanner, bool forPart)
{
    const std::uint32_t type = LookupHeaderType(scanner.Key());
    Header* header = forPart ? CreateHeader(type) : NewHeader(type);
    if (header) {
        return header;
    }
    SipLibraryLogText(2, "Header not implemented", scanner.mHashBuffer);
    auto* extension = static_cast<ExtensionHeader*>(CreateHeader(kHeaderExtension));
    if (extension) {
        const auto length = static_cast<std::uint32_t>(scanner.mHashLength);
        const char* name = CopyString(scanner.mHashBuffer, length);
        extension->mName = name ? TextRef(name, length) : TextRef();
    }
    if (!extension || extension->mName.IsNull()) {
        SipLibraryLogText(0, "Unknown header type", "Header not processed");
        return nullptr;
    }
    return extension;
}

Header* _Message::NewHeader(std::uint32_t type)
{
    if ((type == kHeaderCallId || type == kHeaderCSeq) && HeaderCount(type) > 0) {
        return GetHeader(type);
    }
    return type >= 1 && type <= 84 ? CreateHeader(type) : nullptr;
}

bool _Message::ParseBody()
{
    const auto* contentType = static_cast<const ContentTypeHeader*>(GetHeader(kHeaderContentType));
    const auto length = static_cast<std::uint32_t>(mContentLength);
    const auto* via = static_cast<const ViaHeader*>(GetHeader(kHeaderVia));
    const auto remaining = static_cast<std::uint32_t>(mScanner.mLength - mScanner.mPos);
    if ((!via || via->mTransport == kTransportUdp) && length != remaining) {
        SipLibraryLogText(0, "Content length wrong", "Length does not match UDP buffer space left");
        return false;
    }
    Content* content = CreateContent(contentType, length);
    if (!content) {
        return false;
    }
    mBody = content;
    return content->Parse(mScanner);
}

Content* _Message::CreateContent(const ContentTypeHeader* contentType, std::uint32_t length)
{
    Content* content = nullptr;
    if (!contentType) {
        content = NewContent<UnknownContent>(this);
    } else {
        switch (mContentType.mSubtype) {
        case 1:
            content = NewContent<SessionDescription>(this);
            break;
        case 11:
            content = NewContent<SipFragContent>(this);
            break;
        case 16:
            content = NewContent<QSIGContent>(this);
            break;
        case 28:
            content = NewContent<VndNorvaneTrhContent>(this);
            break;
        case 9:
        case 23:
            if (auto* multipart = NewContent<MIMEContent>(this)) {
                multipart->mBoundary = contentType->mBoundary;
                if (StoreStringField(multipart->mBoundary, this)) {
                    content = multipart;
                }
            }
            break;
        default:
            content = NewContent<UnknownContent>(this);
            break;
        }
    }
    if (!content) {
        SipLibraryLog(0, "_Message::Build", "Can't allocate space for unknown content body length=%d",
                      static_cast<int>(length));
        return nullptr;
    }
    if (contentType) {
        content->mType = mContentType.mType;
        content->mCharset = mContentType.mCharset;
        content->mSubtype = mContentType.mSubtype;
        if (content->mSubtype == 0) {
            content->SetSubtypeText(mContentType.mSubtypeText, this);
        }
    }
    content->SetLength(length);
    return content;
}

SessionDescription* _Message::GetSdpContent() const
{
    if (!mBody) {
        return nullptr;
    }
    if (mBody->mSubtype == 1) {
        return dynamic_cast<SessionDescription*>(mBody);
    }
    if (mBody->mSubtype == 9) {
        if (auto* multipart = dynamic_cast<MIMEContent*>(mBody)) {
            return dynamic_cast<SessionDescription*>(multipart->GetPart(1, 0));
        }
    }
    return nullptr;
}

SessionDescription* _Message::newContentHeader()
{
    auto* description = NewContent<SessionDescription>(this);
    return description && AttachContent(description) ? description : nullptr;
}

std::uint32_t _Message::getNecessarySpaceForMessage() const
{
    const std::uint32_t used = BuilderLength(*this);
    const std::uint32_t size = std::max<std::uint32_t>(used, 2000) + 1000;
    SipLibraryLog(2, "_Message::getNecessarySpaceForMessage", "use buffer size = %d, length = %d.",
                  static_cast<int>(size), static_cast<int>(used));
    return size;
}

bool _Message::AttachContent(Content* content)
{
    if (!mBody) {
        mBody = content;
        return true;
    }
    if (!content) {
        return false;
    }
    if (auto* multipart = dynamic_cast<MIMEContent*>(mBody)) {
        return multipart->AddPart(content);
    }
    if (auto* multipart = dynamic_cast<MIMEContent*>(content)) {
        Content* previous = mBody;
        mBody = multipart;
        return multipart->AddPart(previous);
    }
    Content* previous = mBody;
    mBody = nullptr;
    MIMEContent* multipart = GetOrCreateMultipart();
    return multipart && multipart->AddPart(previous) && multipart->AddPart(content);
}

MIMEContent* _Message::NewMultipart()
{
    if (auto* multipart = dynamic_cast<MIMEContent*>(mBody)) {
        return multipart;
    }
    return NewContent<MIMEContent>(this);
}

MIMEContent* _Message::GetOrCreateMultipart()
{
    if (auto* multipart = dynamic_cast<MIMEContent*>(mBody)) {
        return multipart;
    }
    MIMEContent* multipart = NewContent<MIMEContent>(this);
    return multipart && AttachContent(multipart) ? multipart : nullptr;
}

int _Message::HeaderCount(std::uint32_t type) const
{
    return type < mSlotCount ? mSlots[type].Count() : 0;
}

Header* _Message::GetHeader(std::uint32_t type, int index) const
{
    return type < mSlotCount ? mSlots[type].ItemAs<Header>(index) : nullptr;
}

CallIdHeader* _Message::GetCallId()
{
    return static_cast<CallIdHeader*>(NewHeader(kHeaderCallId));
}

CSeqHeader* _Message::GetCSeq()
{
    return static_cast<CSeqHeader*>(NewHeader(kHeaderCSeq));
}

RAckHeader* _Message::NewRAck()
{
    return static_cast<RAckHeader*>(NewHeader(kHeaderRAck));
}

GeolocationErrorHeader* _Message::NewGeolocationError()
{
    return static_cast<GeolocationErrorHeader*>(NewHeader(kHeaderGeolocationError));
}

}  // namespace com::norvane::sip
