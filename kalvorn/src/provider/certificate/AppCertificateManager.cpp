#include "provider/certificate/AppCertificateManager.h"

#include "base/Log.h"

namespace vantorkit {

CAppCertificateManager::CAppCertificateManager(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                               const CSecurityPolicyConfiguration& configuration,
                                               const std::string& dataDirectory)
    : m_pCoreFacilities(coreFacilities), m_Configuration(configuration), m_sDataDirectory(dataDirectory)
{
    VT_LOG_DEBUG << "CAppCertificateManager::CAppCertificateManager()";
}

CAppCertificateManager::~CAppCertificateManager()
{
    VT_LOG_DEBUG << "CAppCertificateManager::~CAppCertificateManager()";
}

// There is no platform certificate provider to subscribe to yet.
void CAppCertificateManager::Start() { VT_LOG_DEBUG << "CAppCertificateManager::Start()"; }

void CAppCertificateManager::Shutdown() { VT_LOG_DEBUG << "CAppCertificateManager::Shutdown()"; }

bool CAppCertificateManager::IsPrivateTrustStoreEnabled() { return m_Configuration.m_bPrivateTrustStoreEnabled; }

}  // namespace vantorkit
