// The core's stream socket: a TCP or TLS connection, or a listener for them, on
// the network-connection stand-in (platform/nw). Connection events arrive from
// the platform as handler and completion calls; each stores what it learnt
// under a lock and signals one of the handler's run-loop sources, whose
// callback then runs on the core thread, which owns observers and timers. The
// platform drives its sockets from the core thread's run loop, so a send hands
// the bytes to the connection at once and never waits for them, and received
// blocks go to the observers straight from the receive's completion.
//
// A server certificate is not judged by the platform: the verify block hands
// the chain to the certificate manager on the global dispatch queue and waits
// there, at most the connect time-out, for its answer (NetworkHandlerTLS.cpp).
// A failed check is reported on the core thread as OnSocketConnectFailed, and
// the handler closes.
//
// Blocks reach the handler only through a weak reference to its wrapper, which
// Destroy releases first: the wrapper's end hands the handler to deferred
// destruction, so no block runs against a deleted handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/ConditionEvent.h"
#include "base/SyncLock.h"
#include "base/security/CertificateValidationRequest.h"
#include "base/security/CertificateValidationResult.h"
#include "base/socket/Socket.h"
#include "platform/nw/Connection.h"
#include "platform/nw/Listener.h"
#include "platform/nw/Parameters.h"
#include "platform/runloop/RunLoop.h"

namespace vantorkit {

class CNetworkHandler;
class ICertificateManager;
class ISecurityPolicy;

// Holds the handler for the platform's blocks; the handler's is the only strong reference.
class CNetworkHandlerWrapper {
public:
    explicit CNetworkHandlerWrapper(CNetworkHandler* handler) : m_pHandler(handler) {}
    // Hands the handler to deferred destruction.
    ~CNetworkHandlerWrapper();
    CNetworkHandlerWrapper(const CNetworkHandlerWrapper&) = delete;
    CNetworkHandlerWrapper& operator=(const CNetworkHandlerWrapper&) = delete;

    CNetworkHandler* GetHandler() const { return m_pHandler.load(); }
    void ClearHandler() { m_pHandler.store(nullptr); }

private:
    std::atomic<CNetworkHandler*> m_pHandler;
};

class CNetworkHandler : public CSocket, public ICertificateRequester {
public:
    // listener: the listening handler whose pending incoming connection this one takes.
    CNetworkHandler(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                    const std::shared_ptr<ICertificateManager>& certificateManager, CNetworkHandler* listener);

    void Destroy() override;
    using CSocket::Bind;
    bool Close() override;
    bool Listen() override;
    bool StartConnect(const CTransportAddress& remote, CSocketError* error) override;
    bool StartConnect(const CTransportAddress& remote, std::uint32_t timeoutMs, CSocketError* error) override;
    bool IsConnected() override;
    bool IsConnecting() override;
    bool Suspend() override;
    bool Resume() override;
    bool SetTcpKeepaliveOption(bool enable, std::uint32_t waitSeconds, std::uint32_t retrySeconds) override;
    bool SetTcpKeepAliveCount(std::int32_t count) override;
    void OnConnected() override;
    void OnSocketClose() override;
    void OnReceiveReady() override;
    bool IsValid() override;
    // An error before the connection was ever ready (a failed name lookup or handshake
    // included) ends the connect attempt; afterwards as the base reports it.
    void ReportError(const CSocketError& error) override;
    bool CreateSocket(const CTransportAddress& local, std::uint32_t options, CSocketError* error) override;
    bool Bind(const CPortRange& range, CSocketError* error) override;
    // Any thread: the certificate manager's answer. Stores it and wakes the waiting
    // verification; a refusal is reported on the core thread.
    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override;

protected:
    ~CNetworkHandler() override;

    std::int64_t ConnectionSend(const std::uint8_t* data, std::size_t length) override;
    void ShutdownSocket() override;

