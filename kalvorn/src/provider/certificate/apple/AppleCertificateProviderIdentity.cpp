// The stores, the client identity and its expiry, and enrollment of the
// certificate provider.
#include <algorithm>

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/security/CertUtils.h"
#include "base/security/VTCertificateUtil.h"
#include "platform/security/PKCS12.h"
#include "provider/certificate/apple/AppleCertificateProvider.h"
#include "provider/certificate/apple/AppleCertificateProviderLog.h"

namespace vantorkit {

using platform::security::CertificateRef;
using platform::security::IdentityRef;
using platform::security::OSStatus;

namespace {

// Keeps the private trust store and the client identity, warns listeners before the identity's
// certificate expires, and drives SCEP enrollment. An identity arrives from the store, from a
// caller or from an enrollment, and is held in one shared identity object that the expiry code
// reads. Expiry checks run on the core thread from a single timer that each check arms again, and
// they need both a started provider and an identity with a chain. Enrollment is a chain of
// callbacks, each asking the SCEP client for the next step. It ends by packing the issued
// certificates and key as PKCS12, importing them and replacing the old identity.
constexpr std::uint64_t kExpiryCheckDelaySeconds = 3;
// 43200 seconds are 12 hours: once the warning is due, listeners hear it again at this interval
// until the identity is replaced or deleted or the provider shuts down.
constexpr std::uint64_t kExpiryWarningPeriodSeconds = 43200;
constexpr char kComplianceMessage[] = "Certificate does not comply with the security policy.";

// Expects a check that has already failed. A trusted result has no case of its own and would come
// out as a certificate error through the default branch.
etCertificateStoreResult PolicyCheckToStoreResult(etSecurityPolicyCheckResult check)
{
    switch (check) {
    case eSECURITY_POLICY_CHECK_INTERNAL_ERROR:
        return eCERT_STORE_ERR_INTERNAL_ERROR;
    case eSECURITY_POLICY_CHECK_UNSUPPORTED_DIGEST_ALGORITHM:
        return eCERT_STORE_ERR_INVALID_DIGEST_ALGORITHM;
    case eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT:
        return eCERT_STORE_ERR_KEY_LENGTH_TOO_SMALL;
    case eSECURITY_POLICY_CHECK_UNSUPPORTED_ASYMMETRIC_ENCRYPTION_ALGORITHM:
        return eCERT_STORE_ERR_INVALID_ASYMMETRIC_ENCRYPTION_ALGORITHM;
    default:
        return eCERT_STORE_ERR_CERT_ERROR;
    }
}

// A missing chain and an empty one count as the same thing. Callers rely on this check before they
// take the chain's front element as the leaf.
bool HasChain(const std::optional<CertificateArray>& chain) { return chain && !chain->empty(); }

}  // namespace

void CAppleCertificateProvider::Start()
{
    // The flag goes up first, because the timer start below returns without effect while the
    // provider is not started. An identity loaded before this call gets its first expiry check
    // from here.
    m_bStarted.store(true, std::memory_order_release);
    StartCertificateExpirationNotifierTimers();
}

void CAppleCertificateProvider::Shutdown()
{
    VT_PROVIDER_DEBUG("Shutdown");
    // The flag is cleared before the timer is stopped. A timer start that is still queued on the
    // core thread then finds the provider stopped and does not arm the timer again.
    m_bStarted.store(false, std::memory_order_release);
    StopCertificateExpirationNotifierTimers();
}

void CAppleCertificateProvider::AddListener(const std::weak_ptr<ICertificateProviderListener>& listener)
{
    CAutoSyncLock lock(m_ListenersLock);
    CListenable<ICertificateProviderListener>::AddListener(listener);
}

void CAppleCertificateProvider::RemoveListener(const std::weak_ptr<ICertificateProviderListener>& listener)
{
    CAutoSyncLock lock(m_ListenersLock);
    CListenable<ICertificateProviderListener>::RemoveListener(listener);
}

// The listeners lock is held while the listeners are called, so adding or removing a listener from
// another thread waits until the whole round is over. Listeners should therefore return quickly.
template <class Notify>
void CAppleCertificateProvider::NotifyProviderListeners(Notify&& notify)
{
    CAutoSyncLock lock(m_ListenersLock);
    NotifyLiveListeners(std::forward<Notify>(notify));
}

// Replaces the whole configuration under its lock. An expiry timer that is already running keeps
// its timeout; a changed renewal value counts from the next expiry check on.
void CAppleCertificateProvider::SetSecurityPolicyConfiguration(const CSecurityPolicyConfiguration& configuration)
{
    std::lock_guard<std::mutex> lock(m_ConfigurationLock);
    m_Configuration = configuration;
}

CSecurityPolicyConfiguration CAppleCertificateProvider::GetSecurityPolicyConfiguration() { return Configuration(); }

// Turns the error left by a store call into a result. No error means success, and so does code 1,
// which still carries the error's description. A code without a case, such as 2, stays a general
// store error.
CertificateStoreResult CAppleCertificateProvider::GetCertificateStoreResultFromNSError(
    const std::shared_ptr<const platform::foundation::NSError>& error)
{
    if (!error) {
        VT_PROVIDER_SECURITY_INFO("GetCertificateStoreResultFromNSError") << "Certificate store operation is successful.";
        return CertificateStoreResult(eCERT_STORE_SUCCESS, 0, "");
    }
    etCertificateStoreResult code = eCERT_STORE_ERR_CERT_STORE_ERROR;
    switch (error->code()) {
    case 1:
        code = eCERT_STORE_SUCCESS;
        break;
    case 3:
        code = eCERT_STORE_ERR_INTERNAL_ERROR;
        break;
    case 4:
        code = eCERT_STORE_ERR_CERT_STORE_CREATION_FAILURE;
        break;
    case 5:
        code = eCERT_STORE_ERR_CERT_STORE_EXISTS;
        break;
    default:
        break;
    }
    VT_PROVIDER_SECURITY_WARN("GetCertificateStoreResultFromNSError")
        << "Certificate store operation has error: " << GetCertificateStoreResultName(code);
    return CertificateStoreResult(code, 0, error->localizedDescription());
}

// Fills the identity object from the store and may only run while no identity is set. It arms no
// timer; Start does that. A load that fails without an error leaves the identity unset and logs
// nothing.
void CAppleCertificateProvider::ClientIdentityLoad()
{
    VT_ASSERT(!m_pClientIdentity->IsSet());
    IdentityRef identity;
    std::optional<CertificateArray> chain;
    std::shared_ptr<const platform::foundation::NSError> error;
    if (m_pCertificateStore->loadClientIdentity(&identity, &chain, &error)) {
        SetClientIdentity(identity, chain);
    } else if (error) {
        VT_PROVIDER_SECURITY_WARN("ClientIdentityLoad")
            << "Failed to load client identity with error: " << error->localizedDescription();
    }
}

// Replaces identity and chain under one lock. Without a chain, the identity's own certificate
// becomes a chain of one, so the expiry code still has a leaf to look at. A chain that is given
// but empty is taken as it is, which is how the deletion clears both.
void CAppleCertificateProvider::SetClientIdentity(const IdentityRef& identity,
                                                  const std::optional<CertificateArray>& chain)
{
    CAutoSyncLock lock(m_IdentityLock);
    m_pClientIdentity->SetIdentity(identity);
    // A new identity never keeps the chain of the one before.
    m_pClientIdentity->SetCertificateChain(chain ? *chain
                                         : identity ? CertificateArray{identity->GetCertificate()}
                                                    : CertificateArray{});
}

std::shared_ptr<IClientIdentity> CAppleCertificateProvider::GetClientIdentity()
{
    CAutoSyncLock lock(m_IdentityLock);
    return m_pClientIdentity;
}

bool CAppleCertificateProvider::DeleteCertificateStore() { return m_pCertificateStore->deleteCertificates(); }

bool CAppleCertificateProvider::IsCertificateStoreCreated()
{
    return m_pCertificateStore->certificateStoreDirectoryURLExists();
}

CertificateStoreResult CAppleCertificateProvider::SetCertificates(const std::vector<std::string>& certificates)
{
    // An empty list is refused before the store is touched, so this call cannot be used to clear
    // the store; DeleteCertificateStore is there for that.
    if (certificates.empty()) {
        VT_LOG_WARNING << "Trust store cannot be created with an empty list certificates.";
        return CertificateStoreResult(eCERT_STORE_ERR_CERT_ERROR, 0, "Certificates are not available.");
    }
    // The loop serves the log alone. An entry that does not convert is left out of the log but
    // still goes to the store with the others.
    for (const std::string& pem : certificates) {
        const X509Ptr certificate(VTCertificateUtil::convertSecCertificateRefToX509(
            VTCertificateUtil::createSecCertificateRefFromPEMString(pem)));
        if (certificate) {
            VT_PROVIDER_SECURITY_INFO("SetCertificates") << "Add certificate to store: "
                                                         << *CCertUtils::GetCertificateInfo(certificate.get());
        }
    }
    std::shared_ptr<const platform::foundation::NSError> error;
    m_pCertificateStore->addCertificates(certificates, &error);
    return GetCertificateStoreResultFromNSError(error);
}

std::vector<std::string> CAppleCertificateProvider::GetCertificates()
{
    // Only the private trust store can be listed. With it disabled the answer is an empty list,
    // the same as for a store that returns nothing, so callers cannot tell the two apart.
    if (!Configuration().m_bPrivateTrustStoreEnabled) {
        VT_PROVIDER_WARNING("GetCertificates") << "Cannot retrieve certificates from system certificate store.";
        return {};
    }
    return m_pCertificateStore->certificates().value_or(std::vector<std::string>());
}

// Checks the leaf and each chain certificate against the security policy, then saves the identity,
// and only after that makes it the current one. A refusal or a failed save leaves the identity in
// use, and its timer, as they were.
CertificateStoreResult CAppleCertificateProvider::SetClientIdentityCertificateChain(
    const IdentityRef& identity, const std::optional<CertificateArray>& chain)
{
    VT_PROVIDER_SECURITY_INFO("SetClientIdentityCertificateChain") << "Set client identify certificate operation starts.";
    if (!identity) {
        VT_PROVIDER_SECURITY_WARN("SetClientIdentityCertificateChain") << "SecIdentityRef is NULL.";
        return CertificateStoreResult(eCERT_STORE_ERR_INTERNAL_ERROR, 0, "SecIdentityRef is NULL.");
    }
    CertificateRef leaf;
    if (identity->CopyCertificate(&leaf) != platform::security::errSecSuccess || !leaf) {
        VT_PROVIDER_SECURITY_WARN("SetClientIdentityCertificateChain")
            << "Failed to get certificate from client identity: " << 1;
        return CertificateStoreResult(eCERT_STORE_ERR_INTERNAL_ERROR, 1, "Failed to get certificate from client identity.");
    }
    // This list is for the policy check only; the store gets the chain as the caller passed it. If
    // that chain also starts with the leaf, the leaf is merely checked twice.
    CertificateArray certificates{leaf};
    if (chain) {
        certificates.insert(certificates.end(), chain->begin(), chain->end());
    }
    const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock();
    const std::shared_ptr<ISecurityPolicy> policy = core ? core->GetSecurityPolicy() : nullptr;
    for (const CertificateRef& certificate : certificates) {
        X509* x509 = certificate->Get();
        const etSecurityPolicyCheckResult check = CheckCertificateAgainstSecurityPolicy(x509, policy);
        // The first certificate that fails ends the operation before anything is saved. With a
        // leaf that passes and an issuer whose key is too short, the caller gets
        // eCERT_STORE_ERR_KEY_LENGTH_TOO_SMALL and the issuer's details are logged.
        if (check != eSECURITY_POLICY_CHECK_TRUSTED) {
            VT_PROVIDER_SECURITY_WARN("SetClientIdentityCertificateChain")
                << "Certificate does not comply with the security policy: " << check << " : "
                << *CCertUtils::GetCertificateInfo(x509);
            return CertificateStoreResult(PolicyCheckToStoreResult(check), 0, kComplianceMessage);
        }
        VT_PROVIDER_SECURITY_INFO("SetClientIdentityCertificateChain")
            << "Add client identity certificate to store: " << *CCertUtils::GetCertificateInfo(x509);
    }
    std::shared_ptr<const platform::foundation::NSError> error;
    if (m_pCertificateStore->saveClientIdentity(identity, chain, &error)) {
        SetClientIdentity(identity, chain);
        // Restarts the expiry check for the new certificate, since a running timer was set for the
        // old one. Before Start this does nothing, and Start catches up.
        StartCertificateExpirationNotifierTimers();
    }
    return GetCertificateStoreResultFromNSError(error);
}

CertificateStoreResult CAppleCertificateProvider::DeleteClientIdentityCertificateChain()
{
    std::shared_ptr<const platform::foundation::NSError> error;
    // The identity in memory is cleared only once the store has deleted its copy, so a failed
    // deletion leaves both in place. An expiry check that runs before the timer is stopped finds
    // no chain and returns.
    if (m_pCertificateStore->deleteClientIdentityWithError(&error)) {
        SetClientIdentity(nullptr, CertificateArray{});
        StopCertificateExpirationNotifierTimers();
    } else if (error) {
        VT_PROVIDER_ERROR("DeleteClientIdentityCertificateChain")
            << " domain=" << error->domain() << " code=" << error->code() << " desc=" << error->localizedDescription();
    }
    return GetCertificateStoreResultFromNSError(error);
}

OSStatus CAppleCertificateProvider::DeleteClientIdentityFromKeyChain(const std::string& certificate)
{
    VT_PROVIDER_DEBUG("DeleteClientIdentityFromKeyChain");
    const X509Ptr x509(VTCertificateUtil::convertSecCertificateRefToX509(
        VTCertificateUtil::createSecCertificateRefFromPEMString(certificate)));
    // The keychain search goes by the issuer name of the given certificate, used as the item's
    // label.
    const std::string label = CCertUtils::GetCertIssuerName(x509.get());
    const std::shared_ptr<platform::security::Keychain>& keychain = m_pCertificateStore->GetKeychain();
    std::vector<platform::security::Keychain::Match> matches;
    // A missing keychain is reported as an item not found. The early return below then also guards
    // the later use of the keychain pointer.
    OSStatus status = keychain ? keychain->CopyMatching(platform::security::Keychain::ItemClass::kIdentity, label,
                                                        std::nullopt, &matches)
                               : platform::security::errSecItemNotFound;
    if (status != platform::security::errSecSuccess) {
        VT_PROVIDER_ERROR("DeleteClientIdentityFromKeyChain")
            << " Cannot extract the identity from keychain : error code: " << status;
        return status;
    }
    status = keychain->DeleteItems({matches.front().item});
    if (status != platform::security::errSecSuccess) {
        VT_PROVIDER_ERROR("DeleteClientIdentityFromKeyChain")
            << " Cannot delete the item from keychain. error code: " << status;
    }
    return status;
}

// Gives the password for both building and importing a PKCS12 package: a digest of the configured
// store password, or an empty string if none is configured. The importing methods turn the empty
// string into no password at all.
std::string CAppleCertificateProvider::PKCS12Password()
{
    const std::string password = Configuration().m_sCertificateStorePassword;
    return password.empty() ? std::string() : CCertUtils::GetDigestHex(password, eDIGEST_MD5);
}

IdentityRef CAppleCertificateProvider::GetClientIdentityFromCertAndPrivateKey(const std::string& certificate,
                                                                              const std::string& privateKey)
{
    // An identity already in the keychain is removed before the import. The outcome is only
    // logged, because finding nothing to delete is normal for a first import.
    const OSStatus deleted = DeleteClientIdentityFromKeyChain(certificate);
    VT_PROVIDER_DEBUG("GetClientIdentityFromCertAndPrivateKey")
        << "An attempt to delete client identity returned with code: " << deleted;
    // Read once and used for both steps. The configuration can be replaced from another thread,
    // and a second read could give the import a different password from the one the package was
    // made with.
    const std::string password = PKCS12Password();
    const std::vector<std::uint8_t> package = CCertUtils::CreatePKCS12({certificate}, privateKey, password);
    std::vector<platform::security::PKCS12ImportItem> items;
    if (platform::security::PKCS12Import(package.data(), package.size(),
                                         password.empty() ? std::nullopt : std::optional<std::string>(password),
                                         &items) != platform::security::errSecSuccess ||
        items.empty()) {
        return nullptr;
    }
    return items.front().identity;
}

// False does not prove a valid certificate: it is also the answer when there is no chain or the
// leaf cannot be converted.
bool CAppleCertificateProvider::IsIdentityCertificateExpired()
{
    const std::optional<CertificateArray> chain = GetClientIdentity()->GetCertificateChain();
    if (!HasChain(chain)) {
        VT_PROVIDER_SECURITY_WARN("IsIdentityCertificateExpired") << "Empty client identity chain";
        return false;
    }
    const X509Ptr certificate(VTCertificateUtil::convertSecCertificateRefToX509(chain->front()));
    if (!certificate) {
        VT_PROVIDER_SECURITY_WARN("IsIdentityCertificateExpired") << "Conversion SecCertificateRef to X509 failed";
        return false;
    }
    return CCertUtils::IsCertificateExpired(certificate.get());
}

// Asks the core thread for a first check in 3 seconds. Both conditions are needed, so Start and
// the setting of an identity can come in either order, and the later one arms the timer. The
// posted call holds the provider alive until it has run.
void CAppleCertificateProvider::StartCertificateExpirationNotifierTimers()
{
    if (!GetClientIdentity()->IsSet() || !IsStarted()) {
        return;
    }
    if (const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock()) {
        core->PostEventLoopMethod([self = shared_from_this()] { self->StartExpirationTimer(kExpiryCheckDelaySeconds); });
    }
}

void CAppleCertificateProvider::StopCertificateExpirationNotifierTimers()
{
    const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock();
    if (!core) {
        return;
    }
    // On the core thread the timer stops at once, so that a shutdown that ends the
    // loop right after leaves no running timer behind.
    if (core->IsEventLoopThread()) {
        StopExpirationTimer();
    } else {
        core->PostEventLoopMethod([self = shared_from_this()] { self->StopExpirationTimer(); });
    }
}

void CAppleCertificateProvider::StopExpirationTimer()
{
    if (m_pClientIdentityExpirationTimer) {
        m_pClientIdentityExpirationTimer->Stop();
    }
}

// Arms the timer for the given delay, replacing one that is running, and creates it on first use.
// Runs on the core thread only, as the timer is used without a lock.
void CAppleCertificateProvider::StartExpirationTimer(std::uint64_t seconds)
{
    const std::shared_ptr<ICoreFacilities> pCore = m_pCoreFacilities.lock();
    if (!pCore) {
        return;
    }
    VT_ASSERT(pCore->IsEventLoopThread());
    // The identity may have been deleted between the posting of this call and its run, so the
    // chain is looked at again here.
    if (!HasChain(GetClientIdentity()->GetCertificateChain())) {
        StopExpirationTimer();
        return;
    }
    if (!m_pClientIdentityExpirationTimer) {
        m_pClientIdentityExpirationTimer = pCore->CreateTimer("ClientIdentityExpirationWarning");
        m_pClientIdentityExpirationTimer->Configure(
            [weakSelf = weak_from_this()] {
                if (const std::shared_ptr<CAppleCertificateProvider> self = weakSelf.lock()) {
                    self->CheckIdentityExpirationDate();
                } else {
                    VT_LOG_WARNING << "Tried to invoke callback with an object that is no longer alive.";
                }
            },
            0, false);
    }
    // The old run is stopped even if the provider has been shut down meanwhile; only the new run
    // depends on the started flag. The timeout is in milliseconds, so the first delay of 3 seconds
    // becomes 3000.
    m_pClientIdentityExpirationTimer->Stop();
    if (IsStarted()) {
        m_pClientIdentityExpirationTimer->SetTimeout(seconds * 1000);
        m_pClientIdentityExpirationTimer->Start();
    }
}

// Decides between waiting and warning, then arms the timer for the next round. Without a chain or
// a readable leaf it returns without arming, and the checks rest until a new identity or a new
// start begins them again.
void CAppleCertificateProvider::CheckIdentityExpirationDate()
{
    const std::optional<CertificateArray> chain = GetClientIdentity()->GetCertificateChain();
    if (!HasChain(chain)) {
        return;
    }
    const X509Ptr certificate(VTCertificateUtil::convertSecCertificateRefToX509(chain->front()));
    if (!certificate) {
        VT_PROVIDER_SECURITY_WARN("CheckIdentityExpirationDate") << "Conversion SecCertificateRef to X509 failed";
        return;
    }
    const std::unique_ptr<CCertificateInfo> info = CCertUtils::GetCertificateInfo(certificate.get());
    const std::uint64_t secondsToWarn =
        CCertUtils::GetTimeUntilRenewal(certificate.get(), Configuration().m_nCertificateRenewalValue).GetTotalSeconds();
    // An expired certificate has 0 days left.
    const std::uint32_t daysLeft = CCertUtils::GetDaysUntilExpiry(certificate.get());
    // The all-ones value would turn into -1 in the signed type, so it is mapped to 0 before
    // listeners see it.
    const std::int32_t days = daysLeft == 0xFFFFFFFFu ? 0 : static_cast<std::int32_t>(daysLeft);
    VT_LOG_INFO << "[SECURITY] INFO void vantorkit::CAppleCertificateProvider::CheckIdentityExpirationDate():" << __LINE__
                << " Certificate " << info->m_sIssuerName << " expiration date: " << info->m_notAfter.GetTime()
                << " days to expire: " << days << " seconds to warn: " << secondsToWarn;
    // While time is left before the warning, the timer is set to 3 seconds past that moment, so
    // that the next check falls behind it. With 600 seconds left the timer runs for 603; if that
    // check finds 0, the listeners are told and the next one comes after 43200.
    if (secondsToWarn > 0) {
        StartExpirationTimer(secondsToWarn + kExpiryCheckDelaySeconds);
        return;
    }
    NotifyProviderListeners(
        [days](ICertificateProviderListener& listener) { listener.OnCertificateExpiryNotification("", days); });
    StartExpirationTimer(kExpiryWarningPeriodSeconds);
}

// Looks at the end of the leaf's validity. No chain counts as not valid, so StartSCEPClient goes
// on to enroll a client that has no identity yet.
bool CAppleCertificateProvider::IsIdentityCertificateValid()
{
    const std::optional<CertificateArray> chain = GetClientIdentity()->GetCertificateChain();
    if (!HasChain(chain)) {
        return false;
    }
    return CCertUtils::GetCertValidityNotAfter(chain->front()->Get()).GetTime() - CDateTime::Now().GetTime() > 0;
}

void CAppleCertificateProvider::StartSCEPClient(const CSCEPConfiguration& configuration, bool onlyWithoutValidIdentity)
{
    if (onlyWithoutValidIdentity && IsIdentityCertificateValid()) {
        VT_PROVIDER_DEBUG("StartSCEPClient") << "The identity certificate exists.";
        return;
    }
    // The configuration has to be in place before the thread starts, since the thread's first
    // callback already sends a request to the server.
    m_pSCEPClient->SetConfiguration(configuration);
    m_pSCEPClient->StartSCEPClientThread();
}

void CAppleCertificateProvider::StopSCEPClient() { m_pSCEPClient->StopSCEPThread(); }

// First link of the enrollment sequence: thread started, CA capabilities, CA certificate,
// enrollment, final status. Each callback starts the next request, so a step whose callback does
// not come halts the sequence there.
void CAppleCertificateProvider::OnSCEPThreadStarted() { m_pSCEPClient->GetCACapabilities(); }

void CAppleCertificateProvider::OnSCEPCACapabilitiesReceived()
{
    VT_LOG_DEBUG << "CA Capabilities received. Starting of CA certificate retrieving.";
    m_pSCEPClient->GetCACertificate();
}

void CAppleCertificateProvider::OnCACertificateReceived(const std::string& caCertificate,
                                                        const std::string& encryptionCACertificate)
{
    VT_PROVIDER_DEBUG("OnCACertificateReceived") << "sCACertificate"
                                                 << "[" << caCertificate << "] "
                                                 << "sEncryptionCACertificate"
                                                 << "[" << encryptionCACertificate << "] ";
    // Both CA certificates must be handed over before Enroll, which is the step that needs them.
    m_pSCEPClient->SetCACertificate(caCertificate);
    m_pSCEPClient->SetEncryptionCACertificate(encryptionCACertificate);
    m_pSCEPClient->Enroll();
}

// Last step of an enrollment. A failure goes to the listeners unchanged; a success counts only
// once the certificates and key have been imported and saved as the client identity, so listeners
// told of success can already use it.
void CAppleCertificateProvider::NotifyEnrollmentCertificateStatus(const std::vector<std::string>& certificateChain,
                                                                  const std::string& privateKey,
                                                                  const CCertificateEnrollmentResult& result)
{
    VT_PROVIDER_DEBUG("NotifyEnrollmentCertificateStatus");
    if (result.m_eResult != eCERT_ENROLLMENT_SUCCESS) {
        NotifyProviderListeners([&result](ICertificateProviderListener& listener) {
            listener.OnCertificateEnrollmentNotification(std::nullopt, nullptr, result);
        });
        return;
    }
    const std::string password = PKCS12Password();
    const std::vector<std::uint8_t> package = CCertUtils::CreatePKCS12(certificateChain, privateKey, password);
    std::vector<platform::security::PKCS12ImportItem> items;
    const OSStatus status = platform::security::PKCS12Import(
        package.data(), package.size(), password.empty() ? std::nullopt : std::optional<std::string>(password), &items);
    if (status != platform::security::errSecSuccess) {
        ReportEnrollmentResult(eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY,
                               "Failed to retrieve the certificate chain and private key. " +
                                   platform::security::CopyErrorMessageString(status),
                               std::nullopt, nullptr);
        return;
    }
    IdentityRef identity;
    std::optional<CertificateArray> chain;
    // An import that succeeds with no items leaves identity and chain unset. RenewClientIdentity
    // refuses those before it touches the current identity, and the enrollment is reported as
    // failed.
    if (!items.empty()) {
        identity = items.front().identity;
        chain = items.front().certificateChain;
    }
    if (RenewClientIdentity(chain, identity).m_eCode == eCERT_STORE_SUCCESS) {
        ReportEnrollmentResult(eCERT_ENROLLMENT_SUCCESS, "Enrollment succeeded.", chain, identity);
    } else {
        ReportEnrollmentResult(eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY, result.m_sMessage, std::nullopt, nullptr);
    }
}

// Replaces the current identity and then removes what the old one left in the keychain. Needs both
// an identity and a non-empty chain.
CertificateStoreResult CAppleCertificateProvider::RenewClientIdentity(const std::optional<CertificateArray>& chain,
                                                                      const IdentityRef& identity)
{
    if (!HasChain(chain) || !identity) {
        return CertificateStoreResult(eCERT_STORE_ERR_CERT_ERROR, 0, "Client identity or private key is not provided.");
    }
    // The new identity is saved first; the one it replaces goes only once that worked,
    // so a failed renewal leaves the client with its old identity.
    const std::shared_ptr<IClientIdentity> current = GetClientIdentity();
    // The old identity and chain are copied out before the save, because a successful save
    // overwrites the very object they are read from.
    const IdentityRef oldIdentity = current->GetIdentity();
    const CertificateArray oldChain = current->GetCertificateChain().value_or(CertificateArray{});
    const CertificateStoreResult saved = SetClientIdentityCertificateChain(identity, chain);
    if (saved.m_eCode != eCERT_STORE_SUCCESS) {
        return CertificateStoreResult(saved.m_eCode, 0, "");
    }
    // With the same leaf in both identities nothing is deleted, as that would remove the identity
    // just saved.
    if (oldIdentity && !oldIdentity->GetCertificate()->IsEqual(*identity->GetCertificate())) {
        std::vector<platform::security::Keychain::Item> stale{oldIdentity};
        for (const CertificateRef& certificate : oldChain) {
            // Certificates that the new chain still uses stay in the keychain. Going from leaf A
            // with issuer C to leaf B with issuer C removes the old identity and A, but keeps C.
            const bool kept = std::any_of(chain->begin(), chain->end(), [&](const CertificateRef& renewed) {
                return renewed->IsEqual(*certificate);
            });
            if (!kept) {
                stale.push_back(certificate);
            }
        }
        const std::shared_ptr<platform::security::Keychain>& keychain = m_pCertificateStore->GetKeychain();
        // A failed cleanup is only logged. The new identity is already saved and in use, so the
        // renewal still counts as a success.
        if (!keychain || keychain->DeleteItems(stale) != platform::security::errSecSuccess) {
            VT_PROVIDER_SECURITY_WARN("RenewClientIdentity") << "Failed to remove the client identity";
        }
    }
    return CertificateStoreResult(eCERT_STORE_SUCCESS, 0, "");
}

// Tells the listeners the outcome of an enrollment whose certificates did arrive. Chain and
// identity are passed on success only; the failing callers give neither.
void CAppleCertificateProvider::ReportEnrollmentResult(etCertificateEnrollmentResult code, const std::string& message,
                                                       const std::optional<CertificateArray>& chain,
                                                       const IdentityRef& identity)
{
    VT_PROVIDER_DEBUG("ReportEnrollmentResult") << "Result: " << message;
    const CCertificateEnrollmentResult result(code, 0, message);
    NotifyProviderListeners([&](ICertificateProviderListener& listener) {
        listener.OnCertificateEnrollmentNotification(chain, identity, result);
    });
}

}  // namespace vantorkit
