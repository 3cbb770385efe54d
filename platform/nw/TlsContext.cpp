/*
 * Turns TLS options into a configured OpenSSL context from which TlsStream makes its sessions.
 * Create runs a chain of steps guarded by ok: protocol minimum, cipher suites, identity, then how
 * the peer is verified; once one fails, the later ones are skipped. Verification goes one of two
 * ways: with a verify block, OpenSSL calls VerifyPeer, which finds the session's TlsStream and
 * lets it decide, while a client without one relies on OpenSSL's check against the default roots.
 */
#include "platform/nw/TlsContext.h"

#include <openssl/err.h>

#include <vector>

#include "platform/nw/TlsStream.h"
#include "platform/security/DefaultRoots.h"

namespace platform::nw {

namespace {

// Zero stands for a version not listed here, and Create then leaves the context's minimum as it
// is. With 0x0303 the result is TLS1_2_VERSION, so TLS 1.0 and 1.1 are turned down.
int ProtocolVersion(std::uint16_t wireVersion)
{
    switch (wireVersion) {
        case 0x0301:
            return TLS1_VERSION;
        case 0x0302:
            return TLS1_1_VERSION;
        case 0x0303:
            return TLS1_2_VERSION;
        case 0x0304:
            return TLS1_3_VERSION;
        default:
            return 0;
    }
}

// The verify block judges the peer; OpenSSL's own verification is not used.
int VerifyPeer(X509_STORE_CTX* store, void*)
{
    // OpenSSL keeps the session in the store context under this index, and TlsStream::Create keeps
    // the stream in the session's app data. If either link is absent the answer is 0, which
    // refuses the peer.
    const int index = SSL_get_ex_data_X509_STORE_CTX_idx();
    SSL* ssl = index < 0 ? nullptr : static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, index));
    auto* stream = ssl != nullptr ? static_cast<TlsStream*>(SSL_get_app_data(ssl)) : nullptr;
    return stream != nullptr ? stream->OnVerifyPeer(store) : 0;
}

std::string Join(const std::vector<std::string>& names)
{
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ":") + name;
    }
    return joined;
}

bool SetCipherSuites(SSL_CTX* context, const std::vector<std::uint16_t>& suites, std::string* error)
{
    // OpenSSL takes the TLS 1.3 suites through a call of their own, so the numbers are sorted
    // first: 0x1301 goes to tls13, 0xC02F to older. Unknown numbers drop out, which is an error
    // only when nothing is left.
    std::vector<std::string> older;
    std::vector<std::string> tls13;
    for (const std::uint16_t suite : suites) {
        bool isTls13 = false;
        const std::string name = CipherSuiteName(suite, &isTls13);
        if (!name.empty()) {
            (isTls13 ? tls13 : older).push_back(name);
        }
    }
    if (older.empty() && tls13.empty()) {
        *error = "none of the cipher suites is known";
        return false;
    }
    // Exactly the suites given: an empty TLS 1.3 list turns TLS 1.3 off, and without
    // older suites only TLS 1.3 is offered.
    if (SSL_CTX_set_ciphersuites(context, Join(tls13).c_str()) != 1) {
        *error = "the TLS 1.3 cipher suites were refused";
        return false;
    }
    // This replaces the minimum that Create took from the options, so it has to run after that
    // step.
    if (older.empty()) {
        return SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1;
    }
    if (SSL_CTX_set_cipher_list(context, Join(older).c_str()) != 1) {
        *error = "the cipher suites were refused";
        return false;
    }
    return true;
}

bool SetIdentity(SSL_CTX* context, const TlsOptions& options, std::string* error)
{
    const security::IdentityRef& identity = options.GetLocalIdentity();
    if (!identity) {
        return true;
    }
    // The certificate goes in first so that OpenSSL checks the key against it and refuses one that
    // does not match.
    if (SSL_CTX_use_certificate(context, identity->GetCertificate()->Get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, identity->GetPrivateKey()) != 1) {
        *error = "the local identity was refused";
        return false;
    }
    for (const security::CertificateRef& certificate : options.GetLocalChain()) {
        if (certificate && !certificate->IsEqual(*identity->GetCertificate())) {
            SSL_CTX_add1_chain_cert(context, certificate->Get());
        }
    }
    return true;
}

}  // namespace

std::string CipherSuiteName(std::uint16_t suite, bool* tls13)
{
    // SSL_CIPHER_find needs a session, so each lookup makes one from a context kept for the life
    // of the process. For an unknown suite, tls13 stays as the caller set it.
    static SSL_CTX* const lookupContext = SSL_CTX_new(TLS_method());
    SSL* lookup = lookupContext != nullptr ? SSL_new(lookupContext) : nullptr;
    if (lookup == nullptr) {
        return {};
    }
    const unsigned char bytes[2] = {static_cast<unsigned char>(suite >> 8), static_cast<unsigned char>(suite & 0xFF)};
    const SSL_CIPHER* cipher = SSL_CIPHER_find(lookup, bytes);
    std::string name;
    if (cipher != nullptr) {
        name = SSL_CIPHER_get_name(cipher);
        if (tls13 != nullptr) {
            // The TLS 1.3 suites are 0x13xx (RFC 8446, B.4).
            *tls13 = (suite >> 8) == 0x13;
        }
    }
    SSL_free(lookup);
    return name;
}

std::shared_ptr<TlsContext> TlsContext::Create(const TlsOptions& options, bool server, std::string* error)
{
    std::string reason;
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    bool ok = context != nullptr;
    if (!ok) {
        reason = "no OpenSSL context";
    }
    if (ok) {
        SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A peer that closes without close_notify ends the stream, as TCP does.
        SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        const int minimum = ProtocolVersion(options.GetMinProtocolVersion());
        if (minimum != 0 && SSL_CTX_set_min_proto_version(context, minimum) != 1) {
            ok = false;
            reason = "the minimum version was refused";
        }
    }
    if (ok && !options.GetCipherSuites().empty()) {
        ok = SetCipherSuites(context, options.GetCipherSuites(), &reason);
    }
    if (ok) {
        ok = SetIdentity(context, options, &reason);
    }
    if (ok && server && !options.GetLocalIdentity()) {
        ok = false;
        reason = "a server needs an identity";
    }
    if (ok && options.GetVerifyBlock()) {
        SSL_CTX_set_cert_verify_callback(context, VerifyPeer, nullptr);
    }
    if (ok && server && options.IsPeerAuthenticationRequired()) {
        // Asked for, not demanded: a client without a certificate is the verify block's to judge.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    if (ok && !server) {
        // On a client a refusal stops the handshake only in this mode; with SSL_VERIFY_NONE the
        // handshake would go on regardless.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        if (!options.GetVerifyBlock()) {
            security::AddDefaultRoots(SSL_CTX_get_cert_store(context));
        }
    }
    // The error queue belongs to the thread, so entries left here could be taken for the failure
    // of a later OpenSSL call. SSL_CTX_free accepts null.
    if (!ok) {
        ERR_clear_error();
        SSL_CTX_free(context);
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    }
    return std::shared_ptr<TlsContext>(new TlsContext(context, server, options));
}

TlsContext::~TlsContext() { SSL_CTX_free(m_pContext); }

}  // namespace platform::nw
