/*
 * Sends certificate work to a provider and keeps track of who waits for which validation.
 * ValidateCertificates stores the caller under the request id and posts a copy that names the
 * manager as requester; the result comes back to OnCertificateValidationResult, which finds the
 * caller by that id. Validation, cancellation and Enroll are posted to the event loop, while the
 * other provider calls run directly on the calling thread, and those that return something give a
 * default or failure value without a provider. Start connects the manager to the provider's expiry
 * and enrollment events; Shutdown undoes this and cancels what is pending.
 */
#include "provider/certificate/AppCertificateManager.h"

#include <vector>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/security/VTCertificateLogger.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "provider/certificate/apple/AppleCertificateProvider.h"

namespace vantorkit {

namespace {

constexpr char kWakeLockReason[] = "CAppCertificateManager::ValidateCertificates";

}  // namespace

// The base class gets a strong pointer, null if the core is already gone, while the manager keeps
// a weak one. The provider is made here but not yet listened to: weak_from_this is empty until a
// shared_ptr owns the manager, so that step is left to Start.
CAppCertificateManager::CAppCertificateManager(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                               const CSecurityPolicyConfiguration& configuration,
                                               const std::string& dataDirectory)
    : CAppListenable<ICertificateStatusListener>(coreFacilities.lock(), kCallbackCategory),
      m_pCoreFacilities(coreFacilities)
{
    VT_LOG_DEBUG << "CAppCertificateManager::CAppCertificateManager()";
    CreateProvider(configuration, dataDirectory);
}

CAppCertificateManager::CAppCertificateManager(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                               std::shared_ptr<ICertificateProvider> provider)
    : CAppListenable<ICertificateStatusListener>(coreFacilities.lock(), kCallbackCategory),
      m_pCoreFacilities(coreFacilities),
      m_pProvider(std::move(provider))
{
}

CAppCertificateManager::~CAppCertificateManager()
{
    VT_LOG_DEBUG << "CAppCertificateManager::~CAppCertificateManager()";
    m_wakeLock.Release();
}

void CAppCertificateManager::CreateProvider(const CSecurityPolicyConfiguration& configuration,
                                            const std::string& dataDirectory)
{
    VT_LOG_DEBUG << "CAppCertificateManager::CreateProvider()";
    m_pProvider = CAppleCertificateProvider::Create(m_pCoreFacilities, configuration, dataDirectory);
}

void CAppCertificateManager::PostToProvider(std::function<void(ICertificateProvider&)> call)
{
    CAutoSyncLock lock(m_providerLock);
    const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock();
    // Without a provider or a live core the call is dropped, and the caller is not told.
    if (!m_pProvider || !core) {
        return;
    }
    // The queued call shares ownership of the provider, so the provider lives until the call has
    // run, even if the manager is gone by then.
    core->PostEventLoopMethod([provider = m_pProvider, call = std::move(call)] { call(*provider); });
}

void CAppCertificateManager::Start()
{
    VT_LOG_DEBUG << "CAppCertificateManager::Start()";
    if (m_pProvider) {
        // Listening comes before starting, so an event raised while the provider starts is not
        // missed.
        m_pProvider->AddListener(std::weak_ptr<ICertificateProviderListener>(weak_from_this()));
        m_pProvider->Start();
    }
}

void CAppCertificateManager::Shutdown()
{
    VT_LOG_DEBUG << "CAppCertificateManager::Shutdown()";
    if (m_pProvider) {
        // The listener is removed first, so events raised while the provider shuts down are not
        // passed on.
        m_pProvider->RemoveListener(std::weak_ptr<ICertificateProviderListener>(weak_from_this()));
        m_pProvider->Shutdown();
    }
    // No answer comes after this: each question still waiting hears it was cancelled.
    CAutoSyncLock lock(m_requestsLock);
    // Taking the whole map leaves no entry behind, so a late result from the provider finds nobody
    // to tell and no requester is answered twice.
    std::map<std::uint32_t, ICertificateRequester*> pending;
    pending.swap(m_pendingRequests);
    for (const auto& [requestId, requester] : pending) {
        if (requester == nullptr) {
            continue;
        }
        // The map keeps just the id and the requester, so the rest of the request is blank and the
        // receiver must match the answer by m_unRequestId.
        CCertificateValidationRequest request(nullptr, "", "", 0, requester);
        request.m_unRequestId = requestId;
        requester->OnCertificateValidationResult(
            request, CCertificateValidationResult(eCERT_VALIDATION_ERR_REQUEST_CANCELED, 0,
                                                  "The certificate manager shut down."));
    }
    m_wakeLock.Release();
}

void CAppCertificateManager::AddListener(ICertificateStatusListener* listener)
{
    if (listener == nullptr) {
        return;
    }
    VT_LOG_DEBUG << "CAppCertificateManager::AddListener()";
    // The class name is needed here: an unqualified call would find this override again and
    // recurse without end.
    CAppListenable<ICertificateStatusListener>::AddListener(listener);
}

void CAppCertificateManager::RemoveListener(ICertificateStatusListener* listener)
{
    if (listener == nullptr) {
        return;
    }
    VT_LOG_DEBUG << "CAppCertificateManager::RemoveListener()";
    CAppListenable<ICertificateStatusListener>::RemoveListener(listener);
}

bool CAppCertificateManager::DeleteCertificateStore()
{
    constexpr char kInfo[] = "[SECURITY] INFO CAppCertificateManager::DeleteCertificateStore()";
    VT_LOG_INFO << kInfo;
    const bool deleted = m_pProvider && m_pProvider->DeleteCertificateStore();
    if (deleted) {
        VT_LOG_INFO << kInfo << "Deleted certificate store.";
    } else {
        VT_LOG_WARNING << "[SECURITY] WARN CAppCertificateManager::DeleteCertificateStore()"
                       << "Failed to delete certificate store, some of the components failed to be deleted.";
    }
    return deleted;
}

CertificateStoreResult CAppCertificateManager::SetCertificates(const std::vector<std::string>& certificates)
{
    for (const std::string& certificate : certificates) {
        VT_LOG_INFO << "[SECURITY] INFO CAppCertificateManager::SetCertificates()"
                    << CCertificateInformationLogger(certificate);
    }
    return m_pProvider ? m_pProvider->SetCertificates(certificates) : CertificateStoreResult();
}

bool CAppCertificateManager::IsCertificateStoreCreated()
{
    return m_pProvider && m_pProvider->IsCertificateStoreCreated();
}

void CAppCertificateManager::ValidateCertificates(const CCertificateValidationRequest& request)
{
    // The provider answers the manager, which answers the caller.
    CCertificateValidationRequest forProvider = request;
    forProvider.m_pRequester = this;
    {
        CAutoSyncLock lock(m_requestsLock);
        // Entered before the post, so that even an immediate answer finds it. Ids must be unique
        // among the pending requests: a second request with the same id replaces the first
        // requester, who then gets no answer.
        m_pendingRequests[request.m_unRequestId] = request.m_pRequester;
        // Taken under the same lock as the entry, so another thread in ReleaseWakeLockWhenIdle
        // cannot find the map empty and release the wake lock between the two steps.
        m_wakeLockToken = m_wakeLock.Acquire(kWakeLockReason);
    }
    PostToProvider([forProvider](ICertificateProvider& provider) { provider.ValidateCertificates(forProvider); });
}

void CAppCertificateManager::OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                                           const CCertificateValidationResult& result)
{
    VT_LOG_DEBUG << "CAppCertificateManager::OnCertificateValidationResult()";
    CAutoSyncLock lock(m_requestsLock);
    CCertificateManagerSecurityLogger::LogCertificateValidationResult(request, result);
    const auto pending = m_pendingRequests.find(request.m_unRequestId);
    if (pending != m_pendingRequests.end()) {
        ICertificateRequester* requester = pending->second;
        // Removed before the requester is called, so one entry gives at most one answer. The
        // requester runs with m_requestsLock held and must not wait for a thread that needs that
        // lock.
        m_pendingRequests.erase(pending);
        if (requester != nullptr) {
            requester->OnCertificateValidationResult(request, result);
        }
    }
    // Comes after the requester's call, so the wake lock is not given up here until the last
    // answer has been handled.
    ReleaseWakeLockWhenIdle();
}

