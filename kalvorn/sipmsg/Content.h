// Message bodies. A Content lives in its message's store, hangs off the
// message (or off a multipart body as one of its parts) and ends with the
// store; it has no destructor of its own. Its Media base is the body's media
// type; its header list holds a multipart part's own headers.
#pragma once

#include <cstdint>

#include <new>

#include "sipmsg/Media.h"
#include "sipmsg/Message.h"
#include "sipmsg/RStoreVector.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class Header;
class Scanner;
class UnknownContent;
class _Message;

class Content : public Media {
public:
    explicit Content(_Message* store) : mStore(store) {}
    Content(const Content&) = default;
    Content& operator=(const Content&) = default;
    virtual ~Content() = default;

    // "Content-Type: " with the media type, the part's other headers, and the empty line.
    virtual bool WriteHeaders(Builder& builder) const;
    virtual void WriteType(Builder& builder) const;
    // The body text; true when something was written.
    virtual bool WriteBody(Builder& builder) = 0;
    virtual void Clear() = 0;
    // A copy in another store, or null.
    virtual Content* CopyTo(_Message* store) const = 0;
    virtual bool Parse(Scanner& scanner) = 0;
    virtual std::uint32_t GetLength() const { return 0; }
    virtual bool IsEmpty() const = 0;
    virtual void SetLength(std::uint32_t) {}
    virtual UnknownContent* AsUnknown() { return nullptr; }

    _Message* GetStore() const { return mStore; }
    bool IsMessageBody() const;
    // The n-th (from 0) header of the type in this body's own headers, or null.
    Header* FindHeader(std::uint32_t type, int n) const;

    _Message* mStore;
    RStoreVector mHeaders;
};

// Raw bytes of a body, copied into the store.
class UnknownContent : public Content {
public:
    using Content::Content;

    bool WriteBody(Builder& builder) override;
    void Clear() override;
    Content* CopyTo(_Message* store) const override;
    bool Parse(Scanner& scanner) override;
    std::uint32_t GetLength() const override { return mLength; }
    bool IsEmpty() const override { return mLength == 0; }
    void SetLength(std::uint32_t length) override { mLength = length; }
    UnknownContent* AsUnknown() override { return this; }
    const char* GetData() const { return mData; }

    const char* mData = nullptr;  // NUL-terminated copy in the store
    std::uint32_t mLength = 0;

protected:
    // The raw copy of GetLength() bytes from the scanner.
    bool ParseRaw(Scanner& scanner);
    bool CopyDataTo(UnknownContent& copy) const;
};

class QSIGContent : public UnknownContent {
public:
    explicit QSIGContent(_Message* store);

    bool WriteHeaders(Builder& builder) const override;
    void Clear() override;
    Content* CopyTo(_Message* store) const override;
    bool Parse(Scanner& scanner) override;

    std::uint32_t mVersion = 0;  // 1: iso
};

// message/sipfrag: a status line, or raw text.
class SipFragContent : public UnknownContent {
public:
    explicit SipFragContent(_Message* store);

    bool WriteBody(Builder& builder) override;
    void Clear() override;
    Content* CopyTo(_Message* store) const override;
    bool Parse(Scanner& scanner) override;
    bool IsEmpty() const override;

    std::uint32_t mStatusCode = 0;
    TextRef mReasonPhrase;
};

// application/vnd.norvane.trh: raw text with four values picked out of it.
class VndNorvaneTrhContent : public UnknownContent {
public:
    explicit VndNorvaneTrhContent(_Message* store);

    Content* CopyTo(_Message* store) const override;
    bool Parse(Scanner& scanner) override;

    TextRef mText;
    TextRef mBackupServer;
    TextRef mOstraServer;
    TextRef mOstraSecurePort;
    TextRef mUserName;
};

// An object of a content class in the store, zeroed and aligned; null when full.
template <class T>
T* NewContent(_Message* store)
{
    static_assert(alignof(T) <= kArenaAlignment);
    void* memory = store ? store->Allocate(sizeof(T), true, true) : nullptr;
    return memory ? new (memory) T(store) : nullptr;
}

}  // namespace com::norvane::sip
