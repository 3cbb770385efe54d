// Headers whose value is a SIP address: From, To, Route, Record-Route,
// Reply-To, Refer-To, Referred-By, P-Asserted-Identity, P-Preferred-Identity,
// P-Called-Party-ID and Diversion (AddressHeader), and Contact.
//
// An address header is itself the Address; the parameters after the address
// are offered to the class's MapParam (which also sees the parameters of an
// addr-spec URI) and the rest are kept as header parameters.
#pragma once

#include "sipmsg/Address.h"
#include "sipmsg/Header.h"
#include "sipmsg/Parameters.h"

namespace com::norvane::sip {

class AddressHeader : public Header, public Address {
public:
    AddressHeader(_Message* message, std::uint32_t type, std::int16_t headerParamRoom = 2);

    // The name, the address, the class's fields and (where the class writes them) the header parameters.
    bool Write(Builder& builder) const override;
    // Copies the source's address and header parameters into this header's store.
    virtual bool CopyAddress(const AddressHeader& source);
    // Parameters after the address; false only when the header parameters are full.
    bool ParseParams(Scanner& scanner, char separator);
    bool StoreFields();

    Parameters mHeaderParams;

protected:
    virtual void WriteFields(Builder&) const {}
    virtual bool WritesHeaderParams() const { return true; }
    // A name-addr or addr-spec; on failure the line (when there is one) under the tag.
    bool ParseAddress(Scanner& scanner, const char* tag, const char* failure);
    bool StoreAddress();
};

// From and To: the tag.
class TagAddressHeader : public AddressHeader {
public:
    using AddressHeader::AddressHeader;

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mTag;

protected:
    void WriteFields(Builder& builder) const override;
};

class FromHeader final : public TagAddressHeader {
    using TagAddressHeader::TagAddressHeader;
};
class ToHeader final : public TagAddressHeader {
    using TagAddressHeader::TagAddressHeader;
};

// Route and Record-Route: name-addr values, one header each; a bad address is passed over.
class RouteHeader : public AddressHeader {
public:
    using AddressHeader::AddressHeader;

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

protected:
    bool ParseValue(Scanner& scanner) override;
};

class RecordRouteHeader final : public RouteHeader {
public:
    using RouteHeader::RouteHeader;

protected:
    bool WritesHeaderParams() const override { return false; }
};

// Reply-To and Refer-To take no parameter into a field; full header parameters fail the parse.
class TargetAddressHeader : public AddressHeader {
public:
    using AddressHeader::AddressHeader;

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey&, TextRef) override { return false; }
};

class ReplyToHeader final : public TargetAddressHeader {
    using TargetAddressHeader::TargetAddressHeader;
};
class ReferToHeader final : public TargetAddressHeader {
    using TargetAddressHeader::TargetAddressHeader;
};

class ReferredByHeader final : public AddressHeader {
public:
    using AddressHeader::AddressHeader;

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mCid;

protected:
    void WriteFields(Builder& builder) const override;
};

// P-Asserted-Identity and P-Preferred-Identity: addresses without parameters, one header each.
class IdentityHeader : public AddressHeader {
public:
    IdentityHeader(_Message* message, std::uint32_t type) : AddressHeader(message, type, 0) {}

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }

protected:
    bool ParseValue(Scanner& scanner) override;
    bool WritesHeaderParams() const override { return false; }
};

class PAssertedIdentityHeader final : public IdentityHeader {
    using IdentityHeader::IdentityHeader;
};
class PPreferredIdentityHeader final : public IdentityHeader {
    using IdentityHeader::IdentityHeader;
};

class PCalledPartyIDHeader final : public AddressHeader {
public:
    using AddressHeader::AddressHeader;

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
};

class DiversionHeader final : public AddressHeader {
public:
    using AddressHeader::AddressHeader;

    bool Parse(Scanner& scanner) override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    // reason, privacy, screen, count (the counter) and limit.
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mReason;
    std::uint32_t mCounter = 0;
    std::uint32_t mLimit = 0;
    TextRef mPrivacy;
    TextRef mScreen;

protected:
    bool ParseValue(Scanner& scanner) override;
    void WriteFields(Builder& builder) const override;
};

class ContactHeader final : public Header, public Parameters {
public:
    enum Flag : std::uint8_t {
        kIsFocus = 1,
        kAdjunctOrigination = 2,
        kKeepMpro = 4,
        kIpTolerance = 8,
        kAnat = 16,
        kAaap = 32,
        kEndptRestrict = 64,
        kStirShaken = 128,
    };
    static constexpr std::uint32_t kExpiresAbsent = 0xFFFFFFFFu;

    ContactHeader(_Message* message, std::uint32_t type);

    // "*" or an address, then the parameters; one header per value.
    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    virtual void WriteExtraParams(Builder& builder) const;
    bool StoreFields();

    Address mAddress;
    std::uint8_t mWildcard = 0;  // "*": no address
    float mQ = -1.0f;
    std::uint32_t mExpires = kExpiresAbsent;
    TextRef mRedirectingProxy;
    TextRef mUriUser;
    TextRef mUriDomain;
    TextRef mGmtOffset;
    TextRef mJsVer;
    TextRef mModel;
    TextRef mSn;
    TextRef mFirmware;
    TextRef mInstance;
    TextRef mMobility;
    TextRef mAltNet;
    TextRef mAltAor;
    std::uint32_t mRegId = 0;
    std::int16_t mLine = 0;
    std::uint32_t mMaxSimReg = 0;
    std::uint32_t mSig = 0;  // kAddressTypes
    std::uint8_t mFlags = 0;

protected:
    bool ParseValue(Scanner& scanner) override;
};

}  // namespace com::norvane::sip
