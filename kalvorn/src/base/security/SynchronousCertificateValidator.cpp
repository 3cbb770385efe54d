#include "base/security/SynchronousCertificateValidator.h"

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/security/CertificateManager.h"

namespace vantorkit {

namespace {

struct Head {
    const char* operation;
    const void* object;
};

// "CSynchronousCertificateValidator::Operation(): this[0x...] ".
std::ostream& operator<<(std::ostream& os, const Head& head)
{
    return os << "CSynchronousCertificateValidator::" << head.operation << "(): this[" << head.object << "] ";
}

}  // namespace

CSynchronousCertificateValidator::CSynchronousCertificateValidator(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : m_pCoreFacilities(coreFacilities)
{
    VT_LOG_DEBUG << Head{"CSynchronousCertificateValidator", this};
}

CSynchronousCertificateValidator::~CSynchronousCertificateValidator()
{
    VT_LOG_DEBUG << Head{"~CSynchronousCertificateValidator", this};
    Shutdown();
}

void CSynchronousCertificateValidator::SetExpectedHost(const std::string& hostName, std::int32_t port)
{
    VT_LOG_DEBUG << Head{"SetExpectedHost", this} << "sHostName"
                 << "[" << hostName << "] "
                 << "nPort"
                 << "[" << port << "] ";
    m_sExpectedHost = hostName;
    m_nExpectedPort = port;
}

bool CSynchronousCertificateValidator::ValidateServerTrust(const platform::security::TrustRef& serverTrust,
                                                           bool overridePrivateTrustStore)
{
    return ValidateCertificateRequest(CCertificateValidationRequest(
        serverTrust, "", m_sExpectedHost, m_nExpectedPort, overridePrivateTrustStore ? 1 : 0, this));
}

void CSynchronousCertificateValidator::SetResult(const CCertificateValidationResult& result)
{
    CAutoSyncLock lock(m_ResultLock);
    m_Result = result;
}

CCertificateValidationResult CSynchronousCertificateValidator::GetResult()
{
    CAutoSyncLock lock(m_ResultLock);
    return m_Result;
}

bool CSynchronousCertificateValidator::ValidateCertificateRequest(const CCertificateValidationRequest& request)
{
    VT_LOG_DEBUG << Head{"ValidateCertificateRequest", this};
    {
        CAutoSyncLock state(m_StateLock);
        if (m_bShutdown) {
            VT_LOG_INFO << "[SECURITY] INFO " << Head{"ValidateCertificateRequest", this}
                        << "SynchronousCertificateValidator::Client is being shutdown, cancel pending validation "
                           "requests";
            SetResult(CCertificateValidationResult(eCERT_VALIDATION_ERR_REQUEST_CANCELED, 0, ""));
            return false;
        }
        if (m_pCoreFacilities->IsEventLoopThread()) {
            VT_LOG_WARNING << "[SECURITY] WARN " << Head{"ValidateCertificateRequest", this}
                           << "Invalid use of CSynchronousCertificateValidator! ValidateCertificate was called on "
                              "m_pCoreFacilities event loop. This can't be done (possible dead lock).";
            VT_FATAL("Invalid use of CSynchronousCertificateValidator!");
        }
        m_pCertificateManager = m_pCoreFacilities->GetCertificateManager();
        if (!m_pCertificateManager) {
            return false;
        }
        m_pCertificateManager->ValidateCertificates(request);
    }
    if (m_Semaphore.Wait(0) != CSemaphore::eTAKEN) {
        VT_LOG_WARNING << "[SECURITY] WARN " << Head{"ValidateCertificateRequest", this}
                       << "Semaphore failure when validating Server: " << m_sExpectedHost << ":" << m_nExpectedPort;
        Cancel();
        return false;
    }
    const CCertificateValidationResult result = GetResult();
    switch (result.m_eResult) {
    case eCERT_VALIDATION_TRUSTED:
        return true;
    case eCERT_VALIDATION_ERR_INVALID_EXTENSION:
    case eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY:
    case eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY:
        VT_LOG_WARNING << "[SECURITY] WARN " << Head{"ValidateCertificateRequest", this} << "Server: " << m_sExpectedHost
                       << ":" << m_nExpectedPort
                       << " provides certificates which doesn't comply to the requirements regarding hostname "
                          "validation! "
                       << result.m_sMessage;
        return false;
    default:
        VT_LOG_WARNING << "[SECURITY] WARN " << Head{"ValidateCertificateRequest", this} << "Server: " << m_sExpectedHost
                       << ":" << m_nExpectedPort << " " << GetCertificateValidationResultName(result.m_eResult) << ": "
                       << result.m_sMessage;
        return false;
    }
}

void CSynchronousCertificateValidator::OnCertificateValidationResult(const CCertificateValidationRequest&,
                                                                     const CCertificateValidationResult& result)
{
    SetResult(result);
    m_Semaphore.Signal();
}

void CSynchronousCertificateValidator::Cancel()
{
    std::shared_ptr<ICertificateManager> manager;
    {
        CAutoSyncLock state(m_StateLock);
        manager = m_pCertificateManager;
    }
    VT_LOG_DEBUG << Head{"Cancel", this} << "m_pCertificateManager"
                 << "[" << manager.get() << "] ";
    if (manager) {
        manager->CancelCertificateValidations(this);
    }
    SetResult(CCertificateValidationResult(eCERT_VALIDATION_ERR_REQUEST_CANCELED, 0, "Validation request was canceled"));
    m_Semaphore.Signal();
}

void CSynchronousCertificateValidator::Shutdown()
{
    CAutoSyncLock state(m_StateLock);
    if (m_bShutdown) {
        return;
    }
    m_bShutdown = true;
    if (m_pCertificateManager) {
        m_pCertificateManager->CancelCertificateValidations(this);
    }
    SetResult(CCertificateValidationResult(eCERT_VALIDATION_ERR_REQUEST_CANCELED, 0, ""));
    m_Semaphore.Signal();
}

}  // namespace vantorkit
