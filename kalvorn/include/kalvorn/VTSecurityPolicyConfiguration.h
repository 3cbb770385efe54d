// The client's security policy as the host chooses it: certificate revocation
// checks, whether a TLS connection goes on when the server's name does not match,
// certificate renewal, the private trust store and keychain, the minimum TLS
// version, the trust store mode, cipher suites never to offer and the minimum RSA
// key length. A plain value holder that can be archived (NSCoder).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSObject.h"

class VTSecurityPolicyConfiguration : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    // The native defaults: NO, 1, NO, NO, 90, 0, 1, nil, -1.
    static std::shared_ptr<VTSecurityPolicyConfiguration> init();
    // Reads what encodeWithCoder wrote; a key that is missing gives NO, 0 or nil, a
    // damaged archive the same and a log line.
    static std::shared_ptr<VTSecurityPolicyConfiguration> initWithCoder(platform::foundation::NSCoder& coder);
    // The nine properties; never the certificate store password.
    void encodeWithCoder(platform::foundation::NSCoder& coder) const;

    bool continueOnTLSServerIdentityFailure() const;
    void setContinueOnTLSServerIdentityFailure(bool value);
    std::uint64_t revocationCheckPolicy() const;
    void setRevocationCheckPolicy(std::uint64_t value);
    bool privateTrustStoreEnabled() const;
    void setPrivateTrustStoreEnabled(bool value);
    bool usePrivateKeychainForIdentityCertificate() const;
    void setUsePrivateKeychainForIdentityCertificate(bool value);
    std::optional<std::int64_t> certificateRenewalValue() const;
    void setCertificateRenewalValue(std::optional<std::int64_t> value);
    std::uint64_t minimumPermittedTLSProtocolVersion() const;
    void setMinimumPermittedTLSProtocolVersion(std::uint64_t value);
    std::uint64_t trustStoreMode() const;
    void setTrustStoreMode(std::uint64_t value);
    const std::optional<std::vector<std::string>>& blackListedCipherSuites() const;
    void setBlackListedCipherSuites(std::optional<std::vector<std::string>> value);
    std::int64_t minimumRSAKeyLength() const;
    void setMinimumRSAKeyLength(std::int64_t value);
    // The password of the private certificate store: the native default unless the
    // host sets another. Never archived, logged or described.
    const std::string& certificateStorePassword() const;
    void setCertificateStorePassword(std::string value);

    ~VTSecurityPolicyConfiguration() override;

private:
    VTSecurityPolicyConfiguration();

    std::unique_ptr<Impl> m_pImpl;
};
