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

namespace vantorkit {
class CSecurityPolicyConfiguration;
}

class VTSecurityPolicyConfiguration : public platform::foundation::NSObject {
public:
    // The native defaults: NO, 1, NO, NO, 90, 0, 1, nil, -1.
    static std::shared_ptr<VTSecurityPolicyConfiguration> init();
    static std::shared_ptr<VTSecurityPolicyConfiguration> initWithNativeSecurityPolicyConfiguration(
        const vantorkit::CSecurityPolicyConfiguration* configuration);
    // Reads what encodeWithCoder wrote; a key that is missing gives NO, 0 or nil, a
    // damaged archive the same and a log line.
    static std::shared_ptr<VTSecurityPolicyConfiguration> initWithCoder(platform::foundation::NSCoder& coder);
    // The nine properties; never the certificate store password.
    void encodeWithCoder(platform::foundation::NSCoder& coder) const;

    // A new native record. A renewal value outside 0 to 100 becomes 90.
    vantorkit::CSecurityPolicyConfiguration nativeSecurityPolicyConfiguration() const;

    // Revocation policies: 0 required, 1 best effort, 2 disabled; 3 and above become 1.
    std::uint64_t securityPolicyTypeforNativeSecurityPolicy(std::int32_t nativePolicy) const;
    std::int32_t nativeSecurityPolicyTypeforSecurityPolicy(std::uint64_t policy) const;
    // Host TLS versions 0 to 3 (1.0 to 1.3) are native 1, 2, 4 and 8.
    std::int32_t vtkMinimumPermittedTLSProtocolVersion() const;
    // 0 private only, 1 private and system, on both sides.
    std::int32_t vtkTrustStoreMode() const;
    // Native 1 and 15 give 0, 2 gives 1, 4 gives 2, 8 gives 3.
    static std::uint64_t VTTLSProtocolVersionFromNative(std::int32_t nativeVersion);
    static std::uint64_t VTTrustStoreModeFromNative(std::int32_t nativeMode);

    bool continueOnTLSServerIdentityFailure() const { return m_bContinueOnTLSServerIdentityFailure; }
    void setContinueOnTLSServerIdentityFailure(bool value) { m_bContinueOnTLSServerIdentityFailure = value; }
    std::uint64_t revocationCheckPolicy() const { return m_unRevocationCheckPolicy; }
    void setRevocationCheckPolicy(std::uint64_t value) { m_unRevocationCheckPolicy = value; }
    bool privateTrustStoreEnabled() const { return m_bPrivateTrustStoreEnabled; }
    void setPrivateTrustStoreEnabled(bool value) { m_bPrivateTrustStoreEnabled = value; }
    bool usePrivateKeychainForIdentityCertificate() const { return m_bUsePrivateKeychainForIdentityCertificate; }
    void setUsePrivateKeychainForIdentityCertificate(bool value)
    {
        m_bUsePrivateKeychainForIdentityCertificate = value;
    }
    std::optional<std::int64_t> certificateRenewalValue() const { return m_nCertificateRenewalValue; }
    void setCertificateRenewalValue(std::optional<std::int64_t> value) { m_nCertificateRenewalValue = value; }
    std::uint64_t minimumPermittedTLSProtocolVersion() const { return m_unMinimumPermittedTLSProtocolVersion; }
    void setMinimumPermittedTLSProtocolVersion(std::uint64_t value) { m_unMinimumPermittedTLSProtocolVersion = value; }
    std::uint64_t trustStoreMode() const { return m_unTrustStoreMode; }
    void setTrustStoreMode(std::uint64_t value) { m_unTrustStoreMode = value; }
    const std::optional<std::vector<std::string>>& blackListedCipherSuites() const { return m_BlackListedCipherSuites; }
    void setBlackListedCipherSuites(std::optional<std::vector<std::string>> value)
    {
        m_BlackListedCipherSuites = std::move(value);
    }
    std::int64_t minimumRSAKeyLength() const { return m_nMinimumRSAKeyLength; }
    void setMinimumRSAKeyLength(std::int64_t value) { m_nMinimumRSAKeyLength = value; }
    // The password of the private certificate store: the native default unless the
    // host sets another. Never archived, logged or described.
    const std::string& certificateStorePassword() const { return m_sCertificateStorePassword; }
    void setCertificateStorePassword(std::string value);

    ~VTSecurityPolicyConfiguration() override;

private:
    VTSecurityPolicyConfiguration();

    bool m_bContinueOnTLSServerIdentityFailure = false;
    std::uint64_t m_unRevocationCheckPolicy = 0;
    bool m_bPrivateTrustStoreEnabled = false;
    bool m_bUsePrivateKeychainForIdentityCertificate = false;
    std::optional<std::int64_t> m_nCertificateRenewalValue;
    std::uint64_t m_unMinimumPermittedTLSProtocolVersion = 0;
    std::uint64_t m_unTrustStoreMode = 0;
    std::optional<std::vector<std::string>> m_BlackListedCipherSuites;
    std::int64_t m_nMinimumRSAKeyLength = 0;
    std::string m_sCertificateStorePassword;
};
