// Headers whose value is one text, one identifier, one or a few numbers, or
// a set of keywords from a fixed table.
#pragma once

#include "sipmsg/Header.h"

namespace com::norvane::sip {

// The rest of the line as text (blanks folded). Date, Organization and
// Proxy-Require need a text that is not empty.
class TextHeader : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    TextRef mText;
};

class APLocHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class AlternateCLIHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class DateHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class GeolocationRoutingHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class OrganizationHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class ProxyRequireHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class ServerHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class SubjectHeader final : public TextHeader {
    using TextHeader::TextHeader;
};
class UserAgentHeader final : public TextHeader {
    using TextHeader::TextHeader;
};

// word[@word], as a Call-ID.
class IdentifierHeader : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    TextRef mId;
};

class CallIdHeader final : public IdentifierHeader {
    using IdentifierHeader::IdentifierHeader;
};
class NvCorrelationIdHeader final : public IdentifierHeader {
    using IdentifierHeader::IdentifierHeader;
};
class Nv3pccReferIdHeader final : public IdentifierHeader {
    using IdentifierHeader::IdentifierHeader;
};

// A comma-separated list: one header per identifier.
class InReplyToHeader final : public IdentifierHeader {
public:
    using IdentifierHeader::IdentifierHeader;

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

protected:
    bool ParseValue(Scanner& scanner) override;
};

// An unsigned decimal number (no digit: 0).
class NumberHeader : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mValue = 0;
};

class MaxForwardsHeader final : public NumberHeader {
    using NumberHeader::NumberHeader;
};
class MinExpiresHeader final : public NumberHeader {
    using NumberHeader::NumberHeader;
};
class RSeqHeader final : public NumberHeader {
    using NumberHeader::NumberHeader;
};
// Only the delta-seconds form.
class ExpiresHeader final : public NumberHeader {
public:
    using NumberHeader::NumberHeader;
    bool Parse(Scanner& scanner) override;
};

class MIMEVersionHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint16_t mMajor = 0;
    std::uint16_t mMinor = 0;
};

class CSeqHeader final : public Header {
public:
    using Header::Header;

    // The number and a known method.
    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mMethod = 0;  // kMethods
    std::uint32_t mSequence = 0;
};

class RAckHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mResponseNumber = 0;
    std::uint32_t mCSeqNumber = 0;
    std::uint32_t mMethod = 0;
};

class TimestampHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    double mTime = 0;
    float mDelay = 0;
};

// The length is the message's content length; written as five reserved
// characters so that the final length can be filled in.
class ContentLengthHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
};

class PriorityHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mPriority = 0;  // kPriorities
};

// "namespace.priority"; the parsed value is split at its first ".".
class ResourcePriorityHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    TextRef mValue;
    TextRef mNamespace;
    TextRef mPriority;
};

// Methods: bit (m - 1) for method m.
class AllowHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mMethods = 0;
};

// Event packages: bit (e - 1) for package e.
class AllowEventsHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mEvents = 0;
};

// An option-tag set.
class OptionTagHeader : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mTags = 0;
};

class RequireHeader final : public OptionTagHeader {
    using OptionTagHeader::OptionTagHeader;
};
class SupportedHeader final : public OptionTagHeader {
    using OptionTagHeader::OptionTagHeader;
};
class UnsupportedHeader final : public OptionTagHeader {
    using OptionTagHeader::OptionTagHeader;
};

}  // namespace com::norvane::sip
