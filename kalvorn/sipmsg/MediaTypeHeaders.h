// Headers that describe or negotiate a message body: Content-Type and Accept
// (media types), the encodings, the languages and Content-Disposition.
#pragma once

#include "sipmsg/Header.h"
#include "sipmsg/Media.h"
#include "sipmsg/Parameters.h"

namespace com::norvane::sip {

// Content-Type: its media type is the message's own content type, which a
// parse sets (for the message, or for the multipart part being read).
class ContentTypeHeader final : public Header, public Parameters {
public:
    ContentTypeHeader(_Message* message, std::uint32_t type) : Header(message, type), Parameters(1) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    // "charset..." sets the message's charset, "boundary..." the boundary.
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();
    // The subtype of the message's content type.
    std::uint32_t GetSubtype() const;

    TextRef mBoundary;
};

class MediaTypeHeader : public Header, public Parameters, public Media {
public:
    MediaTypeHeader(_Message* message, std::uint32_t type, std::int16_t room) : Header(message, type), Parameters(room) {}
};

class AcceptHeader final : public MediaTypeHeader {
public:
    AcceptHeader(_Message* message, std::uint32_t type) : MediaTypeHeader(message, type, 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    float mQ = -1.0f;

protected:
    bool ParseValue(Scanner& scanner) override;
};

class EncodingHeader : public Header, public Parameters {
public:
    EncodingHeader(_Message* message, std::uint32_t type) : Header(message, type), Parameters(4) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    TextRef mCoding;

protected:
    bool ParseValue(Scanner& scanner) override;
};

class AcceptEncodingHeader final : public EncodingHeader {
    using EncodingHeader::EncodingHeader;
};
class ContentEncodingHeader final : public EncodingHeader {
    using EncodingHeader::EncodingHeader;
};

class AcceptLanguageHeader final : public Header, public Parameters {
public:
    AcceptLanguageHeader(_Message* message, std::uint32_t type) : Header(message, type), Parameters(2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mLanguage;
    float mQ = -1.0f;

protected:
    bool ParseValue(Scanner& scanner) override;
};

// One header per language of a comma-separated list.
class ContentLanguageHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    TextRef mLanguage;

protected:
    bool ParseValue(Scanner& scanner) override;
};

class ContentDispositionHeader final : public Header, public Parameters {
public:
    ContentDispositionHeader(_Message* message, std::uint32_t type) : Header(message, type), Parameters(2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    std::uint32_t mDisposition = 0;  // kContentDispositions
    std::uint32_t mHandling = 0;     // kDispositionHandling
};

}  // namespace com::norvane::sip