// With requests 7 and 8 pending, the result for 7 leaves 8 in the map and the wake lock stays; the
// result for 8 empties the map and the wake lock is released.
void CAppCertificateManager::ReleaseWakeLockWhenIdle()
{
    if (m_pendingRequests.empty()) {
        m_wakeLock.Release();
    }
}

std::vector<std::string> CAppCertificateManager::GetCertificates()
{
    return m_pProvider ? m_pProvider->GetCertificates() : std::vector<std::string>();
}

bool CAppCertificateManager::IsPrivateTrustStoreEnabled()
{
    return GetSecurityPolicyConfiguration().m_bPrivateTrustStoreEnabled;
}

void CAppCertificateManager::CancelCertificateValidation(std::uint32_t requestId)
{
    CAutoSyncLock lock(m_requestsLock);
    // The requester gets no callback, unlike at Shutdown: with the entry gone, a result already on
    // its way is logged and goes no further. An unknown id changes nothing in the map but is still
    // posted.
    m_pendingRequests.erase(requestId);
    ReleaseWakeLockWhenIdle();
    PostToProvider([requestId](ICertificateProvider& provider) { provider.CancelCertificateValidations({requestId}); });
}

void CAppCertificateManager::CancelCertificateValidations(ICertificateRequester* requester)
{
    CAutoSyncLock lock(m_requestsLock);
    std::vector<std::uint32_t> requestIds;
    // Ids are collected while the entries are erased, since the provider cancels by id and not by
    // requester. If 7 and 9 belong to this requester and 8 to another, the list becomes 7 and 9,
    // and entry 8 keeps the wake lock held. The erase call returns the next entry, so the loop
    // advances by itself only past entries it keeps.
    for (auto pending = m_pendingRequests.begin(); pending != m_pendingRequests.end();) {
        if (pending->second == requester) {
            requestIds.push_back(pending->first);
            pending = m_pendingRequests.erase(pending);
        } else {
            ++pending;
        }
    }
    ReleaseWakeLockWhenIdle();
    PostToProvider([requestIds](ICertificateProvider& provider) { provider.CancelCertificateValidations(requestIds); });
}

