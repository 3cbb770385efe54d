// What a VTSecurityPolicyConfiguration keeps, and its conversions from and to the
// native security policy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTSecurityPolicyConfiguration.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"

struct VT_HIDDEN VTSecurityPolicyConfiguration::Impl {
    static std::shared_ptr<VTSecurityPolicyConfiguration> initWithNativeSecurityPolicyConfiguration(
        const vantorkit::CSecurityPolicyConfiguration* configuration);
    // A new native record. A renewal value outside 0 to 100 becomes 90.
    static vantorkit::CSecurityPolicyConfiguration nativeSecurityPolicyConfiguration(
        const VTSecurityPolicyConfiguration& object);

    // Revocation policies: 0 required, 1 best effort, 2 disabled; 3 and above become 1.
    static std::uint64_t securityPolicyTypeforNativeSecurityPolicy(std::int32_t nativePolicy);
    static std::int32_t nativeSecurityPolicyTypeforSecurityPolicy(std::uint64_t policy);
    // Host TLS versions 0 to 3 (1.0 to 1.3) are native 1, 2, 4 and 8.
    static std::int32_t vtkMinimumPermittedTLSProtocolVersion(const VTSecurityPolicyConfiguration& object);
    // 0 private only, 1 private and system, on both sides.
    static std::int32_t vtkTrustStoreMode(const VTSecurityPolicyConfiguration& object);
    // Native 1 and 15 give 0, 2 gives 1, 4 gives 2, 8 gives 3.
    static std::uint64_t VTTLSProtocolVersionFromNative(std::int32_t nativeVersion);
    static std::uint64_t VTTrustStoreModeFromNative(std::int32_t nativeMode);

    bool m_bContinueOnTLSServerIdentityFailure = false;
    std::uint64_t m_unRevocationCheckPolicy = 0;
    bool m_bPrivateTrustStoreEnabled = false;
    bool m_bUsePrivateKeychainForIdentityCertificate = false;
    std::optional<std::int64_t> m_nCertificateRenewalValue;
    std::uint64_t m_unMinimumPermittedTLSProtocolVersion = 0;
    std::uint64_t m_unTrustStoreMode = 0;
    std::optional<std::vector<std::string>> m_BlackListedCipherSuites;
    std::int64_t m_nMinimumRSAKeyLength = 0;
    std::string m_sCertificateStorePassword = vantorkit::CSecurityPolicyConfiguration::kDefaultCertificateStorePassword;
};
