#include "platform/urlsession/UrlAuthentication.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <utility>

#include "platform/security/DefaultRoots.h"

namespace platform::urlsession {

platform::security::TrustRef ServerTrustFromStoreContext(X509_STORE_CTX* context, const std::string& host)
{
    using namespace platform::security;
    if (context == nullptr) {
        return nullptr;
    }
    std::vector<CertificateRef> chain;
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf != nullptr) {
        chain.push_back(Certificate::CreateWithX509(leaf));
    }
    // The certificates the peer sent; the leaf may be among them.
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
        X509* certificate = sk_X509_value(sent, i);
        if (leaf == nullptr || X509_cmp(certificate, leaf) != 0) {
            chain.push_back(Certificate::CreateWithX509(certificate));
        }
    }
    TrustRef trust;
    if (chain.empty() || Trust::CreateWithCertificates(chain, {Policy::CreateSSL(true, host)}, &trust) != errSecSuccess) {
        return nullptr;
    }
    return trust;
}

void CChallengeAnswer::Set(eChallengeDisposition disposition, std::shared_ptr<const CUrlCredential> credential)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Answer) {
            return;
        }
        m_Answer = Answer{disposition, std::move(credential)};
    }
    m_Condition.notify_all();
}

void CChallengeAnswer::Abandon()
{
    Set(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
}

std::optional<CChallengeAnswer::Answer> CChallengeAnswer::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Condition.wait_for(lock, timeout, [this] { return m_Answer.has_value(); });
    return m_Answer;
}

int PresentClientIdentity(SSL* ssl, const CChallengeAnswer::Answer& answer)
{
    const auto& credential = answer.credential;
    if (answer.disposition != eChallengeDisposition::eUSE_CREDENTIAL || !credential || !credential->identity ||
        !credential->identity->GetCertificate()) {
        return 1;  // the handshake goes on without a certificate
    }
    if (SSL_use_certificate(ssl, credential->identity->GetCertificate()->Get()) != 1 ||
        SSL_use_PrivateKey(ssl, credential->identity->GetPrivateKey()) != 1) {
        return 0;
    }
    for (const auto& certificate : credential->certificates) {
        if (certificate) {
            SSL_add1_chain_cert(ssl, certificate->Get());
        }
    }
    return 1;
}

eServerTrustVerdict DecideServerTrust(X509_STORE_CTX* store, const std::string& host,
                                      const CChallengeAnswer::Answer& answer)
{
    switch (answer.disposition) {
    case eChallengeDisposition::eUSE_CREDENTIAL:
        if (answer.credential && answer.credential->trustsServer) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return eServerTrustVerdict::eTRUSTED;
        }
        break;
    case eChallengeDisposition::ePERFORM_DEFAULT_HANDLING: {
        platform::security::AddDefaultRoots(X509_STORE_CTX_get0_store(store));
        X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(store);
        if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) {
            X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
        }
        // The store's error is the evaluation's own.
        return X509_verify_cert(store) == 1 ? eServerTrustVerdict::eTRUSTED : eServerTrustVerdict::eREJECTED;
    }
    case eChallengeDisposition::eREJECT_PROTECTION_SPACE:
        break;
    case eChallengeDisposition::eCANCEL_CHALLENGE:
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return eServerTrustVerdict::eCANCELLED;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return eServerTrustVerdict::eREJECTED;
}

int SystemMinimumTlsVersion()
{
    static const int version = [] {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        const int minimum = context != nullptr ? static_cast<int>(SSL_CTX_get_min_proto_version(context)) : 0;
        SSL_CTX_free(context);
        return minimum;
    }();
    return version;
}

}  // namespace platform::urlsession