std::string CAppCertificateManager::GetProviderValue()
{
    return m_pProvider ? m_pProvider->GetProviderValue() : std::string();
}

std::shared_ptr<IClientIdentity> CAppCertificateManager::GetClientIdentity()
{
    return m_pProvider ? m_pProvider->GetClientIdentity() : nullptr;
}

platform::security::IdentityRef CAppCertificateManager::GetClientIdentityFromCertAndPrivateKey(
    const std::string& certificate, const std::string& privateKey)
{
    return m_pProvider ? m_pProvider->GetClientIdentityFromCertAndPrivateKey(certificate, privateKey) : nullptr;
}

platform::security::IdentityRef CAppCertificateManager::GetClientIdentityRef()
{
    const std::shared_ptr<IClientIdentity> identity = GetClientIdentity();
    return identity ? identity->GetIdentity() : nullptr;
}

std::optional<CertificateArray> CAppCertificateManager::GetClientIdentityCertificateChain()
{
    const std::shared_ptr<IClientIdentity> identity = GetClientIdentity();
    return identity ? identity->GetCertificateChain() : std::nullopt;
}

platform::security::OSStatus CAppCertificateManager::DeleteClientIdentityFromKeyChain(const std::string& certificate)
{
    // Without a provider the platform's parameter error is returned, so the caller does not take
    // the missing deletion for success.
    return m_pProvider ? m_pProvider->DeleteClientIdentityFromKeyChain(certificate) : platform::security::errSecParam;
}

CertificateStoreResult CAppCertificateManager::SetClientIdentityCertificateChain(
    const platform::security::IdentityRef& identity, const std::optional<CertificateArray>& chain)
{
    return m_pProvider ? m_pProvider->SetClientIdentityCertificateChain(identity, chain) : CertificateStoreResult();
}

void CAppCertificateManager::Enroll(const CSCEPConfiguration& configuration)
{
    VT_LOG_INFO << "[SECURITY] INFO CAppCertificateManager::Enroll()"
                << "Enrollment started: URL: " << configuration.m_sURL << ", CN: " << configuration.m_sCN;
    // These details go to the debug level. The password appears as a fixed mask, so neither its
    // text nor its length is logged; an empty one shows as empty.
    VT_LOG_DEBUG << "CAppCertificateManager::Enroll()"
                 << "Proxy: " << configuration.m_sProxy << ", DN: " << configuration.m_sDN
                 << ", CAID: " << configuration.m_sCAIdentifier
                 << ", Password: " << (configuration.m_sPassword.empty() ? "" : "****")
                 << ", Keysize: " << configuration.m_nKeySize << ", Wait: " << (configuration.m_bWait ? 1 : 0);
    // The configuration is copied into the call, which may run after this method has returned.
    // Enroll fixes onlyWithoutValidIdentity to false, where StartSCEPClient lets its caller
    // choose.
    PostToProvider([configuration](ICertificateProvider& provider) { provider.StartSCEPClient(configuration, false); });
}

