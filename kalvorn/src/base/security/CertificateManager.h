// The certificate service of a client: trust stores, certificate validation and
// the client identity. The core facilities keep the client's manager; secure
// connections find it there.
//
// A connection that must judge a server's chain builds a
// CCertificateValidationRequest naming itself as requester and hands it to
// ValidateCertificates (any thread); the result comes back to the requester on
// the core thread. A requester that goes away first calls
// CancelCertificateValidations with itself, after which it hears nothing.
//
// Beyond the first three operations every one has a body that fails closed
// (nothing trusted, no identity, no store), so a manager implements what it offers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/security/CertificateStoreResult.h"
#include "base/security/CertificateValidationRequest.h"
#include "base/security/CertificateValidationResult.h"
#include "base/security/ClientIdentity.h"
#include "platform/security/Certificate.h"
#include "platform/security/SecurityStatus.h"

namespace vantorkit {

// The parameters of an enrollment (provider/certificate/scep/SCEPConfiguration.h).
struct CSCEPConfiguration;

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
    virtual bool IsPrivateTrustStoreEnabled() = 0;

    // Any thread. Starts the validation of the request's chain; the result reaches
    // the request's requester once. A manager that cannot validate answers at once
    // that the chain is not trusted.
    virtual void ValidateCertificates(const CCertificateValidationRequest& request);
    // The configured client identity (certificate with private key), or none.
    virtual platform::security::IdentityRef GetClientIdentityRef() { return nullptr; }
    // The client identity's certificates, leaf first, or none.
    virtual std::optional<CertificateArray> GetClientIdentityCertificateChain() { return std::nullopt; }

    virtual void AddListener(ICertificateStatusListener* listener);
    virtual void RemoveListener(ICertificateStatusListener* listener);
    // The private trust store.
    virtual bool DeleteCertificateStore();
    // Replaces the private trust store with the PEM certificates.
    virtual CertificateStoreResult SetCertificates(const std::vector<std::string>& certificates);
    virtual bool IsCertificateStoreCreated();
    // The private trust store's certificates as PEM texts.
    virtual std::vector<std::string> GetCertificates();
    // The result of a cancelled request reaches nobody.
    virtual void CancelCertificateValidation(std::uint32_t requestId);
    virtual void CancelCertificateValidations(ICertificateRequester* requester);
    virtual std::string GetProviderValue();
    virtual std::shared_ptr<IClientIdentity> GetClientIdentity();
    virtual platform::security::IdentityRef GetClientIdentityFromCertAndPrivateKey(const std::string& certificate,
                                                                                  const std::string& privateKey);
    virtual platform::security::OSStatus DeleteClientIdentityFromKeyChain(const std::string& certificate);
    virtual CertificateStoreResult SetClientIdentityCertificateChain(const platform::security::IdentityRef& identity,
                                                                     const std::optional<CertificateArray>& chain);
    virtual void Enroll(const CSCEPConfiguration& configuration);
    virtual void StartSCEPClient(const CSCEPConfiguration& configuration, bool onlyWithoutValidIdentity);
    virtual void StopSCEPClient();
    virtual bool IsIdentityCertificateExpired();
    virtual CertificateStoreResult DeleteClientIdentityCertificateChain();
};

// Writes whether the manager held by the pointer uses its private trust store.
struct TrustStoreStateLogItem {
    const std::shared_ptr<ICertificateManager>* m_pHolder;
};

// "No certificate manager!" or "Private trust store enabled." / "... disabled.".
std::ostream& operator<<(std::ostream& os, const TrustStoreStateLogItem& item);

}  // namespace vantorkit
