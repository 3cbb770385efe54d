// Header: the base of every SIP header of a message, and the header-name
// registry that maps a header name (full or compact) to its type number.
//
// A header lives in its message's store (in the slot of its type) and ends
// with it; its texts are NUL-terminated copies in that store or, for values
// read by a parser, may point into the parsed text. Header objects own no
// heap memory.
//
// Writers follow one convention: the name and ": " (in the builder's
// URI-header mode "?", the name and "="), the value, ";name=value"
// parameters, CR LF.
#pragma once

#include <cstdint>

#include "sipmsg/HashKey.h"
#include "sipmsg/Parameters.h"
#include "sipmsg/SipBase.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class Scanner;
class _Message;

enum HeaderType : std::uint32_t {
    kHeaderUnknown = 0,
    kHeaderFrom = 1,
    kHeaderTo = 2,
    kHeaderCallId = 3,
    kHeaderCSeq = 4,
    kHeaderMaxForwards = 5,
    kHeaderVia = 6,
    kHeaderSupported = 7,
    kHeaderAllow = 8,
    kHeaderAllowEvents = 9,
    kHeaderUserAgent = 10,
    kHeaderContact = 12,
    kHeaderContentDisposition = 13,
    kHeaderContentEncoding = 14,
    kHeaderContentLanguage = 15,
    kHeaderContentType = 16,
    kHeaderContentLength = 17,
    kHeaderCallInfo = 18,
    kHeaderRoute = 19,
    kHeaderAccept = 20,
    kHeaderAcceptEncoding = 21,
    kHeaderAcceptLanguage = 22,
    kHeaderAcceptContact = 23,
    kHeaderAlertInfo = 24,
    kHeaderAuthenticationInfo = 25,
    kHeaderAuthorization = 26,
    kHeaderDate = 27,
    kHeaderErrorInfo = 28,
    kHeaderEvent = 29,
    kHeaderExpires = 30,
    kHeaderHistoryInfo = 31,
    kHeaderInReplyTo = 32,
    kHeaderMIMEVersion = 33,
    kHeaderMinExpires = 34,
    kHeaderMinSE = 35,
    kHeaderOrganization = 36,
    kHeaderPAssertedIdentity = 37,
    kHeaderPPreferredIdentity = 38,
    kHeaderPriority = 39,
    kHeaderProxyAuthenticate = 40,
    kHeaderProxyAuthorization = 41,
    kHeaderProxyRequire = 42,
    kHeaderRAck = 43,
    kHeaderRecordRoute = 44,
    kHeaderRejectContact = 45,
    kHeaderReferTo = 46,
    kHeaderReplyTo = 47,
    kHeaderRequestDisposition = 48,
    kHeaderRequire = 49,
    kHeaderRetryAfter = 50,
    kHeaderRSeq = 51,
    kHeaderServer = 52,
    kHeaderSessionExpires = 53,
    kHeaderSubject = 54,
    kHeaderSubscriptionState = 55,
    kHeaderTimestamp = 56,
    kHeaderUnsupported = 57,
    kHeaderWarning = 58,
    kHeaderWWWAuthenticate = 59,
    kHeaderReason = 60,
    kHeaderJoin = 61,
    kHeaderReplaces = 62,
    kHeaderPrivacy = 63,
    kHeaderReferredBy = 64,
    kHeaderUserToUser = 65,
    kHeaderPChargingVector = 66,
    kHeaderPCalledPartyID = 67,
    kHeaderPConference = 68,
    kHeaderPAssociatedURI = 69,
    kHeaderPChargingFunctionAddresses = 70,
    kHeaderPAccessNetworkInfo = 71,
    kHeaderPVisitedNetworkID = 72,
    kHeaderDiversion = 73,
    kHeaderResourcePriority = 74,
    kHeaderAPLoc = 75,
    kHeaderFeatureCap = 76,
    kHeaderFeatureCaps = 77,
    kHeaderNorvaneUserData = 78,
    kHeaderNvCorrelationId = 79,
    kHeaderNv3pccReferId = 80,
    kHeaderAlternateCLI = 81,
    kHeaderGeolocation = 82,
    kHeaderGeolocationRouting = 83,
    kHeaderGeolocationError = 84,
    kHeaderExtension = 85,
};

constexpr std::uint32_t kHeaderTypeCount = 86;  // types 0 to 85
// The slot count the system's messages are created with.
constexpr std::uint32_t kMessageSlotCount = 88;