void CAppCertificateManager::StartSCEPClient(const CSCEPConfiguration& configuration, bool onlyWithoutValidIdentity)
{
    if (m_pProvider) {
        m_pProvider->StartSCEPClient(configuration, onlyWithoutValidIdentity);
    }
}

void CAppCertificateManager::StopSCEPClient()
{
    if (m_pProvider) {
        m_pProvider->StopSCEPClient();
    }
}

bool CAppCertificateManager::IsIdentityCertificateExpired()
{
    // False also when there is no provider, so the answer alone does not prove that a valid
    // certificate exists.
    return m_pProvider && m_pProvider->IsIdentityCertificateExpired();
}

CertificateStoreResult CAppCertificateManager::DeleteClientIdentityCertificateChain()
{
    VT_LOG_INFO << "[SECURITY] INFO CAppCertificateManager::DeleteClientIdentityCertificateChain()";
    const CertificateStoreResult result =
        m_pProvider ? m_pProvider->DeleteClientIdentityCertificateChain() : CertificateStoreResult();
    if (result.m_eCode != eCERT_STORE_SUCCESS) {
        VT_LOG_WARNING << "[SECURITY] WARN CAppCertificateManager::DeleteClientIdentityCertificateChain()"
                       << "Delete client identity certificate store failed with following details: " << result << ".";
    } else {
        VT_LOG_INFO << "[SECURITY] INFO CAppCertificateManager::DeleteClientIdentityCertificateChain()"
                    << "Client identity certificate chain deleted.";
    }
    return result;
}

void CAppCertificateManager::SetSecurityPolicyConfiguration(const CSecurityPolicyConfiguration& configuration)
{
    if (IsLogLevelEnabled(eLOG_INFO)) {
        CLogLine line(eLOG_INFO);
        line.Stream() << "[SECURITY] INFO CAppCertificateManager::SetSecurityPolicyConfiguration()"
                      << "Changing security settings.\n"
                      << "Old values: ";
        // The old values are read from the provider, so this must run before the new configuration
        // is set. The level check above spares both printouts when info lines are off.
        SecurityPolicyFactory::PrintConfiguration(line.Stream(), GetSecurityPolicyConfiguration()) << "\n"
                                                                                                   << "New values: ";
        SecurityPolicyFactory::PrintConfiguration(line.Stream(), configuration);
    }
    if (m_pProvider) {
        m_pProvider->SetSecurityPolicyConfiguration(configuration);
    }
}

CSecurityPolicyConfiguration CAppCertificateManager::GetSecurityPolicyConfiguration() const
{
    // Without a provider this is a default configuration, and IsPrivateTrustStoreEnabled then
    // answers with that configuration's flag.
    return m_pProvider ? m_pProvider->GetSecurityPolicyConfiguration() : CSecurityPolicyConfiguration();
}

void CAppCertificateManager::OnCertificateExpiryNotification(const std::string& text, std::int32_t days)
{
    NotifyListeners([text, days](ICertificateStatusListener* listener) {
        listener->OnCertificateExpiryNotification(text, days);
    }, "OnCertificateExpiryNotification");
}

void CAppCertificateManager::OnCertificateEnrollmentNotification(const std::optional<CertificateArray>& identityCertChain,
                                                                 const platform::security::IdentityRef& secIdentityRef,
                                                                 const CCertificateEnrollmentResult& result)
{
    // Prints the addresses of the chain's data and of the identity, not their contents; an absent
    // chain shows as a null pointer.
    VT_LOG_DEBUG << "CAppCertificateManager::OnCertificateEnrollmentNotification()"
                 << "identityCertChain"
                 << "[" << (identityCertChain ? static_cast<const void*>(identityCertChain->data()) : nullptr) << "] "
                 << "secIdentityRef"
                 << "[" << secIdentityRef.get() << "] "
                 << "result"
                 << "[" << result << "] ";
    // The queued call holds its own references until it has run on the host's queue.
    NotifyListeners([identityCertChain, secIdentityRef, result](ICertificateStatusListener* listener) {
        listener->OnCertificateEnrollmentNotification(identityCertChain, secIdentityRef, result);
    }, "OnCertificateEnrollmentNotification");
}

}  // namespace vantorkit
