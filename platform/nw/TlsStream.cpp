/*
 * Drives one OpenSSL session over a socket whose descriptor stays the caller's. Create puts the
 * session on a custom BIO that moves bytes through SendTo and ReceiveFrom; Handshake, Read and
 * Write run OpenSSL calls, and Status turns their failures and waits into an IoStatus.
 * AskVerifyBlock is reached from OpenSSL's callback on a client and from Handshake on a server;
 * the answer lands in m_pVerdict, and Handshake has to be called again to pick it up.
 */
#include "platform/nw/TlsStream.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/nw/Resolver.h"
#include "platform/dispatch/Queue.h"

namespace platform::nw {

namespace {

// A socket BIO that never raises SIGPIPE (OpenSSL's own writes with write()) and
// keeps the connection's readiness.
struct SocketBio {
    int descriptor;
    SocketReadiness* readiness;
};

SocketBio* SocketOf(BIO* bio) { return static_cast<SocketBio*>(BIO_get_data(bio)); }

bool IsRetry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const SocketBio* socket = SocketOf(bio);
    const ssize_t sent = SendTo(socket->descriptor, data, static_cast<std::size_t>(length), socket->readiness);
    if (sent < 0 && IsRetry(errno)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* buffer, int capacity)
{
    BIO_clear_retry_flags(bio);
    const SocketBio* socket = SocketOf(bio);
    const ssize_t received =
        ReceiveFrom(socket->descriptor, buffer, static_cast<std::size_t>(capacity), socket->readiness);
    if (received < 0 && IsRetry(errno)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(received);
}

// Frees the record made in Create but leaves the descriptor open. The data is still null when
// Create gives up early, and deleting null does nothing.
int SocketDestroy(BIO* bio)
{
    delete SocketOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

// OpenSSL flushes after writing handshake messages and does not go on unless the result is
// positive, so flush answers 1 although nothing is buffered here.
long SocketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nw socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, SocketWrite);
            BIO_meth_set_read(made, SocketRead);
            BIO_meth_set_ctrl(made, SocketControl);
            BIO_meth_set_create(made, SocketCreate);
            BIO_meth_set_destroy(made, SocketDestroy);
        }
        return made;
    }();
    return method;
}

std::vector<security::CertificateRef> ToCertificates(X509* leaf, STACK_OF(X509) * others)
{
    std::vector<security::CertificateRef> certificates;
    if (leaf != nullptr) {
        certificates.push_back(security::Certificate::CreateWithX509(leaf));
    }
    for (int i = 0; others != nullptr && i < sk_X509_num(others); ++i) {
        X509* certificate = sk_X509_value(others, i);
        if (certificate != nullptr && (leaf == nullptr || X509_cmp(certificate, leaf) != 0)) {
            certificates.push_back(security::Certificate::CreateWithX509(certificate));
        }
    }
    return certificates;
}

}  // namespace

std::unique_ptr<TlsStream> TlsStream::Create(int descriptor, SocketReadiness* readiness,
                                             const std::shared_ptr<TlsContext>& context, std::function<void()> wake,
                                             ErrorRef* error)
{
    SSL* ssl = SSL_new(context->Get());
    BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
    if (ssl == nullptr || bio == nullptr) {
        BIO_free(bio);
        SSL_free(ssl);
        *error = Error::TLS(0, "no TLS session");
        return nullptr;
    }
    BIO_set_data(bio, new SocketBio{descriptor, readiness});
    SSL_set_bio(ssl, bio, bio);
    // Whole records (and what follows them) in one read.
    SSL_set_read_ahead(ssl, 1);
    const TlsOptions& options = context->GetOptions();
    const std::string& name = options.GetServerName();
    if (context->IsServer()) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
        const bool numeric = NumericAddress(name, 0).has_value();
        // RFC 6066: no address literals in the server name.
        if (!name.empty() && !numeric) {
            SSL_set_tlsext_host_name(ssl, name.c_str());
        }
        // With a verify block the name goes into the trust policy in OnVerifyPeer instead.
        // Otherwise OpenSSL compares it with the certificate: a numeric address with the IP
        // entries, a host name with the DNS names.
        if (!options.GetVerifyBlock() && !name.empty()) {
            if (numeric) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
            } else {
                SSL_set1_host(ssl, name.c_str());
            }
        }
    }
    auto stream = std::unique_ptr<TlsStream>(new TlsStream(ssl, readiness, context, std::move(wake)));
    // VerifyPeer finds the stream through this pointer, so it must be set before the first
    // handshake step. Moving the unique_ptr does not move the stream, so the pointer stays valid.
    SSL_set_app_data(ssl, stream.get());
    return stream;
}

TlsStream::TlsStream(SSL* ssl, const SocketReadiness* readiness, std::shared_ptr<TlsContext> context,
                     std::function<void()> wake)
    : m_pSSL(ssl), m_pReadiness(readiness), m_pContext(std::move(context)), m_Wake(std::move(wake))
{
}

TlsStream::~TlsStream() { SSL_free(m_pSSL); }

void TlsStream::AskVerifyBlock(const security::TrustRef& trust)
{
    m_bAsked = true;
    const TlsOptions::VerifyBlock block = m_pContext->GetOptions().GetVerifyBlock();
    // The callbacks hold the verdict and wake by value, not the stream itself, so an answer that
    // comes after the stream is gone still has somewhere to go.
    platform::dispatch::Queue::global()->async([block, trust, verdict = m_pVerdict, wake = m_Wake] {
        block(trust, [verdict, wake](bool accepted) {
            int none = -1;
            // The first answer counts.
            if (verdict->value.compare_exchange_strong(none, accepted ? 1 : 0)) {
                // The verdict is stored before the wake, so the Handshake that follows finds it. A
                // refusal after an acceptance meets 1 instead of -1 and changes nothing.
                wake();
            }
        });
    });
}

