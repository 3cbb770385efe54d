// The OpenSSL context of one end (client or server) made from TLS options:
// minimum version, cipher suites by IANA number, local identity, and the
// verification hook that hands the peer's chain to the options' verify block.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "platform/nw/Parameters.h"

namespace platform::nw {

class TlsContext {
public:
    // Null, with the reason, when OpenSSL refuses the options (no usable cipher suite,
    // an identity whose key does not fit, a server without an identity).
    static std::shared_ptr<TlsContext> Create(const TlsOptions& options, bool server, std::string* error);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Get() const { return m_pContext; }
    bool IsServer() const { return m_bServer; }
    // A copy made at creation.
    const TlsOptions& GetOptions() const { return m_Options; }

private:
    TlsContext(SSL_CTX* context, bool server, const TlsOptions& options)
        : m_pContext(context), m_bServer(server), m_Options(options)
    {
    }

    SSL_CTX* m_pContext;
    bool m_bServer;
    TlsOptions m_Options;
};

// The OpenSSL name of the suite with that IANA number, and whether it is a TLS 1.3
// suite; empty when this OpenSSL does not know the suite.
std::string CipherSuiteName(std::uint16_t suite, bool* tls13);

}  // namespace platform::nw
