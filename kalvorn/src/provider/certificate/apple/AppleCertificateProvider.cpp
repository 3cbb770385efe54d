/*
 * Judges server certificate chains one request at a time. ValidateCertificates starts a request or
 * queues it; EvaluateCertificatesAsync obtains a trust, tests its certificates against the
 * security policy, sets policies and anchors and starts the platform evaluation, whose callback
 * picks a code and checks the host name. Verdicts go through ReportValidationResult, which posts
 * NotifyValidationResult to the core event loop; that answers the requester and starts the next
 * queued request. The queue and the in-progress flag have no lock, so the methods that touch them
 * must stay on the core thread.
 */
#include "provider/certificate/apple/AppleCertificateProvider.h"

#include <openssl/x509_vfy.h>

#include <algorithm>

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/security/CertUtils.h"
#include "base/security/VTCertificateLogger.h"
#include "base/security/VTCertificateUtil.h"
#include "provider/certificate/apple/AppleCertificateProviderLog.h"

namespace vantorkit {

using platform::security::CertificateRef;
using platform::security::OSStatus;
using platform::security::Policy;
using platform::security::TrustRef;
using platform::security::TrustResultType;

namespace {

constexpr char kComplianceMessage[] = "Certificate does not comply with the security policy.";

// A value outside the three cases gives an empty string, which affects only the log line.
const char* RevocationPolicyName(etSecurityPolicy policy)
{
    switch (policy) {
    case eSECURITY_REQUIRED:
        return "eSECURITY_REQUIRED";
    case eSECURITY_BEST_EFFORT:
        return "eSECURITY_BEST_EFFORT";
    case eSECURITY_DISABLED:
        return "eSECURITY_DISABLED";
    }
    return "";
}

// Meant for failed checks only: even a trusted result would come out as untrusted here, so the
// caller skips trusted certificates first. A check result not listed also becomes untrusted, so an
// unfamiliar outcome rejects the chain.
etCertificateValidationResult PolicyCheckToValidationResult(etSecurityPolicyCheckResult check)
{
    switch (check) {
    case eSECURITY_POLICY_CHECK_INTERNAL_ERROR:
        return eCERT_VALIDATION_ERR_INTERNAL_ERROR;
    case eSECURITY_POLICY_CHECK_UNSUPPORTED_DIGEST_ALGORITHM:
        return eCERT_VALIDATION_ERR_INVALID_DIGEST_ALGORITHM;
    case eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT:
        return eCERT_VALIDATION_ERR_KEY_LENGTH_TOO_SMALL;
    case eSECURITY_POLICY_CHECK_UNSUPPORTED_ASYMMETRIC_ENCRYPTION_ALGORITHM:
        return eCERT_VALIDATION_ERR_INVALID_ASYMMETRIC_ENCRYPTION_ALGORITHM;
    default:
        return eCERT_VALIDATION_ERR_UNTRUSTED;
    }
}

// A revocation verdict of the trust: revoked (2), unknown (6), or none (-1).
int RevocationVerdict(int evaluationError)
{
    switch (evaluationError) {
    case X509_V_ERR_CERT_REVOKED:
        return eCERT_VALIDATION_ERR_REVOKED;
    // In all these cases the revocation list is missing, out of date, unreadable or for another
    // scope, so the certificate's status cannot be established. That is kept apart from a
    // certificate known to be revoked.
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        return eCERT_VALIDATION_ERR_REVOCATION_STATUS_UNKNOWN;
    default:
        // The caller takes any value of 0 or more as a verdict, so "none" has to be negative.
        return -1;
    }
}

}  // namespace

// Compared byte for byte with the leaf's authority key identifier. A match only adds log lines; it
// does not change the verdict.
const std::uint8_t CAppleCertificateProvider::kSIPAuthorityKeyIdentifier[20] = {
    0x4E, 0x56, 0x53, 0x49, 0x50, 0x43, 0x41, 0x2D, 0x6B, 0x69,
    0x64, 0x2D, 0x32, 0x30, 0x31, 0x39, 0x2D, 0x76, 0x30, 0x31,
};

// Leaves the object incomplete: the SCEP client and the certificate store are set in Create, which
// is also where the data directory, unnamed here, is used.
CAppleCertificateProvider::CAppleCertificateProvider(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                                     const CSecurityPolicyConfiguration& configuration,
                                                     const std::string&)
    : m_pCoreFacilities(coreFacilities),
      m_pHostnameValidator(std::make_unique<CAppleHostnameValidator>()),
      m_Configuration(configuration),
      m_pClientIdentity(std::make_shared<CClientIdentity>())
{
}

std::shared_ptr<CAppleCertificateProvider> CAppleCertificateProvider::Create(
    const std::weak_ptr<ICoreFacilities>& coreFacilities, const CSecurityPolicyConfiguration& configuration,
    const std::string& dataDirectory)
{
    std::shared_ptr<CAppleCertificateProvider> provider(
        new CAppleCertificateProvider(coreFacilities, configuration, dataDirectory));
    // The SCEP client wants a weak_ptr to the provider as its listener, and that exists only once
    // a shared_ptr owns the object. The constructor could not do this step.
    provider->m_pSCEPClient = CSCEPClient::Create(coreFacilities, std::weak_ptr<ISCEPClientListener>(provider));
    if (!provider->m_pCertificateStore) {
        // The identity's key is kept encrypted under the certificate store password.
        provider->m_pCertificateStore =
            VTAppleCertificateStore::initWithDataDirectory(dataDirectory, configuration.m_sCertificateStorePassword);
    }
    // Runs last, when both the SCEP client and the certificate store are in place.
    provider->ClientIdentityLoad();
    return provider;
}

CAppleCertificateProvider::~CAppleCertificateProvider()
{
    // Shutdown has to come before the last reference goes. That reference may be the one held by a
    // running evaluation's callback, so destruction can happen later than the owner's release.
    VT_ASSERT_MSG(!m_pClientIdentityExpirationTimer || !m_pClientIdentityExpirationTimer->IsRunning(),
                  "m_pClientIdentityExpirationTimer should be stoped by Shutdown method");
}

CSecurityPolicyConfiguration CAppleCertificateProvider::Configuration()
{
    // Returns a copy, so a caller works on one consistent set of values even if the configuration
    // is replaced meanwhile. Two separate calls can see different settings.
    std::lock_guard<std::mutex> lock(m_ConfigurationLock);
    return m_Configuration;
}

void CAppleCertificateProvider::ValidateCertificates(const CCertificateValidationRequest& request)
{
    VT_PROVIDER_SECURITY_INFO("ValidateCertificates") << CLogRequestId{request.m_unRequestId} << " Cert: "
                                                      << CertificateChainLogItem(request.m_pServerTrust);
    // If requests 1, 2 and 3 arrive together, 1 starts and 2 and 3 are queued; answering 1 starts
    // 2, and answering 2 starts 3. The flag is cleared only when an answer finds the queue empty.
    if (!m_bValidationInProgress) {
        m_bValidationInProgress = true;
        EvaluateCertificatesAsync(request, Configuration().m_eRevocationCheckPolicy);
    } else {
        m_PendingValidations.push_back(request);
    }
}

TrustRef CAppleCertificateProvider::SecTrustRefFromPEMCertificates(const CCertificateValidationRequest& request)
{
    std::vector<CertificateRef> certificates;
    for (const std::string& pem : request.m_vCertificates) {
        const std::optional<std::vector<std::uint8_t>> der = VTCertificateUtil::DERFormatFromPEMFormat(pem);
        // An entry that cannot be decoded is skipped and the others keep their order: from texts
        // bad, B, C the trust is made of B and C. Position matters because later steps take index
        // 0 as the leaf.
        if (!der) {
            VT_LOG_DEBUG << "Failed to create certificate trust using Base-64 certificate.";
            continue;
        }
        if (CertificateRef certificate = platform::security::Certificate::CreateWithData(*der)) {
            certificates.push_back(std::move(certificate));
        }
    }
    TrustRef trust;
    const OSStatus status = platform::security::Trust::CreateWithCertificates(certificates, {}, &trust);
    if (status != platform::security::errSecSuccess) {
        VT_PROVIDER_ERROR("SecTrustRefFromPEMCertificates")
            << "Failed to create a trust using supplied certificates due to error " << status;
        return nullptr;
    }
    VT_PROVIDER_DEBUG("SecTrustRefFromPEMCertificates")
        << "Successfully created certificate trust containing " << trust->GetCertificateCount() << " certificates.";
    return trust;
}

// Each call must lead to exactly one ReportValidationResult, here, in ConfigureTrust or in the
// evaluation callback. A path without one would leave the in-progress flag set and stall the
// queue; a second one would answer the requester twice and start another queued request too early.
void CAppleCertificateProvider::EvaluateCertificatesAsync(const CCertificateValidationRequest& request,
                                                          etSecurityPolicy revocationCheckPolicy)
{
    const CLogRequestId id{request.m_unRequestId};
    VT_PROVIDER_SECURITY_INFO("EvaluateCertificatesAsync")
        << id << "Evaluating server certificates for connection with " << request
        << ", revocationCheckPolicy: " << RevocationPolicyName(revocationCheckPolicy);
    // A trust supplied with the request wins; the PEM texts are turned into one only when there is
    // none.
    TrustRef trust = request.m_pServerTrust;
    if (!trust) {
        if (request.m_vCertificates.empty()) {
            VT_LOG_DEBUG << "Certificate validation request does not contain any certificates to build a trust";
        } else {
            trust = SecTrustRefFromPEMCertificates(request);
        }
    }
    if (!request.m_vCertificates.empty() || !trust) {
        VT_PROVIDER_SECURITY_INFO("EvaluateCertificatesAsync")
            << id << "Validating certificate: " << CCertificateInformationLogger(request);
    } else {
        // A connection's trust carries no PEM texts: its leaf is the certificate to show.
        const X509Ptr leaf(VTCertificateUtil::convertSecCertificateRefToX509(trust->GetCertificateAtIndex(0)));
        VT_PROVIDER_SECURITY_INFO("EvaluateCertificatesAsync")
            << id << "Validating certificate: " << CCertificateInformationLogger(leaf.get());
    }
    if (!trust) {
        VT_PROVIDER_SECURITY_WARN("EvaluateCertificatesAsync")
            << id << "Cannot evaluate on invalid trust object; mark the certificate chain untrusted.";
        ReportValidationResult(request,
                               CCertificateValidationResult(eCERT_VALIDATION_ERR_UNTRUSTED, 0, "Invalid certificate trust."));
        return;
    }

    // With the core gone the policy is null, but then ReportValidationResult has no event loop to
    // post a verdict to either.
    const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock();
    const std::shared_ptr<ISecurityPolicy> policy = core ? core->GetSecurityPolicy() : nullptr;
    // Every certificate of the trust has to pass, not only the leaf, and the first failure ends
    // the request before the platform evaluates anything. A good leaf followed by an issuer whose
    // key is too short gives eCERT_VALIDATION_ERR_KEY_LENGTH_TOO_SMALL. A certificate that cannot
    // be converted counts as an internal error.
    for (std::size_t index = 0; index < trust->GetCertificateCount(); ++index) {
        const X509Ptr certificate(VTCertificateUtil::convertSecCertificateRefToX509(trust->GetCertificateAtIndex(index)));
        const etSecurityPolicyCheckResult check =
            certificate ? CheckCertificateAgainstSecurityPolicy(certificate.get(), policy)
                        : eSECURITY_POLICY_CHECK_INTERNAL_ERROR;
        if (check == eSECURITY_POLICY_CHECK_TRUSTED) {
            continue;
        }
        VT_PROVIDER_SECURITY_WARN("EvaluateCertificatesAsync")
            << id << "Certificate does not comply with the security policy: " << check << " : "
            << CCertificateInformationLogger(certificate.get());
        ReportValidationResult(request,
                               CCertificateValidationResult(PolicyCheckToValidationResult(check), 0, kComplianceMessage));
        return;
    }

    if (trust->SetPolicies(CreateSecTrustSecurityPolicies(revocationCheckPolicy)) != platform::security::errSecSuccess) {
        VT_PROVIDER_SECURITY_WARN("EvaluateCertificatesAsync")
            << id << "Failed to set security policies, the certificate validation behavior will be incorrect.";
    }
    // ConfigureTrust has already reported the failure when it returns false, so reporting again
    // here would give the requester a second answer.
    if (!ConfigureTrust(trust, request)) {
        VT_PROVIDER_SECURITY_WARN("EvaluateCertificatesAsync") << id << "Failed to configure a trust for evaluation.";
        return;
    }
    // The callback owns what it needs: the shared_ptr keeps the provider alive until the
    // evaluation ends, and the request is a copy. The revocation policy is captured too, so the
    // result is judged by the policy the evaluation started with even if the configuration has
    // changed since.
    const OSStatus status = trust->EvaluateAsync(
        [self = shared_from_this(), trust, request, revocationCheckPolicy](const TrustRef& trustRef,
                                                                            TrustResultType trustResult) {
            VT_PROVIDER_DEBUG("operator()") << "trust.Get()"
                                            << "[" << trust.get() << "] "
                                            << "trustRef"
                                            << "[" << trustRef.get() << "] "
                                            << "trustResult"
                                            << "[" << trustResult << "] ";
            self->EvaluateSecTrustCallback(trust, trustResult, revocationCheckPolicy, request);
        });
    // The failed start is reported here with the platform's status as the detail. This counts on
    // the callback not running after a failed start, since it would report too.
    if (status != platform::security::errSecSuccess) {
        VT_PROVIDER_SECURITY_WARN("EvaluateCertificatesAsync")
            << id << "Certificate evaluation failed to start, error = " << status;
        ReportValidationResult(request, CCertificateValidationResult(eCERT_VALIDATION_ERR_INTERNAL_ERROR, status,
                                                                     "Could not start certificate evaluation."));
    }
}

std::vector<Policy> CAppleCertificateProvider::CreateSecTrustSecurityPolicies(etSecurityPolicy revocationCheckPolicy)
{
    // A server policy without a host: the host name is checked by the provider itself.
    std::vector<Policy> policies{Policy::CreateSSL(true, std::nullopt)};
    VT_PROVIDER_SECURITY_INFO("CreateSecTrustSecurityPolicies")
        << "Overriding platform's hostname validation behavior via SDK's hostname validation.";
    // Revocation is checked against the CRLs the system store offers: required, or when one is there.
    if (revocationCheckPolicy == eSECURITY_REQUIRED) {
        policies.push_back(Policy::CreateRevocation(platform::security::kSecRevocationCRLMethod |
                                                    platform::security::kSecRevocationRequirePositiveResponse));
    } else if (revocationCheckPolicy == eSECURITY_BEST_EFFORT) {
        // Without the positive-response flag, a certificate whose revocation status cannot be
        // found need not fail for that reason alone.
        policies.push_back(Policy::CreateRevocation(platform::security::kSecRevocationCRLMethod));
    }
    return policies;
}

// Chooses the anchors the chain may end in. A request's override or a disabled private store
// leaves the system anchors in use, even in private-only mode. Otherwise private-only needs a
// usable private store and rejects the request without one, while the mixed mode carries on with
// the system anchors. False is returned only after the result has been reported.
bool CAppleCertificateProvider::ConfigureTrust(const TrustRef& trust, const CCertificateValidationRequest& request)
{
    const CLogRequestId id{request.m_unRequestId};
    VT_PROVIDER_DEBUG("ConfigureTrust");
    const CSecurityPolicyConfiguration configuration = Configuration();
    if (request.m_bOverridePrivateTrustStore != 0) {
        VT_PROVIDER_SECURITY_INFO("ConfigureTrust")
            << id << "[" << request.m_sHostName
            << "] Overriding the private trust store (if configured) to use system trust store for trust evaluation.";
        return true;
    }
    const bool privateOnly = configuration.m_eTrustStoreMode == eMODE_PRIVATE_ONLY;
    if (!configuration.m_bPrivateTrustStoreEnabled) {
        VT_PROVIDER_SECURITY_INFO("ConfigureTrust")
            << "Private trust store has been disabled, but the trust store mode has been set to \""
            << (privateOnly ? "privateOnly" : "privateAndSystem") << "\", using system trust store.";
        return true;
    }
    // The order matters: the store's contents are read only once it is known to exist. A failure
    // here is fatal in private-only mode alone, which the next test decides.
    const bool privateStoreUsed = IsCertificateStoreCreated() && BuildTrustUsingPrivateTrustStore(trust);
    if (!privateStoreUsed && privateOnly) {
        VT_PROVIDER_SECURITY_WARN("ConfigureTrust") << id << "Failed to build a trust using application trust store.";
        ReportValidationResult(
            request, CCertificateValidationResult(eCERT_VALIDATION_ERR_PRIVATE_TRUST_STORE_ERROR, 0, "Private Trust Store Error"));
        return false;
    }
    // Nothing more is set for private-only, so this mode relies on SetAnchorCertificates having
    // limited the trust to the anchors it was given. The mixed mode below lifts that limit.
    if (privateOnly) {
        VT_PROVIDER_SECURITY_INFO("ConfigureTrust") << "Private trust store will be exclusively used for trust evaluation.";
        return true;
    }
    VT_PROVIDER_SECURITY_INFO("ConfigureTrust")
        << "Trust store mode has been configured to use trusted anchors from both private and system trust stores.";
    if (trust->SetAnchorCertificatesOnly(false) != platform::security::errSecSuccess) {
        VT_PROVIDER_SECURITY_WARN("ConfigureTrust")
            << "Failed to configure certificate trust to use trusted anchors (CA certificates) from system trust store.";
    } else {
        VT_PROVIDER_SECURITY_INFO("ConfigureTrust")
            << "Server certificate trust will be evaluated using trusted anchors from private and system trust stores.";
    }
    return true;
}

bool CAppleCertificateProvider::BuildTrustUsingPrivateTrustStore(const TrustRef& trust)
{
    const std::optional<std::vector<std::vector<std::uint8_t>>> stored = m_pCertificateStore->derFormattedCertificates();
    // A store that cannot be read and one that is empty are treated alike: neither gives an anchor
    // to build on.
    if (!stored || stored->empty()) {
        VT_PROVIDER_ERROR("BuildTrustUsingPrivateTrustStore")
            << "Trust store is not created or corrupted. All the trust evaluations will fail, rendering client unusable.";
        return false;
    }
    std::vector<CertificateRef> anchors;
    for (const std::vector<std::uint8_t>& der : *stored) {
        // One damaged entry does not disable the store; only chains that depend on that anchor are
        // affected.
        if (CertificateRef anchor = platform::security::Certificate::CreateWithData(der)) {
            anchors.push_back(std::move(anchor));
        } else {
            VT_PROVIDER_WARNING("BuildTrustUsingPrivateTrustStore")
                << "Certificate retrieved from application trust store is corrupted, skipping this.";
        }
    }
    if (trust->SetAnchorCertificates(anchors) != platform::security::errSecSuccess) {
        VT_PROVIDER_WARNING("BuildTrustUsingPrivateTrustStore")
            << "Failed to build a trust using anchors, certificate chain cannot be evaluated.";
        return false;
    }
    VT_PROVIDER_DEBUG("BuildTrustUsingPrivateTrustStore") << "Successfully created trust using private trust store.";
    return true;
}

// Finds a more exact code for a chain the platform has already rejected. It looks only at the
// leaf's validity dates and verifies no signatures, and it never returns trusted. A leaf that
// ended yesterday gives expired, while a leaf with good dates under an unknown issuer stays
// untrusted, as does one whose issuer has expired.
etCertificateValidationResult CAppleCertificateProvider::VerifyCertificateChainUsingOpenSSL(const TrustRef& trust)
{
    if (!trust) {
        VT_PROVIDER_DEBUG("VerifyCertificateChainUsingOpenSSL") << "Null certificate trust value, cannot extract error code.";
        return eCERT_VALIDATION_ERR_UNTRUSTED;
    }
    const X509Ptr leaf(VTCertificateUtil::convertSecCertificateRefToX509(trust->GetCertificateAtIndex(0)));
    if (!leaf) {
        VT_PROVIDER_DEBUG("VerifyCertificateChainUsingOpenSSL") << "Failed to convert the certificate to X509.";
        return eCERT_VALIDATION_ERR_UNTRUSTED;
    }
    // Read once so that both comparisons use the same moment.
    const std::int64_t now = CDateTime::Now().GetTime();
    etCertificateValidationResult code = eCERT_VALIDATION_ERR_UNTRUSTED;
    // The comparisons are strict, so a certificate whose end or start equals the current time
    // counts as within its validity.
    if (CCertUtils::GetCertValidityNotAfter(leaf.get()).GetTime() < now) {
        code = eCERT_VALIDATION_ERR_EXPIRED;
    } else if (CCertUtils::GetCertValidityNotBefore(leaf.get()).GetTime() > now) {
        code = eCERT_VALIDATION_ERR_NOT_YET_VALID;
    }
    VT_LOG_WARNING << "[SECURITY] WARN Certificate Validation Error Code = " << code;
    if (const std::optional<std::string> properties = trust->CopyProperties()) {
        VT_PROVIDER_DEBUG("VerifyCertificateChainUsingOpenSSL") << "Additional certificate validation information "
                                                                << *properties;
    }
    return code;
}

bool CAppleCertificateProvider::IsCertIssuedByNorvaneSIPCA(const TrustRef& trust)
{
    VT_PROVIDER_DEBUG("isCertIssuedByNorvaneSIPCA") << "Checking if the server certificate is issued by Norvane SIP CA...";
    // Index 0 is read below, so an empty trust has to be turned away first.
    if (!trust || trust->GetCertificateCount() == 0) {
        return false;
    }
    const X509Ptr leaf(VTCertificateUtil::convertSecCertificateRefToX509(trust->GetCertificateAtIndex(0)));
    if (!leaf) {
        VT_PROVIDER_ERROR("isCertIssuedByNorvaneSIPCA") << "Failed to convert certificate to X509, check next certificate.";
        return false;
    }
    VT_PROVIDER_DEBUG("isCertIssuedByNorvaneSIPCA") << " Extract Authority ID for certificate ";
    const std::string identifier = CCertUtils::GetAuthorityKeyIdentifier(leaf.get());
    // The table is raw bytes without a terminator, so its length has to be given. An identifier of
    // any other length cannot match.
    if (identifier != std::string(reinterpret_cast<const char*>(kSIPAuthorityKeyIdentifier),
                                  sizeof kSIPAuthorityKeyIdentifier)) {
        return false;
    }
    VT_PROVIDER_SECURITY_INFO("isCertIssuedByNorvaneSIPCA") << "Certificate is issued by Norvane SIP CA"
                                                            << CCertificateInformationLogger(leaf.get());
    return true;
}

// Turns the platform's result into one code and reports it. Untrusted is the starting value, so a
// result that none of the branches names is rejected. Acceptance by the platform is not enough for
// trust: it only leads on to the host name check, which has the last word.
void CAppleCertificateProvider::EvaluateSecTrustCallback(const TrustRef& trust, TrustResultType result,
                                                         etSecurityPolicy revocationCheckPolicy,
                                                         const CCertificateValidationRequest& request)
{
    const CLogRequestId id{request.m_unRequestId};
    VT_PROVIDER_DEBUG("ConvertSecTrustResultToCertificateValidationResult") << "Overall Trust Result = " << result;
    etCertificateValidationResult code = eCERT_VALIDATION_ERR_UNTRUSTED;
    bool checkHost = false;
    // The evaluation error is read only when revocation checking is on; otherwise -1 keeps the
    // first branch from being taken.
    const int revocation =
        revocationCheckPolicy != eSECURITY_DISABLED && trust ? RevocationVerdict(trust->GetEvaluationError()) : -1;
    // A revocation finding counts only if the platform did not accept the chain. Under best effort
    // a missing CRL may still end in acceptance, and then the host name decides. With a
    // recoverable failure and X509_V_ERR_UNABLE_TO_GET_CRL the code is 6, status unknown, rather
    // than a plain untrusted.
    if (revocation >= 0 && result != platform::security::kSecTrustResultProceed &&
        result != platform::security::kSecTrustResultUnspecified) {
        code = static_cast<etCertificateValidationResult>(revocation);
    } else if (result == platform::security::kSecTrustResultProceed ||
               result == platform::security::kSecTrustResultUnspecified) {
        checkHost = true;
    } else if (result == platform::security::kSecTrustResultRecoverableTrustFailure) {
        code = VerifyCertificateChainUsingOpenSSL(trust);
    } else if (result == platform::security::kSecTrustResultOtherError) {
        code = eCERT_VALIDATION_ERR_INTERNAL_ERROR;
    }

    bool trusted = false;
    if (checkHost) {
        // A certificate of the SIP authority is named in the log; its host name is checked all the same.
        if (IsCertIssuedByNorvaneSIPCA(trust)) {
            VT_PROVIDER_SECURITY_INFO("EvaluateSecTrustCallback")
                << id << "Certificate is issued by Norvane SIP Certificate Authority; hostname validation still applies.";
        }
        const etCertificateValidationResult hostname = m_pHostnameValidator->ValidateHostname(
            trust->GetCertificateAtIndex(0), request.m_sHostName, request.m_sServiceName, request.m_nPort);
        // Read now, not when the evaluation began, so a change made in the meantime applies to
        // this verdict.
        const bool continueOnIdentityFailure = Configuration().m_bContinueOnTLSServerIdentityFailure;
        if (hostname == eCERT_VALIDATION_TRUSTED) {
            VT_PROVIDER_SECURITY_INFO("EvaluateSecTrustCallback")
                << id << "Hostname validation result = eCERT_VALIDATION_TRUSTED";
            trusted = true;
        } else {
            VT_PROVIDER_SECURITY_WARN("EvaluateSecTrustCallback") << id << "Hostname validation result = " << hostname;
            // Only these two mismatch codes can be forgiven by the setting. Any other failure of
            // the host name check rejects the chain whatever the configuration says.
            const bool identityMismatch = hostname == eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY ||
                                          hostname == eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;
            if (identityMismatch && continueOnIdentityFailure) {
                // The host asked to go on: every mismatch so forgiven is a security warning.
                VT_PROVIDER_SECURITY_WARN("EvaluateSecTrustCallback")
                    << id << "After applying security policy, hostname validation result = eCERT_VALIDATION_TRUSTED";
                trusted = true;
            } else {
                if (identityMismatch) {
                    VT_PROVIDER_SECURITY_WARN("EvaluateSecTrustCallback")
                        << id << "After applying security policy, hostname validation result = " << hostname;
                }
                code = hostname;
            }
        }
    }
    if (trusted) {
        VT_PROVIDER_SECURITY_INFO("EvaluateSecTrustCallback")
            << id << "Certificate chain validation result = eCERT_VALIDATION_TRUSTED";
        code = eCERT_VALIDATION_TRUSTED;
    } else {
        VT_PROVIDER_SECURITY_WARN("EvaluateSecTrustCallback") << id << "Certificate chain validation result = " << code;
    }
    // A rejected chain carries OpenSSL's reason, which the transport's error hands on to the host.
    std::string reason;
    // A trusted result keeps an empty reason, and so does a rejection for which the trust offers
    // no properties.
    if (!trusted && trust) {
        reason = trust->CopyProperties().value_or(std::string());
    }
    ReportValidationResult(request, CCertificateValidationResult(code, 0, reason));
}

void CAppleCertificateProvider::ReportValidationResult(const CCertificateValidationRequest& request,
                                                       const CCertificateValidationResult& result)
{
    const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock();
    // Without the core there is no event loop to answer on, so the result is dropped and the
    // requester is not called.
    if (!core) {
        return;
    }
    // Posting brings the answer to the core thread, whichever thread the evaluation ended on, and
    // keeps a row of requests that fail at once from nesting inside one another. The event holds
    // the provider weakly, so a waiting answer does not prolong its life, while the request and
    // the result are copied.
    core->PostEventLoopMethod([weakSelf = weak_from_this(), request, result] {
        if (const std::shared_ptr<CAppleCertificateProvider> self = weakSelf.lock()) {
            self->NotifyValidationResult(request, result);
        } else {
            VT_LOG_WARNING << "Tried to invoke callback with an object that is no longer alive.";
        }
    });
}

void CAppleCertificateProvider::NotifyValidationResult(const CCertificateValidationRequest& request,
                                                       const CCertificateValidationResult& result)
{
    VT_PROVIDER_DEBUG("NotifyValidationResult") << "Certificate validation result received, convey it back to the requester";
    // The requester is answered while the in-progress flag is still set. If it calls
    // ValidateCertificates from its callback, the new request joins the queue and is found by the
    // check just below, so two evaluations never overlap.
    if (request.m_pRequester != nullptr) {
        request.m_pRequester->OnCertificateValidationResult(request, result);
    }
    if (!m_PendingValidations.empty()) {
        // Copied before pop_front, which destroys the queued element and would leave a reference
        // dangling.
        const CCertificateValidationRequest next = m_PendingValidations.front();
        m_PendingValidations.pop_front();
        // The revocation policy is read at this point, so a request that waited in the queue is
        // judged by the current setting, not the one in force when it arrived.
        EvaluateCertificatesAsync(next, Configuration().m_eRevocationCheckPolicy);
    } else {
        m_bValidationInProgress = false;
    }
}

// Reaches only requests still in the queue: the one being evaluated runs on and answers as usual.
// A removed request's requester gets no call from here, and ids that match nothing are ignored.
// With 4, 5 and 6 queued and ids 5 and 9 given, 5 is removed and 4 and 6 keep their order.
void CAppleCertificateProvider::CancelCertificateValidations(const std::vector<std::uint32_t>& requestIds)
{
    for (auto request = m_PendingValidations.begin(); request != m_PendingValidations.end();) {
        if (std::find(requestIds.begin(), requestIds.end(), request->m_unRequestId) != requestIds.end()) {
            VT_PROVIDER_DEBUG("CancelCertificateValidations") << "Deleting the requests id = " << request->m_unRequestId;
            // erase returns the element after the removed one, so the iterator advances by itself
            // here; an extra increment would skip a request.
            request = m_PendingValidations.erase(request);
        } else {
            ++request;
        }
    }
}

}  // namespace vantorkit
