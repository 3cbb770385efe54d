// The client's certificate manager. It does no certificate work itself: it
// forwards to the platform certificate provider made for the security policy
// configuration and the client's data directory.
#pragma once

#include <memory>
#include <string>

#include "bindings/objc/internal/SecurityPolicyConfiguration.h"
#include "provider/certificate/CertificateManager.h"

namespace vantorkit {

class ICoreFacilities;

class CAppCertificateManager : public ICertificateManager,
                               public std::enable_shared_from_this<CAppCertificateManager> {
public:
    CAppCertificateManager(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                           const CSecurityPolicyConfiguration& configuration, const std::string& dataDirectory);
    ~CAppCertificateManager() override;

    void Start() override;
    void Shutdown() override;
    bool IsPrivateTrustStoreEnabled() override;

    CSecurityPolicyConfiguration GetSecurityPolicyConfiguration() const { return m_Configuration; }

private:
    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    const CSecurityPolicyConfiguration m_Configuration;
    const std::string m_sDataDirectory;
};

}  // namespace vantorkit
