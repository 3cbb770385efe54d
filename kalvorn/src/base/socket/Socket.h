// The core's socket: one endpoint (stream connection, listener or datagram
// socket) driven from the core thread. It reports to its observers, times out
// connect attempts ("Socket Timer", shortened by DelayedStop), keeps what a
// stream cannot take yet in a send cache, can be suspended and resumed, and
// describes every failure as a CSocketError. The base works on a BSD socket
// descriptor; CNetworkHandler (TCP and TLS on the network-connection stand-in)
// and CCoreFoundationUDPSocket (datagrams) are the sockets the core facilities
// make (ICoreFacilities::CreateSocket). The creator ends a socket with Destroy;
// it is deleted later on the event loop.
//
// Every operation, timer, posted error report and observer call runs on the
// core thread; observers may remove themselves (or others) from inside a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/DeferredDestructor.h"
#include "base/Observable.h"
#include "base/TransportAddress.h"
#include "base/socket/SocketAddress.h"
#include "base/socket/SocketError.h"

namespace vantorkit {

class CSocket;
class CTimer;

class ISocketObserver {
public:
    virtual ~ISocketObserver() = default;
    virtual void OnSocketConnected(CSocket* socket) = 0;
    virtual void OnSocketConnectFailed(CSocket* socket, const CSocketError& error) = 0;
    virtual void OnSocketDataReceived(CSocket* socket, const std::uint8_t* data, std::size_t length) = 0;
    virtual void OnSocketDatagramReceived(CSocket* socket, const CSocketAddress& sender, std::uint16_t senderPort,
                                          const std::uint8_t* data, std::size_t length) = 0;
    virtual void OnSocketError(CSocket* socket, const CSocketError& error) = 0;
    virtual void OnSocketAccepted(CSocket* listener, CSocket* accepted) = 0;
    virtual void OnSocketClosed(CSocket* socket) = 0;
    virtual void OnSocketSuspended(CSocket* socket) = 0;
    virtual void OnSocketResumed(CSocket* socket) = 0;
};

class CSocket : public CDeferredDestructor, public CObservable<ISocketObserver> {
public:
    // m_unInterestedEvents bits.
    enum : std::uint32_t { eRECEIVE = 1, eSEND = 2, eCONNECTING = 8, eCONNECTED = 16 };
    // CreateSocket options.
    enum : std::uint32_t { eREUSE_ADDRESS = 1, eNO_DELAY = 2 };
    static constexpr std::uint32_t kDefaultConnectTimeoutMs = 10000;
    static constexpr std::uint32_t kDelayedStopMs = 3000;
    // Never bound by a datagram socket: the port of SIP over TLS.
    static constexpr std::uint16_t kSkippedDatagramPort = 5061;

