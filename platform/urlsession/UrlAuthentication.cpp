#include "platform/urlsession/UrlAuthentication.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <utility>

namespace platform::urlsession {

namespace {
std::string ToPem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return {};
    }
    std::string pem;
    if (PEM_write_bio_X509(bio, certificate) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        if (length > 0 && data != nullptr) {
            pem.assign(data, static_cast<std::size_t>(length));
        }
    }
    BIO_free(bio);
    return pem;
}
}  // namespace

CServerTrust ServerTrustFromStoreContext(X509_STORE_CTX* context, std::string host, std::uint16_t port)
{
    CServerTrust trust;
    trust.host = std::move(host);
    trust.port = port;
    if (context == nullptr) {
        return trust;
    }
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf != nullptr) {
        trust.certificates.push_back(ToPem(leaf));
    }
    // The certificates the peer sent; the leaf may be among them.
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
        X509* certificate = sk_X509_value(sent, i);
        if (certificate != leaf && (leaf == nullptr || X509_cmp(certificate, leaf) != 0)) {
            trust.certificates.push_back(ToPem(certificate));
        }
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

}  // namespace platform::urlsession
