// _Message: one SIP request or response together with the store that holds
// everything belonging to it. The message object sits at the start of its
// store block, its headers in the store's slots (slot n holds the headers of
// type n, in the order they were created) and its texts and bodies in the
// arena.
//
//   _Message* message = _Message::New(47160, 4, kMessageSlotCount);
//   if (message && message->Parse(text, length) == 2) { ... GetSdpContent() ... }
//   message->Release();
//
// Parsed values may point into the parsed text, which must stay valid while
// the message is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sipmsg/Header.h"
#include "sipmsg/Media.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/URI.h"

namespace com::norvane::sip {

class Content;
class ContentTypeHeader;
class CSeqHeader;
class CallIdHeader;
class GeolocationErrorHeader;
class MIMEContent;
class RAckHeader;
class SessionDescription;

class _Message : public RStore {
public:
    // Constructs the message in a block from RStore::Create(sizeof(_Message), arenaSize, slotCount).
    _Message(std::uint32_t arenaSize, std::uint8_t vectorIncrement, std::uint32_t slotCount);
    // Create and construct; null when the block cannot be allocated.
    static _Message* New(std::uint32_t arenaSize, std::uint8_t vectorIncrement, std::uint32_t slotCount);

    // 2 on success, 0 on failure (with a level-0 line through the library's log hook).
    int Parse(const char* text, std::size_t length);

    // The SDP body: the body itself, or the first SDP part of a multipart/mixed body; else null.
    SessionDescription* GetSdpContent() const;
    // A new, empty SDP body attached to the message; null when the arena is exhausted.
    SessionDescription* newContentHeader();
    // Output buffer size for writing the content: max(arena used, 2000) + 1000.
    std::uint32_t getNecessarySpaceForMessage() const;

    // The header factory: a new header of the type (the existing one for
    // Call-ID and CSeq); null outside 1..84 or when the arena is exhausted.
    Header* NewHeader(std::uint32_t type);
    bool ParseHeaderLine();
    // The header for the name in the scanner's hash buffer: a registered type
    // or an ExtensionHeader. A part header (`forPart`) is always a new one.
    Header* FindOrCreateHeader(const Scanner& scanner, bool forPart = false);
    bool ParseBody();
    Content* CreateContent(const ContentTypeHeader* contentType, std::uint32_t length);

    // Bodies.
    bool AttachContent(Content* content);
    // The body when it is multipart, else a new, unattached multipart/mixed body.
    MIMEContent* NewMultipart();
    // The body when it is multipart, else a new multipart/mixed body attached to the message.
    MIMEContent* GetOrCreateMultipart();

    // Header access.
    int HeaderCount(std::uint32_t type) const;
    Header* GetHeader(std::uint32_t type, int index = 0) const;
    CallIdHeader* GetCallId();
    CSeqHeader* GetCSeq();
    RAckHeader* NewRAck();
    GeolocationErrorHeader* NewGeolocationError();

    URI mRequestURI;
    TextRef mReasonPhrase;
    Content* mBody = nullptr;
    std::uint32_t mMethod = 0;  // kMethods; 0 for responses
    std::uint16_t mStatusCode = 0;
    std::uint8_t mSipVersion = 0;  // 2 once "SIP/2.0" was read
    std::uint8_t mRequest = 0;
    std::uint32_t mInvalidStructure = 0;  // set by the SDP parser
    Scanner mScanner;
    Media mContentType;  // filled by Content-Type headers (of the message, then of each part)
    std::int32_t mContentLength = 0;
    std::int32_t mMultipartParts = 0;  // parts read so far, nested ones included

private:
    Header* CreateHeader(std::uint32_t type);
    // Header lines and the empty line after them.
    bool ParseHeaderLines();

    bool mBadHeaderLine = false;
    bool Fail(const char* text);
};

}  // namespace com::norvane::sip