    // Port 0: the system picks; 1 to 1023: the first free of [1024, 65535]; otherwise that port.
    virtual bool Bind(const CTransportAddress& local, std::uint32_t options, CSocketError* error);
    // CreateSocket, then the first port of the range that binds.
    virtual bool Bind(const CTransportAddress& local, const CPortRange& range, std::uint32_t options,
                      CSocketError* error);
    // True when the socket was valid.
    virtual bool Close() = 0;
    virtual bool SetDSCPMarking(std::int32_t dscp);
    virtual bool SetLayer2PriorityMarking(std::int32_t priority);
    virtual bool Listen();
    // With the default time-out (10000 ms).
    virtual bool StartConnect(const CTransportAddress& remote, CSocketError* error);
    // A time-out of 0 runs no connect timer.
    virtual bool StartConnect(const CTransportAddress& remote, std::uint32_t timeoutMs, CSocketError* error);
    virtual bool IsConnected();
    virtual bool IsConnecting();
    // Stream data that cannot go yet waits in the send cache, in order.
    virtual bool Send(const std::uint8_t* data, std::size_t length);
    virtual bool Suspend();
    virtual bool Resume();
    // Ends a pending connect attempt as a connect time-out 3 s from now.
    virtual void DelayedStop();
    virtual bool SetTcpKeepaliveOption(bool enable, std::uint32_t waitSeconds, std::uint32_t retrySeconds);
    virtual bool SetTcpNoDelay(bool enable, CSocketError* error);
    virtual bool IsValidTcpKeepAliveCount(std::int32_t count);
    virtual bool SetTcpKeepAliveCount(std::int32_t count);
    virtual bool SetLinger(std::uint16_t seconds);
    virtual bool StartReceive();
    virtual bool SendTo(const std::uint8_t* data, std::size_t length, const CTransportAddress& to);
    virtual void OnConnected() = 0;
    // The peer closed.
    virtual void OnSocketClose() = 0;
    virtual void OnReceiveReady() = 0;
    // Passes the send cache on.
    virtual void OnSendReady();
    // During a connect attempt observers hear OnSocketConnectFailed; afterwards a reset by
    // the peer or an error without a number is the peer's close, anything else OnSocketError;
    // the socket closes.
    virtual void ReportError(const CSocketError& error);
    virtual bool IsValid();
    virtual std::int32_t GetErrno();
    virtual CSocketError GetLastError();
    virtual bool CreateSocket(const CTransportAddress& local, std::uint32_t options, CSocketError* error);
    virtual bool Bind(const CPortRange& range, CSocketError* error);

    std::int32_t GetSocket() const { return m_nSocket; }
    std::uint32_t GetInterestedEvents() const { return m_unInterestedEvents; }
    const CSocketAddress& GetLocalAddress() const { return m_LocalAddress; }
    const CSocketAddress& GetRemoteAddress() const { return m_RemoteAddress; }
    bool IsSuspended() const { return m_bSuspended != 0; }

protected:
    explicit CSocket(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CSocket() override;

    virtual bool InternalStartConnect(std::uint32_t timeoutMs, CSocketError* error);
    // Bytes passed to the platform, or -1.
    virtual std::int64_t ConnectionSend(const std::uint8_t* data, std::size_t length);
    virtual std::int64_t ConnectionSendTo(const std::uint8_t* data, std::size_t length, const CTransportAddress& to);
    // Shuts down and closes the descriptor.
    virtual void ShutdownSocket();

    void AddToEventLoop();
    void RemoveFromEventLoop();
    void SetInterestedEvents(std::uint32_t mask);
    void StopConnectTimer();
    bool SetReuseAddress(CSocketError* error);
    bool SetNonBlocking(CSocketError* error);
    // Calls every observer still registered when its turn comes, on a copy of the set.
    template <class Call>
    void NotifyObservers(Call&& call)
    {
        NotifyRegisteredObservers(std::forward<Call>(call));
    }
    // Whether a port may be bound by this socket (the datagram rule).
    bool IsPortSkipped(std::uint32_t port) const;
    void OnConnectTimer();
    void OnDelayedStopTimer();
    // Ends the connect attempt: observers hear OnSocketConnectFailed, and the socket closes.
    void ReportConnectFailure(const CSocketError& error);

    std::int32_t m_nSocket = -1;
    std::string m_sServerName;
    CSocketAddress m_RemoteAddress;
    CSocketAddress m_LocalAddress;
    std::uint32_t m_unInterestedEvents = 0;
    std::string m_sSendCache;
    std::unique_ptr<CTimer> m_pTimer;
    std::unique_ptr<CTimer> m_pDelayedStopTimer;
    std::int32_t m_bSuspended = 0;
    bool m_bErrorPending = false;
    std::string m_sClientCertificate;
    std::string m_sClientPrivateKey;
    std::uint32_t m_unOptions = 0;

private:
    // Posted error reports find the socket through this; it expires with the socket.
    std::shared_ptr<CSocket*> m_pAlive;
};

}  // namespace vantorkit
