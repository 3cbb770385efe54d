// The platform certificate provider behind the certificate manager: trust
// evaluation, the private trust store, the client identity with its expiry,
// and enrollment. It reports to its ICertificateProviderListener on the core
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/security/CertificateStoreResult.h"
#include "base/security/CertificateValidationRequest.h"
#include "base/security/CertificateValidationResult.h"
#include "base/security/ClientIdentity.h"
#include "platform/security/Certificate.h"
#include "platform/security/SecurityStatus.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "provider/certificate/scep/SCEPConfiguration.h"
#include "provider/interface/common/Provider.h"

namespace vantorkit {

// Gets news of the client identity only. AddListener and RemoveListener take it as a weak_ptr, so
// an implementer has to be owned by a shared_ptr.
class ICertificateProviderListener {
public:
    virtual ~ICertificateProviderListener() = default;
    virtual void OnCertificateExpiryNotification(const std::string& text, std::int32_t days) = 0;
    // The chain is an optional and the identity reference can be null, so a listener should test
    // both before using them.
    virtual void OnCertificateEnrollmentNotification(const std::optional<CertificateArray>& identityCertChain,
                                                     const platform::security::IdentityRef& secIdentityRef,
                                                     const CCertificateEnrollmentResult& result) = 0;
};

// Validation verdicts do not pass through the listeners: ValidateCertificates answers through the
// requester carried in the request.
class ICertificateProvider : public IProvider {
public:
    // Taking a weak_ptr leaves ownership with the caller, who has to keep the listener alive for
    // as long as it wants notifications.
    virtual void AddListener(const std::weak_ptr<ICertificateProviderListener>& listener) = 0;
    virtual void RemoveListener(const std::weak_ptr<ICertificateProviderListener>& listener) = 0;
    virtual bool DeleteCertificateStore() = 0;
    virtual CertificateStoreResult SetCertificates(const std::vector<std::string>& certificates) = 0;
    // Takes a whole configuration. To change one field, edit the copy that
    // GetSecurityPolicyConfiguration returns and pass it back here; editing the copy alone changes
    // nothing in the provider.
    virtual void SetSecurityPolicyConfiguration(const CSecurityPolicyConfiguration& configuration) = 0;
    virtual CSecurityPolicyConfiguration GetSecurityPolicyConfiguration() = 0;
    // The Apple provider asks this before it builds a trust on private anchors; with the private
    // store enabled in private-only mode, a false answer rejects the chain.
    virtual bool IsCertificateStoreCreated() = 0;
    // Core thread; the result reaches the request's requester there.
    virtual void ValidateCertificates(const CCertificateValidationRequest& request) = 0;
    virtual std::vector<std::string> GetCertificates() = 0;
    virtual CertificateStoreResult SetClientIdentityCertificateChain(
        const platform::security::IdentityRef& identity, const std::optional<CertificateArray>& chain) = 0;
    virtual platform::security::IdentityRef GetClientIdentityFromCertAndPrivateKey(const std::string& certificate,
                                                                                  const std::string& privateKey) = 0;
    // Unlike the store operations, this returns a platform status, to be compared with
    // errSecSuccess.
    virtual platform::security::OSStatus DeleteClientIdentityFromKeyChain(const std::string& certificate) = 0;
    virtual std::shared_ptr<IClientIdentity> GetClientIdentity() = 0;
    virtual CertificateStoreResult DeleteClientIdentityCertificateChain() = 0;
    virtual std::string GetProviderValue() = 0;
    // Core thread: drops the queued requests with these ids.
    virtual void CancelCertificateValidations(const std::vector<std::uint32_t>& requestIds) = 0;
    virtual void StartSCEPClient(const CSCEPConfiguration& configuration, bool onlyWithoutValidIdentity) = 0;
    virtual void StopSCEPClient() = 0;
    virtual bool IsIdentityCertificateExpired() = 0;
};

}  // namespace vantorkit
