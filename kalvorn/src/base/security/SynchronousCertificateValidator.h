// A blocking answer to whether the certificate manager trusts a server, for
// code that must decide on its own thread (never the core thread, which
// delivers the answer). One validation at a time; Cancel and Shutdown wake the
// waiting caller, which then answers false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Semaphore.h"
#include "base/SyncLock.h"
#include "base/security/CertificateValidationRequest.h"
#include "platform/security/Trust.h"

namespace vantorkit {

class ICertificateManager;
class ICoreFacilities;

class CSynchronousCertificateValidator : public ICertificateRequester,
                                         public std::enable_shared_from_this<CSynchronousCertificateValidator> {
public:
    explicit CSynchronousCertificateValidator(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CSynchronousCertificateValidator() override;
    CSynchronousCertificateValidator(const CSynchronousCertificateValidator&) = delete;
    CSynchronousCertificateValidator& operator=(const CSynchronousCertificateValidator&) = delete;

    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override;
    // Any thread: the waiting validation answers false.
    virtual void Cancel();
    // For good: every later validation answers false at once.
    virtual void Shutdown();

    // Called by the owner before each validation.
    void SetExpectedHost(const std::string& hostName, std::int32_t port);
    bool ValidateServerTrust(const platform::security::TrustRef& serverTrust, bool overridePrivateTrustStore);
    // Blocks until the answer; true only for a trusted chain. Fatal on the core thread.
    bool ValidateCertificateRequest(const CCertificateValidationRequest& request);

    CCertificateValidationResult GetResult();

private:
    void SetResult(const CCertificateValidationResult& result);

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<ICertificateManager> m_pCertificateManager;
    CCertificateValidationResult m_Result{eCERT_VALIDATION_ERR_UNTRUSTED, 0, "not set"};
    CSyncLock m_ResultLock;
    CSyncLock m_StateLock;
    bool m_bShutdown = false;
    CSemaphore m_Semaphore{0};
    std::string m_sExpectedHost;
    std::int32_t m_nExpectedPort = 0;
};

}  // namespace vantorkit