// On a client the first call asks the block and suspends the handshake. Each further Handshake
// enters here again, suspending while the verdict is -1 and returning it once it is 0 or 1.
// OpenSSL can suspend verification only on the client side.
int TlsStream::OnVerifyPeer(X509_STORE_CTX* store)
{
    if (m_pContext->IsServer()) {
        // A client's chain is judged once the handshake is done.
        return 1;
    }
    const int verdict = m_pVerdict->value.load();
    if (verdict >= 0) {
        return verdict;
    }
    if (!m_bAsked) {
        const std::vector<security::CertificateRef> chain =
            ToCertificates(X509_STORE_CTX_get0_cert(store), X509_STORE_CTX_get0_untrusted(store));
        const std::string& name = m_pContext->GetOptions().GetServerName();
        security::TrustRef trust;
        security::Trust::CreateWithCertificates(
            chain, {security::Policy::CreateSSL(true, name.empty() ? std::nullopt : std::optional<std::string>(name))},
            &trust);
        AskVerifyBlock(trust);
    }
    return SSL_set_retry_verify(m_pSSL);
}

IoStatus TlsStream::Status(int result, const char* what, ErrorRef* error)
{
    const int code = SSL_get_error(m_pSSL, result);
    switch (code) {
        case SSL_ERROR_WANT_READ:
            return IoStatus::kWantRead;
        case SSL_ERROR_WANT_WRITE:
            return IoStatus::kWantWrite;
        case SSL_ERROR_WANT_RETRY_VERIFY:
            return IoStatus::kWantVerify;
        case SSL_ERROR_ZERO_RETURN:
            return IoStatus::kEnded;
        case SSL_ERROR_SYSCALL:
            // errno means something here only because the callers zero it first. ECONNRESET with
            // an empty queue becomes a POSIX error; with errno 0 the case falls through, and the
            // TLS error carries the last queued reason or, if there is none, the SSL_get_error
            // code.
            if (errno != 0 && ERR_peek_error() == 0) {
                *error = Error::POSIX(errno);
                return IoStatus::kFailed;
            }
            break;
        default:
            break;
    }
    const unsigned long last = ERR_peek_last_error();
    *error = Error::TLS(last != 0 ? ERR_GET_REASON(last) : code, what);
    return IoStatus::kFailed;
}

// May be called again after each wait. On a server with a verify block kDone also needs the
// verdict, and Read and Write do not check it, so application data has to wait for kDone.
IoStatus TlsStream::Handshake(ErrorRef* error)
{
    if (!m_bHandshakeDone) {
        ClearErrors();
        errno = 0;
        const int result = SSL_do_handshake(m_pSSL);
        if (result != 1) {
            return Status(result, "handshake", error);
        }
        m_bHandshakeDone = true;
    }
    if (!m_pContext->IsServer() || !m_pContext->GetOptions().GetVerifyBlock()) {
        return IoStatus::kDone;
    }
    if (!m_bAsked) {
        X509* leaf = SSL_get0_peer_certificate(m_pSSL);
        security::TrustRef trust;
        // When the client sent no certificate, trust stays empty and the block is still asked.
        if (leaf != nullptr) {
            security::Trust::CreateWithCertificates(ToCertificates(leaf, SSL_get_peer_cert_chain(m_pSSL)),
                                                    {security::Policy::CreateSSL(false, std::nullopt)}, &trust);
        }
        AskVerifyBlock(trust);
    }
    switch (m_pVerdict->value.load()) {
        case 1:
            return IoStatus::kDone;
        case 0:
            *error = Error::TLS(SSL_R_CERTIFICATE_VERIFY_FAILED, "the peer was not accepted");
            return IoStatus::kFailed;
        default:
            return IoStatus::kWantVerify;
    }
}

// SSL_has_pending also counts bytes read ahead but not yet decrypted, which SSL_pending would
// miss. Waiting on the socket while such bytes are held could stall the stream. The early return
// leaves count untouched.
IoStatus TlsStream::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count, ErrorRef* error)
{
    // Nothing buffered and the socket known empty: OpenSSL would find no record either.
    // Not after a read that had to write (a reply to the peer may wait to go out).
    if (m_pReadiness->drained && !m_bReadWantsWrite && SSL_has_pending(m_pSSL) == 0) {
        return IoStatus::kWantRead;
    }
    ClearErrors();
    errno = 0;
    const int result = SSL_read_ex(m_pSSL, buffer, capacity, count);
    const IoStatus status = result == 1 ? IoStatus::kDone : Status(result, "read", error);
    m_bReadWantsWrite = status == IoStatus::kWantWrite;
    return status;
}

// May take less than length: of 40000 bytes, count can be 16384, the size of one full record, and
// the caller then offers the other 23616. After kWantWrite the same bytes must be offered again.
IoStatus TlsStream::Write(const std::uint8_t* data, std::size_t length, std::size_t* count, ErrorRef* error)
{
    ClearErrors();
    errno = 0;
    const int result = SSL_write_ex(m_pSSL, data, length, count);
    return result == 1 ? IoStatus::kDone : Status(result, "write", error);
}

void TlsStream::ClearErrors()
{
    // Emptying the queue costs more than looking at it, and it is nearly always empty.
    if (ERR_peek_error() != 0) {
        ERR_clear_error();
    }
}

// Sends close_notify without waiting for the peer's. SSL_shutdown fails while a handshake is under
// way, hence the test, and leftover errors are dropped so that a later call on this thread does
// not report them.
void TlsStream::Close()
{
    if (m_bHandshakeDone) {
        ERR_clear_error();
        SSL_shutdown(m_pSSL);
        ERR_clear_error();
    }
}

}  // namespace platform::nw
