// The client's certificate manager. It does no certificate work itself: it
// forwards to the platform certificate provider made for the security policy
// configuration and the client's data directory, posting to the core thread
// what may take time. What it adds: the bookkeeping of pending validations
// (which requester waits for which request), their cancellation, a wake lock
// held while validations are pending, security log lines, and the fan-out of
// expiry and enrollment events to its status listeners on the host's queue.
// Shutdown answers each validation still pending as cancelled.
//
// Lock order: the pending-requests lock before the provider lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/AppListenable.h"
#include "base/SyncLock.h"
#include "base/power/MobileWakeLock.h"
#include "base/security/CertificateManager.h"
#include "provider/certificate/CertificateProvider.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"

namespace vantorkit {

class ICoreFacilities;

class CAppCertificateManager : public CAppListenable<ICertificateStatusListener>,
                               public ICertificateManager,
                               public ICertificateRequester,
                               public ICertificateProviderListener,
                               public std::enable_shared_from_this<CAppCertificateManager> {
public:
    // Category of the manager's notifications in the application callback queue.
    static constexpr std::int32_t kCallbackCategory = 8;

    CAppCertificateManager(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                           const CSecurityPolicyConfiguration& configuration, const std::string& dataDirectory);
    ~CAppCertificateManager() override;

    void Start() override;
    void Shutdown() override;
    void AddListener(ICertificateStatusListener* listener) override;
    void RemoveListener(ICertificateStatusListener* listener) override;
    bool DeleteCertificateStore() override;
    CertificateStoreResult SetCertificates(const std::vector<std::string>& certificates) override;
    bool IsCertificateStoreCreated() override;
    void ValidateCertificates(const CCertificateValidationRequest& request) override;
    std::vector<std::string> GetCertificates() override;
    bool IsPrivateTrustStoreEnabled() override;
    void CancelCertificateValidation(std::uint32_t requestId) override;
    void CancelCertificateValidations(ICertificateRequester* requester) override;
    std::string GetProviderValue() override;
    std::shared_ptr<IClientIdentity> GetClientIdentity() override;
    platform::security::IdentityRef GetClientIdentityFromCertAndPrivateKey(const std::string& certificate,
                                                                          const std::string& privateKey) override;
    platform::security::IdentityRef GetClientIdentityRef() override;
    std::optional<CertificateArray> GetClientIdentityCertificateChain() override;
    platform::security::OSStatus DeleteClientIdentityFromKeyChain(const std::string& certificate) override;
    CertificateStoreResult SetClientIdentityCertificateChain(const platform::security::IdentityRef& identity,
                                                             const std::optional<CertificateArray>& chain) override;
    void Enroll(const CSCEPConfiguration& configuration) override;
    void StartSCEPClient(const CSCEPConfiguration& configuration, bool onlyWithoutValidIdentity) override;
    void StopSCEPClient() override;
    bool IsIdentityCertificateExpired() override;
    CertificateStoreResult DeleteClientIdentityCertificateChain() override;

    void SetSecurityPolicyConfiguration(const CSecurityPolicyConfiguration& configuration);
    CSecurityPolicyConfiguration GetSecurityPolicyConfiguration() const;

    // From the provider, on the core thread.
    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override;
    void OnCertificateExpiryNotification(const std::string& text, std::int32_t days) override;
    void OnCertificateEnrollmentNotification(const std::optional<CertificateArray>& identityCertChain,
                                             const platform::security::IdentityRef& secIdentityRef,
                                             const CCertificateEnrollmentResult& result) override;

protected:
    // Stands in for the platform provider in tests.
    CAppCertificateManager(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                           std::shared_ptr<ICertificateProvider> provider);

private:
    void CreateProvider(const CSecurityPolicyConfiguration& configuration, const std::string& dataDirectory);
    // Posts the call with the provider to the core thread, under the provider lock.
    void PostToProvider(std::function<void(ICertificateProvider&)> call);
    // Under m_requestsLock: the wake lock goes with the last question waiting.
    void ReleaseWakeLockWhenIdle();

    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<ICertificateProvider> m_pProvider;
    std::map<std::uint32_t, ICertificateRequester*> m_pendingRequests;
    CSyncLock m_requestsLock;
    CMobileWakeLock m_wakeLock;
    std::uint64_t m_wakeLockToken = 0;
    CSyncLock m_providerLock;
};

}  // namespace vantorkit
