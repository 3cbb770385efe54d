/*
 * Supplies the default behaviour of a certificate manager that has no trust store, identity or
 * enrollment support of its own. Operations that return something answer with an empty, negative
 * or error value, and the listener, cancellation and enrollment calls do nothing. A derived
 * manager gets these bodies for whatever it does not override. The stream operator at the end
 * reports the private trust store setting of a manager that may be absent.
 */
#include "base/security/CertificateManager.h"

namespace vantorkit {

void ICertificateManager::ValidateCertificates(const CCertificateValidationRequest& request)
{
    // The callback runs on the caller's thread before this call returns, so a requester must be
    // ready for its result while it is still inside ValidateCertificates. With no requester
    // nothing is reported. The result is a temporary, so a requester that needs it later has to
    // copy it.
    if (request.m_pRequester != nullptr) {
        request.m_pRequester->OnCertificateValidationResult(
            request, CCertificateValidationResult(eCERT_VALIDATION_ERR_INTERNAL_ERROR, 0,
                                                  "Certificate validation is not available."));
    }
}

void ICertificateManager::AddListener(ICertificateStatusListener*) {}

void ICertificateManager::RemoveListener(ICertificateStatusListener*) {}

bool ICertificateManager::DeleteCertificateStore() { return false; }

CertificateStoreResult ICertificateManager::SetCertificates(const std::vector<std::string>&)
{
    return CertificateStoreResult(eCERT_STORE_ERR_MISSING_CERT_STORE, 0, "No certificate store.");
}

bool ICertificateManager::IsCertificateStoreCreated() { return false; }

std::vector<std::string> ICertificateManager::GetCertificates() { return {}; }

void ICertificateManager::CancelCertificateValidation(std::uint32_t) {}

void ICertificateManager::CancelCertificateValidations(ICertificateRequester*) {}

std::string ICertificateManager::GetProviderValue() { return {}; }

std::shared_ptr<IClientIdentity> ICertificateManager::GetClientIdentity() { return nullptr; }

platform::security::IdentityRef ICertificateManager::GetClientIdentityFromCertAndPrivateKey(const std::string&,
                                                                                          const std::string&)
{
    return nullptr;
}

platform::security::OSStatus ICertificateManager::DeleteClientIdentityFromKeyChain(const std::string&)
{
    return platform::security::errSecItemNotFound;
}

CertificateStoreResult ICertificateManager::SetClientIdentityCertificateChain(const platform::security::IdentityRef&,
                                                                              const std::optional<CertificateArray>&)
{
    return CertificateStoreResult(eCERT_STORE_ERR_MISSING_CERT_STORE, 0, "No certificate store.");
}

void ICertificateManager::Enroll(const CSCEPConfiguration&) {}

void ICertificateManager::StartSCEPClient(const CSCEPConfiguration&, bool) {}

void ICertificateManager::StopSCEPClient() {}

bool ICertificateManager::IsIdentityCertificateExpired() { return false; }

CertificateStoreResult ICertificateManager::DeleteClientIdentityCertificateChain()
{
    return CertificateStoreResult(eCERT_STORE_ERR_MISSING_CERT_STORE, 0, "No certificate store.");
}

std::ostream& operator<<(std::ostream& os, const TrustStoreStateLogItem& item)
{
    // The order matters: the outer pointer is tested before it is dereferenced to test the shared
    // pointer. The manager is asked when the item is streamed, so the held pointer must still
    // exist then.
    if (item.m_pHolder == nullptr || !*item.m_pHolder) {
        return os << "No certificate manager!";
    }
    return os << "Private trust store " << ((*item.m_pHolder)->IsPrivateTrustStoreEnabled() ? "enabled" : "disabled")
              << ".";
}

}  // namespace vantorkit
