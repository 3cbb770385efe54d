// Timer, subscription and dialog headers: Event, Subscription-State,
// Session-Expires, Min-SE, Retry-After, Reason, Warning, Join, Replaces,
// Request-Disposition, User-To-User, Privacy and P-Charging-Vector.
#pragma once

#include "sipmsg/Header.h"
#include "sipmsg/Parameters.h"
#include "sipmsg/ReasonInfo.h"

namespace com::norvane::sip {

class EventHeader final : public ParameterHeader {
public:
    EventHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 1) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mPackage;
    TextRef mId;
};

class SubscriptionStateHeader final : public ParameterHeader {
public:
    static constexpr std::uint32_t kExpiresAbsent = 0xFFFFFFFFu;

    SubscriptionStateHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    std::uint32_t mExpires = kExpiresAbsent;
    std::int32_t mRetryAfter = -1;
    TextRef mReason;
    std::uint32_t mState = 0;  // kSubscriptionStates
};

class SessionExpiresHeader final : public ParameterHeader {
public:
    SessionExpiresHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;

    std::uint32_t mDelta = 0;
    std::uint32_t mRefresher = 0;  // kRefreshers
};

class MinSEHeader final : public ParameterHeader {
public:
    MinSEHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 4) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mDelta = 0;
};

class RetryAfterHeader final : public ParameterHeader {
public:
    RetryAfterHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    std::int32_t mSeconds = 0;
    std::int32_t mDuration = 0;
    TextRef mComment;
};

class ReasonHeader final : public ParameterHeader {
public:
    ReasonHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    ReasonInfo mReason;
};

// One header per comma-separated warning.
class WarningHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    std::uint32_t mCode = 0;
    TextRef mAgent;
    TextRef mText;

private:
    // One warning; false when it has no agent (or its quoted text is broken).
    bool ParseOne(Scanner& scanner);
};

// Join and Replaces: a dialog's call-id and tags.
class DialogIdHeader : public ParameterHeader {
public:
    using ParameterHeader::ParameterHeader;

    bool Write(Builder& builder) const override;
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mCallId;
    TextRef mToTag;
    TextRef mFromTag;
    std::uint8_t mEarlyOnly = 0;  // Replaces only
};

class JoinHeader final : public DialogIdHeader {
public:
    JoinHeader(_Message* message, std::uint32_t type) : DialogIdHeader(message, type, 2) {}

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
};

class ReplacesHeader final : public DialogIdHeader {
public:
    ReplacesHeader(_Message* message, std::uint32_t type) : DialogIdHeader(message, type, 1) {}

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
};

class RequestDispositionHeader final : public Header {
public:
    using Header::Header;

    // Comma-separated directives; the list ends at anything else.
    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

    std::uint32_t mDirectives = 0;  // bit i: directive i
};

class UserToUserHeader final : public ParameterHeader {
public:
    UserToUserHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 1) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mData;
    std::uint8_t mHex = 0;
};

// Privacy values as bits (PrivacyValue); other values are kept as generic
// parameters with the bit 32 and written after the known ones.
class PrivacyHeader final : public ParameterHeader {
public:
    PrivacyHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 1) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;

    std::uint32_t mPrivacy = 0;
};

class PChargingVectorHeader final : public ParameterHeader {
public:
    PChargingVectorHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2) {}

    // Needs an icid-value.
    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mIcidValue;
    TextRef mIcidGeneratedAt;
    TextRef mOrigIoi;
    TextRef mTermIoi;
};

}  // namespace com::norvane::sip
