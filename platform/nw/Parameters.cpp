/*
 * Applies TCP options to sockets and prepares the TLS side of a connection. Whether TLS options
 * exist decides whether TLS is on, and CreateSecureTCP makes them only when it gets a configure
 * function. GetTlsContext turns them into a context at first need.
 */
#include "platform/nw/Parameters.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/nw/TlsContext.h"

namespace platform::nw {

void TcpOptions::ApplyTo(int descriptor) const
{
    const int noDelay = m_bNoDelay ? 1 : 0;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    const int keepalive = m_bKeepalive ? 1 : 0;
    setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &keepalive, sizeof(keepalive));
    if (!m_bKeepalive) {
        return;
    }
    // A zero is skipped, not passed on: idle 60 with interval 0 sets TCP_KEEPIDLE to 60 and leaves
    // the interval alone.
    const auto set = [descriptor](int option, std::uint32_t value) {
        if (value != 0) {
            const int number = static_cast<int>(value);
            setsockopt(descriptor, IPPROTO_TCP, option, &number, sizeof(number));
        }
    };
    set(TCP_KEEPIDLE, m_unIdle);
    set(TCP_KEEPINTVL, m_unInterval);
    set(TCP_KEEPCNT, m_unCount);
}

void TlsOptions::SetLocalIdentity(const security::IdentityRef& identity,
                                  const std::vector<security::CertificateRef>& chain)
{
    m_pIdentity = identity;
    m_Chain = chain;
}

std::shared_ptr<Parameters> Parameters::CreateSecureTCP(const ConfigureTLS& configureTLS)
{
    auto parameters = std::make_shared<Parameters>();
    if (configureTLS) {
        parameters->m_pTlsOptions = std::make_shared<TlsOptions>();
        configureTLS(*parameters->m_pTlsOptions);
    }
    return parameters;
}

std::shared_ptr<TlsContext> Parameters::GetTlsContext(bool server, std::string* error)
{
    if (!m_pTlsOptions) {
        if (error != nullptr) {
            *error = "TLS is disabled";
        }
        return nullptr;
    }
    // A reference, so the assignment below fills the member itself. Client and server contexts are
    // kept apart, and a kept one is not rebuilt when the options change later. A null result is
    // not remembered, so the next call tries again.
    std::shared_ptr<TlsContext>& context = server ? m_pServerContext : m_pClientContext;
    if (!context) {
        context = TlsContext::Create(*m_pTlsOptions, server, error);
    }
    return context;
}

}  // namespace platform::nw
