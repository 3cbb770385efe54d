// The platform certificate provider behind the certificate manager.
//
// Trust evaluation (AppleCertificateProvider.cpp): one chain at a time, in
// arrival order. A chain is held against the security policy, evaluated by
// the platform trust on its evaluation thread against the private trust store,
// the system store or both, then its host name is checked; the verdict is
// handed to the requester on the core thread, and the next queued request
// starts.
//
// Stores and identity (AppleCertificateProviderIdentity.cpp): the private trust
// store, the client identity in the keychain with its expiry warnings, and the
// start of SCEP enrollment.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Listenable.h"
#include "base/SyncLock.h"
#include "base/Timer.h"
#include "platform/security/Trust.h"
#include "provider/certificate/CertificateProvider.h"
#include "provider/certificate/apple/AppleHostnameValidator.h"
#include "provider/certificate/apple/VTAppleCertificateStore.h"
#include "provider/certificate/scep/SCEPClient.h"

namespace vantorkit {

class ICoreFacilities;

class CAppleCertificateProvider : public CListenable<ICertificateProviderListener>,
                                  public ICertificateProvider,
                                  public ISCEPClientListener,
                                  public std::enable_shared_from_this<CAppleCertificateProvider> {
public:
    // The key identifier of the maker's own SIP certificate authority.
    static const std::uint8_t kSIPAuthorityKeyIdentifier[20];

    // The result a store error stands for, by its code (any other code: a store error).
    static CertificateStoreResult GetCertificateStoreResultFromNSError(
        const std::shared_ptr<const platform::foundation::NSError>& error);

    // Creates the store for the data directory and loads the client identity.
    static std::shared_ptr<CAppleCertificateProvider> Create(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                                             const CSecurityPolicyConfiguration& configuration,
                                                             const std::string& dataDirectory);
    // The expiry timer must have been stopped by Shutdown.
    ~CAppleCertificateProvider() override;
    CAppleCertificateProvider(const CAppleCertificateProvider&) = delete;
    CAppleCertificateProvider& operator=(const CAppleCertificateProvider&) = delete;

    void Start() override;
    void Shutdown() override;
    bool IsStarted() override { return m_bStarted.load(std::memory_order_acquire); }
    void Suspend() override {}
    void Resume() override {}

    void AddListener(const std::weak_ptr<ICertificateProviderListener>& listener) override;
    void RemoveListener(const std::weak_ptr<ICertificateProviderListener>& listener) override;
    bool DeleteCertificateStore() override;
    CertificateStoreResult SetCertificates(const std::vector<std::string>& certificates) override;
    void SetSecurityPolicyConfiguration(const CSecurityPolicyConfiguration& configuration) override;
    CSecurityPolicyConfiguration GetSecurityPolicyConfiguration() override;
    bool IsCertificateStoreCreated() override;
    void ValidateCertificates(const CCertificateValidationRequest& request) override;
    std::vector<std::string> GetCertificates() override;
    CertificateStoreResult SetClientIdentityCertificateChain(const platform::security::IdentityRef& identity,
                                                             const std::optional<CertificateArray>& chain) override;
    platform::security::IdentityRef GetClientIdentityFromCertAndPrivateKey(const std::string& certificate,
                                                                          const std::string& privateKey) override;
    platform::security::OSStatus DeleteClientIdentityFromKeyChain(const std::string& certificate) override;
    std::shared_ptr<IClientIdentity> GetClientIdentity() override;
    CertificateStoreResult DeleteClientIdentityCertificateChain() override;
    std::string GetProviderValue() override { return {}; }
    void CancelCertificateValidations(const std::vector<std::uint32_t>& requestIds) override;
    void StartSCEPClient(const CSCEPConfiguration& configuration, bool onlyWithoutValidIdentity) override;
    void StopSCEPClient() override;
    bool IsIdentityCertificateExpired() override;

    void OnCACertificateReceived(const std::string& caCertificate, const std::string& encryptionCACertificate) override;
    void OnSCEPCACapabilitiesReceived() override;
    void OnSCEPThreadStarted() override;
    void NotifyEnrollmentCertificateStatus(const std::vector<std::string>& certificateChain,
                                           const std::string& privateKey,
                                           const CCertificateEnrollmentResult& result) override;

private:
    CAppleCertificateProvider(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                              const CSecurityPolicyConfiguration& configuration, const std::string& dataDirectory);

    // Trust evaluation.
    void EvaluateCertificatesAsync(const CCertificateValidationRequest& request, etSecurityPolicy revocationCheckPolicy);
    platform::security::TrustRef SecTrustRefFromPEMCertificates(const CCertificateValidationRequest& request);
    std::vector<platform::security::Policy> CreateSecTrustSecurityPolicies(etSecurityPolicy revocationCheckPolicy);
    bool BuildTrustUsingPrivateTrustStore(const platform::security::TrustRef& trust);
    bool ConfigureTrust(const platform::security::TrustRef& trust, const CCertificateValidationRequest& request);
    void EvaluateSecTrustCallback(const platform::security::TrustRef& trust, platform::security::TrustResultType result,
                                  etSecurityPolicy revocationCheckPolicy, const CCertificateValidationRequest& request);
    etCertificateValidationResult VerifyCertificateChainUsingOpenSSL(const platform::security::TrustRef& trust);
    bool IsCertIssuedByNorvaneSIPCA(const platform::security::TrustRef& trust);
    void ReportValidationResult(const CCertificateValidationRequest& request, const CCertificateValidationResult& result);
    void NotifyValidationResult(const CCertificateValidationRequest& request, const CCertificateValidationResult& result);

    // Stores and identity.
    void ClientIdentityLoad();
    void SetClientIdentity(const platform::security::IdentityRef& identity, const std::optional<CertificateArray>& chain);
    void StartCertificateExpirationNotifierTimers();
    void StopCertificateExpirationNotifierTimers();
    void StartExpirationTimer(std::uint64_t seconds);
    void StopExpirationTimer();
    void CheckIdentityExpirationDate();
    bool IsIdentityCertificateValid();
    CertificateStoreResult RenewClientIdentity(const std::optional<CertificateArray>& chain,
                                               const platform::security::IdentityRef& identity);
    void ReportEnrollmentResult(etCertificateEnrollmentResult code, const std::string& message,
                                const std::optional<CertificateArray>& chain,
                                const platform::security::IdentityRef& identity);
    std::string PKCS12Password();
    CSecurityPolicyConfiguration Configuration();
    template <class Notify>
    void NotifyProviderListeners(Notify&& notify);

    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    std::unique_ptr<CAppleHostnameValidator> m_pHostnameValidator;
    // Read on the evaluation thread, replaced from any thread.
    std::mutex m_ConfigurationLock;
    CSecurityPolicyConfiguration m_Configuration;
    // Core thread only.
    bool m_bValidationInProgress = false;
    std::atomic<bool> m_bStarted{false};
    // Core thread only.
    std::deque<CCertificateValidationRequest> m_PendingValidations;
    std::shared_ptr<VTAppleCertificateStore> m_pCertificateStore;
    CSyncLock m_IdentityLock;
    std::shared_ptr<IClientIdentity> m_pClientIdentity;
    // Created, started and stopped on the core thread.
    std::unique_ptr<CTimer> m_pClientIdentityExpirationTimer;
    // Made by Create; holds the provider weakly as its listener.
    std::shared_ptr<CSCEPClient> m_pSCEPClient;
    CSyncLock m_ListenersLock;
};

}  // namespace vantorkit
