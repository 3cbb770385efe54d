// Caller-preference, feature and conference headers: Accept-Contact,
// Reject-Contact, FeatureCap, Feature-Caps, P-Conference and Norvane-User-Data.
#pragma once

#include "sipmsg/DialogHeaders.h"
#include "sipmsg/RStoreVector.h"
#include "sipmsg/URI.h"

namespace com::norvane::sip {

class OutboundServerAddress;

// Accept-Contact and Reject-Contact: "*" and the line-appearance parameters.
class ContactPreferenceHeader : public ParameterHeader {
public:
    using ParameterHeader::ParameterHeader;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    std::int16_t mLine = 0;
    std::uint8_t mRequire = 0;
    std::uint8_t mExplicit = 0;
    TextRef mTermReaction;  // Accept-Contact only
};

class AcceptContactHeader final : public ContactPreferenceHeader {
public:
    AcceptContactHeader(_Message* message, std::uint32_t type) : ContactPreferenceHeader(message, type, 3) {}
};
class RejectContactHeader final : public ContactPreferenceHeader {
public:
    RejectContactHeader(_Message* message, std::uint32_t type) : ContactPreferenceHeader(message, type, 2) {}
};

// One outbound-server feature tag per line: the server list or the service route.
class FeatureCapHeader final : public ParameterHeader {
public:
    FeatureCapHeader(_Message* message, std::uint32_t type);

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    URI mServiceRoute;
    std::uint8_t mHasServiceRoute = 0;
    RStoreVector mServers;  // OutboundServerAddress*

private:
    bool ParseTag(Scanner& scanner);
    // A new, empty server at the end of the list, or null.
    OutboundServerAddress* NewServer();
};

class FeatureCapsHeader final : public ParameterHeader {
public:
    enum Flag : std::uint32_t { kSipsHandling = 1, kMobileDeviceNotification = 2, kExtClient = 4 };

    FeatureCapsHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2) {}

    bool Parse(Scanner& scanner) override;
    // "Feature-Caps: *" with the sips-handling and mobile-device-notification flags.
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;

    std::uint32_t mFlags = 0;
};

// Conference dial-in data; the parser keeps every parameter as a generic one.
class PConferenceHeader final : public ParameterHeader {
public:
    PConferenceHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 4) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    TextRef mOutdialPrompt;
    TextRef mFeedbackPrompts;
    TextRef mVideo;
    TextRef mWebCollaboration;
    TextRef mTDLP;
    TextRef mMeetingID;
    TextRef mMeetingPasscode;
    TextRef mCorrelationToken;
};

// Digits collected from the user: at most 16, with the three fixed parameters.
class NorvaneUserDataHeader final : public ParameterHeader {
public:
    static constexpr std::uint32_t kMaxDigits = 16;

    NorvaneUserDataHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 3) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mDigits;
    std::uint8_t mPurpose = 0;
    std::uint8_t mContent = 0;
    std::uint8_t mEncoding = 0;
};

}  // namespace com::norvane::sip
