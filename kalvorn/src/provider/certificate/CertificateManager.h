// The certificate service of a client: trust stores, certificate validation and
// the client identity. The core facilities keep the client's manager; secure
// connections find it there.
#pragma once

#include <optional>

#include "base/security/CertificateValidationRequest.h"
#include "base/security/ClientIdentity.h"
#include "platform/security/Certificate.h"

namespace vantorkit {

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
};

}  // namespace vantorkit
