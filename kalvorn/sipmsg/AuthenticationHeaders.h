// Digest challenge and credential headers (WWW-Authenticate,
// Proxy-Authenticate, Authorization, Proxy-Authorization) and
// Authentication-Info. They are parsed and written only; no digest is computed here.
#pragma once

#include "sipmsg/Header.h"
#include "sipmsg/Parameters.h"
#include "sipmsg/URI.h"

namespace com::norvane::sip {

class AuthenticationHeader : public Header, public Parameters {
public:
    AuthenticationHeader(_Message* message, std::uint32_t type);

    // "Digest" (any case) or another scheme, then ","-separated parameters.
    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    URI mUri;
    TextRef mCnonce;
    TextRef mOpaque;
    TextRef mQop;
    TextRef mRealm;
    TextRef mScheme;  // when the scheme is not Digest
    TextRef mResponse;
    TextRef mUsername;
    TextRef mAlgorithm;
    TextRef mDomain;
    TextRef mIk;
    TextRef mCk;
    TextRef mIntegrityProtected;
    TextRef mSignature;
    TextRef mSignedBy;
    TextRef mNonce;
    std::uint32_t mNc = 0;
    std::uint8_t mDigest = 0;
    std::uint8_t mStale = 0;
    std::uint8_t mHasUri = 0;
};

class WWWAuthenticateHeader final : public AuthenticationHeader {
    using AuthenticationHeader::AuthenticationHeader;
};
class ProxyAuthenticateHeader final : public AuthenticationHeader {
    using AuthenticationHeader::AuthenticationHeader;
};
class AuthorizationHeader final : public AuthenticationHeader {
    using AuthenticationHeader::AuthenticationHeader;
};
class ProxyAuthorizationHeader final : public AuthenticationHeader {
    using AuthenticationHeader::AuthenticationHeader;
};

class AuthenticationInfoHeader final : public Header, public Parameters {
public:
    AuthenticationInfoHeader(_Message* message, std::uint32_t type) : Header(message, type), Parameters(2) {}

    // ","-separated parameters; an empty value fails.
    bool Parse(Scanner& scanner) override;
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    std::uint32_t mNc = 0;
    TextRef mCnonce;
    TextRef mQop;
    TextRef mRspauth;
};

}  // namespace com::norvane::sip
