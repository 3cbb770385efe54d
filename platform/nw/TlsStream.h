// TLS over a connected socket on OpenSSL, without blocking. The peer is judged
// by the options' verify block on the global dispatch queue: a client suspends its
// handshake (SSL_set_retry_verify) until the block answers, a server asks the
// block once its handshake is done. The answer arrives on any thread, and the
// stream then calls wake, after which Handshake goes on.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/nw/Stream.h"
#include "platform/nw/TlsContext.h"
#include "platform/security/Trust.h"

namespace platform::nw {

class TlsStream : public Stream {
public:
    // Null, with the error, when OpenSSL cannot make the session. wake must be safe to call
    // from any thread, also after the stream is gone.
    // The readiness stays the caller's.
    static std::unique_ptr<TlsStream> Create(int descriptor, SocketReadiness* readiness,
                                             const std::shared_ptr<TlsContext>& context, std::function<void()> wake,
                                             ErrorRef* error);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    IoStatus Handshake(ErrorRef* error) override;
    IoStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count, ErrorRef* error) override;
    IoStatus Write(const std::uint8_t* data, std::size_t length, std::size_t* count, ErrorRef* error) override;
    void Close() override;

    // OpenSSL's verification step, inside Handshake: 1 accepted, 0 refused, or the
    // suspension while the verify block is asked.
    int OnVerifyPeer(X509_STORE_CTX* store);

private:
    // The block's answer: -1 none yet, 0 refused, 1 accepted.
    struct Verdict {
        std::atomic<int> value{-1};
    };

    TlsStream(SSL* ssl, const SocketReadiness* readiness, std::shared_ptr<TlsContext> context,
              std::function<void()> wake);
    // Empties this thread's OpenSSL error queue, which SSL_get_error needs empty before a call.
    static void ClearErrors();
    void AskVerifyBlock(const security::TrustRef& trust);
    IoStatus Status(int result, const char* what, ErrorRef* error);

    SSL* m_pSSL;
    const SocketReadiness* m_pReadiness;
    std::shared_ptr<TlsContext> m_pContext;
    std::function<void()> m_Wake;
    std::shared_ptr<Verdict> m_pVerdict = std::make_shared<Verdict>();
    bool m_bAsked = false;
    bool m_bHandshakeDone = false;
    // The last read waited for the socket to take bytes.
    bool m_bReadWantsWrite = false;
};

}  // namespace platform::nw
