// A certificate manager for tests of secure connections: it trusts the chains
// that lead to its one test authority and name the host they were made for,
// answers on the core thread as the client's manager does, and presents a
// client identity loaded from PEM files when one is given.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/ICoreFacilities.h"
#include "base/security/CertificateManager.h"

namespace vantorkit::test {

class CTestCertificateManager : public ICertificateManager {
public:
    CTestCertificateManager(std::weak_ptr<ICoreFacilities> core, const std::string& authorityFile);

    // Presents this identity (PEM files) from now on; false when they do not load.
    bool SetClientIdentity(const std::string& certificateFile, const std::string& keyFile);

    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return true; }
    void ValidateCertificates(const CCertificateValidationRequest& request) override;
    platform::security::IdentityRef GetClientIdentityRef() override { return m_pIdentity; }
    std::optional<CertificateArray> GetClientIdentityCertificateChain() override;

    int Validations() const { return m_nValidations.load(); }

private:
    std::weak_ptr<ICoreFacilities> m_pCore;
    platform::security::CertificateRef m_pAuthority;
    platform::security::IdentityRef m_pIdentity;
    std::atomic<int> m_nValidations{0};
};

}  // namespace vantorkit::test