    // TLS set-up and peer validation (NetworkHandlerTLS.cpp).
    // Parameters for TCP or TLS; none for any other transport.
    std::shared_ptr<platform::nw::Parameters> ConfigureParameters(etTransportType transport);
    // The TLS configuration block.
    void ConfigureTLS(platform::nw::TlsOptions& options);
    // The server name to announce, or empty for a numeric address.
    std::string GetServerHostname();
    void SetClientIdentity(platform::nw::TlsOptions& options);
    void ConfigureCipherSuites(platform::nw::TlsOptions& options);
    platform::nw::TlsOptions::VerifyBlock MakeVerifyBlock();
    // The verify block's work, on the global dispatch queue: whether to accept the peer.
    bool VerifyPeer(const platform::security::TrustRef& trust);
    // The name the server must prove; empty when the connect target names none.
    std::string GetExpectedServerName() const;

private:
    enum eRunLoopSource {
        eSOURCE_CONNECTION_STATE,
        eSOURCE_VIABILITY,
        eSOURCE_STOP_TIMER,
        eSOURCE_DATA_RECEIVED,
        eSOURCE_POST_LAST_ERROR,
        eSOURCE_LISTENER_CLOSED,
        eSOURCE_INCOMING_CONNECTION,
        eSOURCE_COUNT,
    };
    // Pending internal errors, reported on the core thread.
    enum eInternalError {
        eINTERNAL_ERROR_NONE = 0,
        eINTERNAL_ERROR_NO_TRUST = 1,
        eINTERNAL_ERROR_STREAM_ENDED = 2,
        // The server was not accepted: m_unRefusalType says how.
        eINTERNAL_ERROR_PEER_REFUSED = 3,
    };

    bool CreateConnection();
    bool IsRemoteAddressValid(const CTransportAddress& remote, CSocketError* error);
    void SetupConnectionHandlers();
    void SetupListenerHandlers();
    void RunReceiveLoop();
    void SetupLastError(const platform::nw::ErrorRef& error);
    void ReportSocketError(const CSocketError& error);
    void ReportAcceptedConnectionEstablished(CNetworkHandler* accepted);
    void ReportAcceptedConnectionFailed(CNetworkHandler* accepted);
    // Reports on the core thread that the peer was not accepted.
    void RefusePeer(std::uint32_t type);
    void ReportPeerRefused(std::uint32_t type);
    void CreateRunLoopSource(eRunLoopSource which);
    void TriggerCallbackOnEventLoop(eRunLoopSource which);
    void ReleaseRunLoopSource(eRunLoopSource which);
    void RunSourceCallback(eRunLoopSource which);
    void ConnectionStateChangedCallback();
    void ConnectionViabilityChangedCallback();
    void StopTimerCallback();
    void DataReceivedCallback();
    void PostLastErrorCallback();
    void ListenerCloseCallback();
    void CreateIncomingConnectionCallback();
    std::shared_ptr<platform::runloop::CRunLoop> GetRunLoop() const;

    std::shared_ptr<ICertificateManager> m_pCertificateManager;
    std::shared_ptr<ISecurityPolicy> m_pSecurityPolicy;
    CCertificateValidationResult m_LastValidationResult;  // under m_ErrorLock
    std::shared_ptr<CNetworkHandlerWrapper> m_pWrapper;
    CNetworkHandler* m_pAcceptingListener = nullptr;
    // On a listener: the handler that took the recorded incoming connection.
    CNetworkHandler* m_pAcceptedHandler = nullptr;
    std::uint32_t m_unConnectTimeout = 0;
    bool m_bCreated = false;
    std::atomic<bool> m_bSendSucceeded{true};
    std::atomic<bool> m_bServerMode{false};
    std::atomic<bool> m_bViable{false};
    bool m_bReady = false;
    bool m_bWasViable = false;
    std::atomic<bool> m_bShutDown{false};
    bool m_bDestroyCalled = false;
    // On a listener, the incoming connection last accepted.
    std::shared_ptr<platform::nw::Connection> m_pConnection;
    // Every send's completion, made at the first (core thread, under the connection lock).
    platform::nw::Connection::SendCompletion m_SendCompletion;
    std::atomic<std::int32_t> m_nConnectionState{0};
    std::shared_ptr<platform::nw::Parameters> m_pParameters;
    std::shared_ptr<platform::nw::Listener> m_pListener;
    std::atomic<std::int32_t> m_nListenerState{0};
    platform::nw::ErrorRef m_pLastError;  // under m_ErrorLock
    std::int32_t m_nInternalError = eINTERNAL_ERROR_NONE;  // under m_ErrorLock
    std::uint32_t m_unRefusalType = eSOCKET_ERROR_NONE;   // under m_ErrorLock
    std::uint32_t m_unValidationRequestId = 0;             // under m_ErrorLock
    std::deque<std::vector<std::uint8_t>> m_ReceivedData;  // under m_ReceiveLock
    std::shared_ptr<platform::runloop::CRunLoopSource> m_Sources[eSOURCE_COUNT];  // under the process-wide lock
    CSyncLock m_ConnectionLock;
    CSyncLock m_ErrorLock;
    CSyncLock m_ReceiveLock;
    CConditionEvent m_CertificateValidationEvent;
    CConditionEvent m_ListenerReadyEvent;
};

}  // namespace vantorkit
