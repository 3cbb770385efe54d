// What a connection or listener is made with: the TCP options of its transport,
// an optional local endpoint, and for TLS the options of the security protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nw/Endpoint.h"
#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"

namespace platform::nw {

class TlsContext;

class TcpOptions {
public:
    void SetEnableKeepalive(bool enable) { m_bKeepalive = enable; }
    // Seconds.
    void SetKeepaliveIdleTime(std::uint32_t seconds) { m_unIdle = seconds; }
    void SetKeepaliveInterval(std::uint32_t seconds) { m_unInterval = seconds; }
    void SetKeepaliveCount(std::uint32_t count) { m_unCount = count; }
    void SetNoDelay(bool noDelay) { m_bNoDelay = noDelay; }

    bool IsKeepaliveEnabled() const { return m_bKeepalive; }
    std::uint32_t GetKeepaliveIdleTime() const { return m_unIdle; }
    std::uint32_t GetKeepaliveInterval() const { return m_unInterval; }
    std::uint32_t GetKeepaliveCount() const { return m_unCount; }

    // Sets them on a stream socket; the values left at 0 keep the system's.
    void ApplyTo(int descriptor) const;

private:
    bool m_bKeepalive = false;
    std::uint32_t m_unIdle = 0;
    std::uint32_t m_unInterval = 0;
    std::uint32_t m_unCount = 0;
    bool m_bNoDelay = true;
};

class TlsOptions {
public:
    using VerifyCompletion = std::function<void(bool accepted)>;
    // Judges the peer's chain (null when the peer sent none). Runs on the global dispatch
    // queue (platform::dispatch::Queue::global()) and may block there; it calls the completion once, from
    // any thread. A client judges the server before the handshake goes on; a server
    // judges the client once the handshake is done and before the connection is ready.
    using VerifyBlock = std::function<void(const security::TrustRef& trust, VerifyCompletion completion)>;

    // SNI of a client; empty sends none.
    void SetServerName(const std::string& name) { m_sServerName = name; }
    // The certificate (with its key) this end presents, and the rest of its chain.
    void SetLocalIdentity(const security::IdentityRef& identity, const std::vector<security::CertificateRef>& chain);
    // The TLS wire version (0x0301 TLS 1.0 ... 0x0304 TLS 1.3).
    void SetMinProtocolVersion(std::uint16_t version) { m_usMinVersion = version; }
    // IANA numbers, in preference order. Without any, OpenSSL's defaults stay.
    void AppendCipherSuite(std::uint16_t suite) { m_CipherSuites.push_back(suite); }
    // A server asks the client for a certificate (and accepts one that sends none).
    void SetPeerAuthenticationRequired(bool required) { m_bPeerAuthenticationRequired = required; }
    // Without a block a client checks the server against the system store and its server name.
    void SetVerifyBlock(VerifyBlock block) { m_VerifyBlock = std::move(block); }

    const std::string& GetServerName() const { return m_sServerName; }
    const security::IdentityRef& GetLocalIdentity() const { return m_pIdentity; }
    const std::vector<security::CertificateRef>& GetLocalChain() const { return m_Chain; }
    std::uint16_t GetMinProtocolVersion() const { return m_usMinVersion; }
    const std::vector<std::uint16_t>& GetCipherSuites() const { return m_CipherSuites; }
    bool IsPeerAuthenticationRequired() const { return m_bPeerAuthenticationRequired; }
    const VerifyBlock& GetVerifyBlock() const { return m_VerifyBlock; }

private:
    std::string m_sServerName;
    security::IdentityRef m_pIdentity;
    std::vector<security::CertificateRef> m_Chain;
    std::uint16_t m_usMinVersion = 0;
    std::vector<std::uint16_t> m_CipherSuites;
    bool m_bPeerAuthenticationRequired = false;
    VerifyBlock m_VerifyBlock;
};

class Parameters {
public:
    using ConfigureTLS = std::function<void(TlsOptions&)>;

    // TCP, with TLS when configureTLS is given: it runs here, before this returns, on the
    // options the parameters keep. An empty one leaves TLS disabled.
    static std::shared_ptr<Parameters> CreateSecureTCP(const ConfigureTLS& configureTLS);

    void SetLocalEndpoint(const EndpointRef& endpoint) { m_pLocalEndpoint = endpoint; }
    const EndpointRef& GetLocalEndpoint() const { return m_pLocalEndpoint; }
    // The options of the default protocol stack's transport protocol; read when a
    // connection's socket is made and again when it becomes ready.
    TcpOptions& GetTcpOptions() { return m_TcpOptions; }
    // Null without TLS.
    const std::shared_ptr<TlsOptions>& GetTlsOptions() const { return m_pTlsOptions; }

    // The OpenSSL context of one end, made from the TLS options at the first call and kept;
    // null, with the reason, when OpenSSL refuses them. Callers share one thread.
    std::shared_ptr<TlsContext> GetTlsContext(bool server, std::string* error);

private:
    EndpointRef m_pLocalEndpoint;
    TcpOptions m_TcpOptions;
    std::shared_ptr<TlsOptions> m_pTlsOptions;
    std::shared_ptr<TlsContext> m_pClientContext;
    std::shared_ptr<TlsContext> m_pServerContext;
};

}  // namespace platform::nw
