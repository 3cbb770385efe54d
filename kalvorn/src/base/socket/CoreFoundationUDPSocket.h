// The core's datagram socket. Its descriptor is watched by the event loop for
// arriving datagrams, which reach the observers on the core thread; "connect"
// only fixes the peer, and the socket counts as connected at once. Suspension
// stops nothing: datagrams keep arriving. An error the socket reports for an
// unreachable peer (ECONNREFUSED) is ignored.
#pragma once

#include "base/socket/Socket.h"

namespace vantorkit {

class CCoreFoundationUDPSocket : public CSocket {
public:
    explicit CCoreFoundationUDPSocket(const std::shared_ptr<ICoreFacilities>& coreFacilities);

    using CSocket::Bind;
    bool Close() override;
    bool StartReceive() override;
    void OnConnected() override;
    void OnSocketClose() override;
    void OnReceiveReady() override {}
    void OnSendReady() override {}
    bool CreateSocket(const CTransportAddress& local, std::uint32_t options, CSocketError* error) override;
    bool Bind(const CPortRange& range, CSocketError* error) override;

protected:
    ~CCoreFoundationUDPSocket() override;

    bool InternalStartConnect(std::uint32_t timeoutMs, CSocketError* error) override;
    std::int64_t ConnectionSendTo(const std::uint8_t* data, std::size_t length, const CTransportAddress& to) override;
    void ShutdownSocket() override;

private:
    // Watches the descriptor for datagrams (again after each delivery).
    void WatchForDatagrams();
    void OnDatagramsArrived();

    bool m_bWatching = false;
    int m_nLastError = 0;
};

}  // namespace vantorkit