// The message as a store (for members built before the message type is complete).
RStoreBase* MessageStore(_Message* message);

// The type of a lower-cased header name (full or compact), 0 when unknown.
std::uint32_t LookupHeaderType(const HashKey& key);
// The registry's lower-case name of a type ("" for 0, 11, 85 and out of range).
const char* RegistryHeaderName(std::uint32_t type);
// The name a header of the type is written under ("" where there is none).
const char* WrittenHeaderName(std::uint32_t type);

class Header : public VBase {
public:
    Header(_Message* message, std::uint32_t type) : mMessage(message), mType(type) {}

    // Appends the whole header line; true when it was written.
    virtual bool Write(Builder& builder) const = 0;
    // Copies a header of the same type into this one, every text and list
    // into this header's store; false for another type or when the store is full.
    virtual bool Copy(const Header& source) = 0;
    // Reads the value; the scanner stands after the colon and the blanks after it.
    virtual bool Parse(Scanner& scanner) = 0;
    // Stores a text into one of this header's text fields (see Header.cpp).
    virtual bool SetString(TextRef text, TextRef& field);
    // The name this header is written under.
    virtual TextRef Name() const { return WrittenHeaderName(mType); }
    // Re-homes the header's texts and lists into its store after a copy
    // (CopyHeader); classes with texts or lists hide it with their own.
    bool StoreFields() { return true; }

    _Message* mMessage;
    std::uint32_t mType;

protected:
    // A NUL-terminated copy in the message's store; null for null or when full.
    TextRef StoreText(TextRef text) const;
    // The name and ": " (or the URI-header form).
    void WriteName(Builder& builder) const;

    // Comma-separated values: each further value is parsed by ParseValue of a
    // new header of this type, in order; parsing stops at the first value that
    // fails.
    struct ListRule {
        bool propagate;          // a later value's failure is the result
        bool failWithoutHeader;  // no further header could be created: fail (else succeed)
        const char* tag;         // log line when no further header can be created
        const char* text;
    };
    virtual bool ParseValue(Scanner& scanner);
    bool ParseList(Scanner& scanner, const ListRule& rule);
};

// Copies a header of the same class into `self`: the fields by assignment,
// then T::StoreFields re-homes texts and lists into self's store.
template <class T>
bool CopyHeader(T& self, const Header& source)
{
    if (&source == &self) {
        return true;
    }
    if (source.mType != static_cast<const Header&>(self).mType) {
        return false;
    }
    _Message* message = self.mMessage;
    self = static_cast<const T&>(source);
    self.mMessage = message;
    return self.StoreFields();
}

// A header with generic parameters of a fixed room.
class ParameterHeader : public Header, public Parameters {
public:
    ParameterHeader(_Message* message, std::uint32_t type, std::int16_t room) : Header(message, type), Parameters(room) {}
    bool StoreFields();
};

// A value kept as text: the four registered headers kept as text, written
// under their registry names.
class BaseExtensionHeader : public Header {
public:
    using Header::Header;

    // The rest of the line, blanks folded; always true.
    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    TextRef Name() const override { return RegistryHeaderName(mType); }
    bool StoreFields();

    TextRef mValue;
};

// Any header whose name the registry does not know, under its received name.
class ExtensionHeader : public BaseExtensionHeader {
public:
    using BaseExtensionHeader::BaseExtensionHeader;

    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    TextRef Name() const override { return mName; }
    bool StoreFields();

    TextRef mName;  // lower case, as scanned
};

class PAssociatedURIHeader final : public BaseExtensionHeader {
    using BaseExtensionHeader::BaseExtensionHeader;
};
class PChargingFunctionAddressesHeader final : public BaseExtensionHeader {
    using BaseExtensionHeader::BaseExtensionHeader;
};
class PAccessNetworkInfoHeader final : public BaseExtensionHeader {
    using BaseExtensionHeader::BaseExtensionHeader;
};
class PVisitedNetworkIDHeader final : public BaseExtensionHeader {
    using BaseExtensionHeader::BaseExtensionHeader;
};

// Shared by the parameter hooks of the header families.

// The name starts with the known name (a longer name is taken as well).
bool NameStartsWith(const HashKey& key, const char* known);
// ";name=value" with the value quoted when it holds characters a parameter
// value cannot carry; nothing when the value is null or empty.
void AppendTextParam(Builder& builder, const char* name, TextRef value);

}  // namespace com::norvane::sip
