// The certificate service of a client: trust stores, certificate validation and
// the client identity. The core facilities keep the client's manager; secure
// connections find it there.
//
// A connection that must judge a server's chain builds a
// CCertificateValidationRequest naming itself as requester and hands it to
// ValidateCertificates (any thread); the result comes back to the requester on
// the core thread. A requester that goes away first calls
// CancelCertificateValidations with itself, after which it hears nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/security/CertificateValidationRequest.h"
#include "base/security/CertificateValidationResult.h"
#include "base/security/ClientIdentity.h"
#include "platform/security/Certificate.h"
#include "platform/security/SecurityStatus.h"
#include "provider/certificate/CertificateStoreResult.h"
#include "provider/certificate/scep/SCEPConfiguration.h"

namespace vantorkit {

// Hears of the client identity's expiry and of enrollments, on the host's delegate queue.
class ICertificateStatusListener {
public:
    virtual ~ICertificateStatusListener() = default;
    virtual void OnCertificateExpiryNotification(const std::string& text, std::int32_t days) = 0;
    virtual void OnCertificateEnrollmentNotification(const std::optional<CertificateArray>& identityCertChain,
                                                     const platform::security::IdentityRef& secIdentityRef,
                                                     const CCertificateEnrollmentResult& result) = 0;
};

class ICertificateManager {
public:
    virtual ~ICertificateManager() = default;
    // Core thread: subscribes to the certificate provider and starts it, and the reverse.
    virtual void Start() = 0;
    virtual void Shutdown() = 0;
    virtual void AddListener(ICertificateStatusListener* listener) = 0;
    virtual void RemoveListener(ICertificateStatusListener* listener) = 0;
    // The private trust store.
    virtual bool DeleteCertificateStore() = 0;
    // Replaces the private trust store with the PEM certificates.
    virtual CertificateStoreResult SetCertificates(const std::vector<std::string>& certificates) = 0;
    virtual bool IsCertificateStoreCreated() = 0;
    // Any thread; the result reaches the request's requester on the core thread.
    virtual void ValidateCertificates(const CCertificateValidationRequest& request) = 0;
    // The private trust store's certificates as PEM texts.
    virtual std::vector<std::string> GetCertificates() = 0;
    virtual bool IsPrivateTrustStoreEnabled() = 0;
    // The result of a cancelled request reaches nobody.
    virtual void CancelCertificateValidation(std::uint32_t requestId) = 0;
    virtual void CancelCertificateValidations(ICertificateRequester* requester) = 0;
    virtual std::string GetProviderValue() = 0;
    virtual std::shared_ptr<IClientIdentity> GetClientIdentity() = 0;
    virtual platform::security::IdentityRef GetClientIdentityFromCertAndPrivateKey(const std::string& certificate,
                                                                                  const std::string& privateKey) = 0;
    // The platform identity a TLS client presents, or null.
    virtual platform::security::IdentityRef GetClientIdentityRef() = 0;
    // Its certificates, leaf first.
    virtual std::optional<CertificateArray> GetClientIdentityCertificateChain() = 0;
    virtual platform::security::OSStatus DeleteClientIdentityFromKeyChain(const std::string& certificate) = 0;
    virtual CertificateStoreResult SetClientIdentityCertificateChain(
        const platform::security::IdentityRef& identity, const std::optional<CertificateArray>& chain) = 0;
    virtual void Enroll(const CSCEPConfiguration& configuration) = 0;
    virtual void StartSCEPClient(const CSCEPConfiguration& configuration, bool onlyWithoutValidIdentity) = 0;
    virtual void StopSCEPClient() = 0;
    virtual bool IsIdentityCertificateExpired() = 0;
    virtual CertificateStoreResult DeleteClientIdentityCertificateChain() = 0;
};

// Writes whether the manager held by the pointer uses its private trust store.
struct TrustStoreStateLogItem {
    const std::shared_ptr<ICertificateManager>* m_pHolder;
};

// "No certificate manager!" or "Private trust store enabled." / "... disabled.".
std::ostream& operator<<(std::ostream& os, const TrustStoreStateLogItem& item);

}  // namespace vantorkit
