// A certificate manager that does nothing: no store, no identity, and
// validations that are never answered. Tests derive from it and override what
// they need.
#pragma once

#include "provider/certificate/CertificateManager.h"

namespace vantorkit::test {

// Gives each method of the interface an empty body or a fixed answer, so a derived test class
// overrides only what it exercises. It holds no state: calls may come in any order, and Start,
// Shutdown or a Set call changes no later answer.
class CFakeCertificateManagerBase : public ICertificateManager {
public:
    void Start() override {}
    void Shutdown() override {}
    // The listener is not kept, so it is never notified and RemoveListener has nothing to undo.
    void AddListener(ICertificateStatusListener*) override {}
    void RemoveListener(ICertificateStatusListener*) override {}
    bool DeleteCertificateStore() override { return false; }
    // The certificates are dropped and a default-constructed result is returned; GetCertificates
    // stays empty afterwards.
    CertificateStoreResult SetCertificates(const std::vector<std::string>&) override { return {}; }
    bool IsCertificateStoreCreated() override { return false; }
    // The request is dropped, so code that waits for its outcome needs an override that answers
    // it.
    void ValidateCertificates(const CCertificateValidationRequest&) override {}
    std::vector<std::string> GetCertificates() override { return {}; }
    bool IsPrivateTrustStoreEnabled() override { return false; }
    // No validation is ever pending here, so both cancel methods have nothing to do.
    void CancelCertificateValidation(std::uint32_t) override {}
    void CancelCertificateValidations(ICertificateRequester*) override {}
    std::string GetProviderValue() override { return {}; }
    std::shared_ptr<IClientIdentity> GetClientIdentity() override { return nullptr; }
    platform::security::IdentityRef GetClientIdentityFromCertAndPrivateKey(const std::string&,
                                                                          const std::string&) override
    {
        return nullptr;
    }
    platform::security::IdentityRef GetClientIdentityRef() override { return nullptr; }
    // Answers nullopt, which a caller can tell apart from a chain that is present but empty.
    std::optional<CertificateArray> GetClientIdentityCertificateChain() override { return std::nullopt; }
    platform::security::OSStatus DeleteClientIdentityFromKeyChain(const std::string&) override
    {
        // Consistent with the identity getters, which answer null: there is no identity to delete.
        return platform::security::errSecItemNotFound;
    }
    CertificateStoreResult SetClientIdentityCertificateChain(const platform::security::IdentityRef&,
                                                             const std::optional<CertificateArray>&) override
    {
        return {};
    }
    void Enroll(const CSCEPConfiguration&) override {}
    void StartSCEPClient(const CSCEPConfiguration&, bool) override {}
    void StopSCEPClient() override {}
    bool IsIdentityCertificateExpired() override { return false; }
    CertificateStoreResult DeleteClientIdentityCertificateChain() override { return {}; }
};

}  // namespace vantorkit::test
