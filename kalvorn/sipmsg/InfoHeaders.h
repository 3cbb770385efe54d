// URI-valued information headers: History-Info, Alert-Info, Call-Info,
// Error-Info, Geolocation and Geolocation-Error.
#pragma once

#include "sipmsg/DialogHeaders.h"
#include "sipmsg/RStoreVector.h"
#include "sipmsg/URI.h"

namespace com::norvane::sip {

// One request-history entry per header. The entry's URI is kept in parts:
// scheme, user, host, port, its parameters as text and its headers as
// percent-decoded text.
class HistoryInfoHeader final : public ParameterHeader {
public:
    HistoryInfoHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 1) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    TextRef mDisplayName;
    TextRef mUser;
    TextRef mHost;
    std::uint16_t mPort = 0;
    std::uint16_t mHostKind = 0;  // 2: an IPv6 address (kept without brackets)
    std::uint32_t mScheme = 0;    // kUriSchemes
    TextRef mParamsText;          // the URI's parameters after the host
    TextRef mHeaders;             // the URI's headers, percent-decoded
    RStoreVector mReasons;        // ReasonInfo*, written as embedded Reason headers
    TextRef mIndex;

protected:
    bool ParseValue(Scanner& scanner) override;

private:
    // The text up to one of the stop characters or the line end, copied into the store.
    bool CopyUntil(Scanner& scanner, const char* stops, TextRef& text, bool unescape);
};

class AlertInfoHeader final : public ParameterHeader {
public:
    AlertInfoHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2), mUri(MessageStore(message), 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    URI mUri;
    std::uint32_t mAlertType = 0;  // kAlertTypes
    std::int32_t mAlertDelay = 0;

protected:
    bool ParseValue(Scanner& scanner) override;
};

class CallInfoHeader final : public ParameterHeader {
public:
    CallInfoHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2), mUri(MessageStore(message), 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    URI mUri;
    std::uint32_t mPurpose = 0;  // kCallInfoPurposes
    TextRef mGsid;

protected:
    bool ParseValue(Scanner& scanner) override;
};

// A URI without angle brackets.
class ErrorInfoHeader final : public ParameterHeader {
public:
    ErrorInfoHeader(_Message* message, std::uint32_t type) : ParameterHeader(message, type, 2), mUri(MessageStore(message), 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    URI mUri;

protected:
    bool ParseValue(Scanner& scanner) override;
};

class GeolocationHeader final : public Header {
public:
    GeolocationHeader(_Message* message, std::uint32_t type) : Header(message, type), mUri(MessageStore(message), 2) {}

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    URI mUri;
};

class GeolocationErrorHeader final : public Header {
public:
    using Header::Header;

    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool StoreFields();

    std::uint32_t mCode = 0;
    TextRef mCodeText;
};

}  // namespace com::norvane::sip
