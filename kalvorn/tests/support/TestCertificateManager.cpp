#include "support/TestCertificateManager.h"

#include <openssl/pem.h>

#include <cstdio>

#include "base/security/VTCertificateUtil.h"
#include "platform/security/Trust.h"
#include "support/TestCertificates.h"

namespace vantorkit::test {

CTestCertificateManager::CTestCertificateManager(std::weak_ptr<ICoreFacilities> core,
                                                 const std::string& authorityFile)
    : m_pCore(std::move(core)), m_pAuthority(VTCertificateUtil::createSecCertificateRefFromPEMString(
                                     ReadTextFile(authorityFile)))
{
}

bool CTestCertificateManager::SetClientIdentity(const std::string& certificateFile, const std::string& keyFile)
{
    const auto certificate = VTCertificateUtil::createSecCertificateRefFromPEMString(ReadTextFile(certificateFile));
    FILE* file = std::fopen(keyFile.c_str(), "r");
    if (file == nullptr || !certificate) {
        return false;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    m_pIdentity = platform::security::Identity::Create(certificate, key);
    EVP_PKEY_free(key);
    return m_pIdentity != nullptr;
}

std::optional<CertificateArray> CTestCertificateManager::GetClientIdentityCertificateChain()
{
    if (!m_pIdentity) {
        return std::nullopt;
    }
    return CertificateArray{m_pIdentity->GetCertificate()};
}

void CTestCertificateManager::ValidateCertificates(const CCertificateValidationRequest& request)
{
    using namespace platform::security;
    ++m_nValidations;
    bool trusted = false;
    if (request.m_pServerTrust && m_pAuthority) {
        TrustRef trust;
        if (Trust::CreateWithCertificates(request.m_pServerTrust->GetCertificates(),
                                          {Policy::CreateSSL(true, request.m_sHostName)}, &trust) == errSecSuccess &&
            trust->SetAnchorCertificates({m_pAuthority}) == errSecSuccess) {
            const TrustResultType result = trust->Evaluate();
            trusted = result == kSecTrustResultProceed || result == kSecTrustResultUnspecified;
        }
    }
    const CCertificateValidationResult result(trusted ? eCERT_VALIDATION_TRUSTED : eCERT_VALIDATION_ERR_UNTRUSTED_ROOT,
                                              0, trusted ? "" : "Invalid certificate trust.");
    const auto answer = [request, result] { request.m_pRequester->OnCertificateValidationResult(request, result); };
    if (const auto core = m_pCore.lock()) {
        core->PostEventLoopMethod(answer);
    } else {
        answer();
    }
}

}  // namespace vantorkit::test
