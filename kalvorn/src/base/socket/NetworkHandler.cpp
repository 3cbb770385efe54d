/*
 * Carries stream sockets over the platform's connection and listener objects. After CreateSocket,
 * a handler either connects with StartConnect or accepts with Listen. Platform callbacks record
 * state, errors or data in members and trigger run-loop sources, whose callbacks act on the core
 * thread and inform the observers. A listener parks an incoming connection in its own member and a
 * second handler takes it over, the two pointing at each other until one shuts down.
 * ShutdownSocket undoes all of this, and a shared wrapper keeps a handler from being deleted while
 * a callback still uses it.
 */
#include "base/socket/NetworkHandler.h"

#include <cerrno>
#include <mutex>

#include "base/EventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/SystemServices.h"
#include "base/Timer.h"
#include "base/security/CertificateManager.h"
#include "base/socket/AddressText.h"

namespace vantorkit {

using platform::nw::Connection;
using platform::nw::ConnectionState;
using platform::nw::Endpoint;
using platform::nw::ErrorRef;
using platform::nw::Listener;
using platform::nw::ListenerState;
using platform::nw::Parameters;

// "CNetworkHandler::Operation[0xaddr]:line text"
#define NH_LOG_FOR(level, handler, operation)                                                                      \
    VT_LOG(level) << "CNetworkHandler::" << operation << "[" << static_cast<const void*>(handler) << "]:" << __LINE__ \
                  << " "
// Needs a this; the platform callbacks below, which hold a handler pointer instead, use NH_LOG_FOR
// directly.
#define NH_LOG(level, operation) NH_LOG_FOR(level, this, operation)

namespace {

// Guards creating, signalling and releasing the run-loop sources of every handler.
std::mutex& SourceLock()
{
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static std::mutex lock;
    return lock;
}

const char* ConnectionStateName(std::int32_t state)
{
    // Indexed by the numeric state, so the order must follow ConnectionState; numbers outside the
    // table give "unknown".
    static constexpr const char* kNames[] = {"invalid", "waiting", "preparing", "ready", "failed", "cancelled"};
    return state >= 0 && state < 6 ? kNames[state] : "unknown";
}

const char* ListenerStateName(std::int32_t state)
{
    // The listener's table has no "preparing", so the two are not interchangeable: 2 reads "ready"
    // here and "preparing" for a connection.
    static constexpr const char* kNames[] = {"invalid", "waiting", "ready", "failed", "cancelled"};
    return state >= 0 && state < 5 ? kNames[state] : "unknown";
}

void LogMissingHandler(const char* operation)
{
    NH_LOG_FOR(eLOG_ERROR, nullptr, operation) << "handler object doesn't exist";
}

}  // namespace

// Runs when the last shared reference goes, be it the handler's own or one locked by a running
// callback, and only then queues the handler's deletion. The qualified call goes around
// CNetworkHandler::Destroy, which has already run by then and would refuse a second call.
CNetworkHandlerWrapper::~CNetworkHandlerWrapper()
{
    if (CNetworkHandler* handler = m_pHandler.load()) {
        handler->CDeferredDestructor::Destroy();
    }
}

// Without a listener this only prepares two sources, and CreateSocket and StartConnect or Listen
// do the rest. With one, the new handler takes over the connection the listener recorded, copies
// its local address and time-out, and starts the connection before the constructor returns.
CNetworkHandler::CNetworkHandler(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                 const std::shared_ptr<ICertificateManager>& certificateManager,
                                 CNetworkHandler* listener)
    : CSocket(coreFacilities),
      m_pCertificateManager(certificateManager),
      m_pSecurityPolicy(coreFacilities ? coreFacilities->GetSecurityPolicy() : nullptr),
      m_pWrapper(std::make_shared<CNetworkHandlerWrapper>(this))
{
    NH_LOG(eLOG_DEBUG, "CNetworkHandler") << "CNetworkHandler";
    CreateRunLoopSource(eSOURCE_STOP_TIMER);
    CreateRunLoopSource(eSOURCE_POST_LAST_ERROR);
    if (listener == nullptr) {
        return;
    }
    CAutoSyncLock lock(m_ConnectionLock);
    {
        // Both locks are held while the connection changes hands. Setting m_pAcceptedHandler in
        // the same step tells the listener that its connection is taken, so it builds no second
        // handler and does not cancel the connection in its own shutdown.
        CAutoSyncLock listenerLock(listener->m_ConnectionLock);
        m_pConnection = listener->m_pConnection;
        listener->m_pAcceptedHandler = this;
    }
    m_pAcceptingListener = listener;
    m_LocalAddress = listener->m_LocalAddress;
    // The peer is the remote end (the listener has none).
    if (m_pConnection && m_pConnection->GetRemoteEndpoint()) {
        const platform::nw::EndpointRef& peer = m_pConnection->GetRemoteEndpoint();
        m_RemoteAddress.FillSockAddr(CTransportAddress(peer->GetHostname(), peer->GetPort(),
                                                       listener->m_LocalAddress.GetTransport(), eIPv4));
    }
    m_bCreated = true;
    if (!m_pConnection) {
        return;
    }
    m_pConnection->SetQueue(GetRunLoop());
    CreateRunLoopSource(eSOURCE_CONNECTION_STATE);
    CreateRunLoopSource(eSOURCE_VIABILITY);
    // Handlers and sources are in place before Start, so that the first state change finds both.
    SetupConnectionHandlers();
    m_unConnectTimeout = listener->m_unConnectTimeout;
    if (m_unConnectTimeout != 0 && m_pTimer) {
        m_pTimer->SetTimeout(m_unConnectTimeout);
        m_pTimer->Start();
    }
    AddToEventLoop();
    m_pConnection->Start();
}

// Repeats the shutdown for a handler deleted without Destroy; after Destroy it finds the members
// already empty. Clearing the wrapper comes last and makes callbacks that still reach it see no
// handler. After Destroy the wrapper reference is already gone, hence the null test.
CNetworkHandler::~CNetworkHandler()
{
    NH_LOG(eLOG_DEBUG, "~CNetworkHandler") << "~CNetworkHandler";
    CNetworkHandler::ShutdownSocket();
    {
        CAutoSyncLock lock(m_ErrorLock);
        m_pLastError.reset();
    }
    {
        CAutoSyncLock lock(m_ReceiveLock);
        m_ReceivedData.clear();
    }
    if (m_pWrapper) {
        m_pWrapper->ClearHandler();
    }
}

// Destruction happens in two steps: the shutdown detaches the platform objects, then the handler
// lets go of its wrapper. If a callback holds the wrapper at that moment, the deletion waits for
// that callback to finish. The flag is set before the shutdown, so a nested call returns at once.
void CNetworkHandler::Destroy()
{
    if (m_bDestroyCalled) {
        VT_LOG_ERROR << "Warning: Attempting double destroy of object " << static_cast<const void*>(this)
                     << ", ignoring";
        return;
    }
    m_bDestroyCalled = true;
    NH_LOG(eLOG_DEBUG, "Destroy") << "Destroy";
    ShutdownSocket();
    // The wrapper's end queues the deletion; a verification still running holds it until it returns.
    m_pWrapper.reset();
}

std::shared_ptr<platform::runloop::CRunLoop> CNetworkHandler::GetRunLoop() const
{
    // Operations run on the core thread, whose run loop drives the event loop.
    return platform::runloop::CRunLoop::GetCurrent();
}

// ---- Run-loop sources ----

void CNetworkHandler::CreateRunLoopSource(eRunLoopSource which)
{
    // Calling this again for an existing source does nothing, which lets the constructor and
    // StartConnect both ask for the same ones; after a shutdown released them, StartConnect gets
    // new ones. The source is kept only if the loop accepted it, so a stored source is one the
    // loop knows.
    std::lock_guard<std::mutex> lock(SourceLock());
    if (m_Sources[which]) {
        return;
    }
    const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr;
    if (!loop) {
        return;
    }
    auto source = std::make_shared<platform::runloop::CRunLoopSource>([this, which] { RunSourceCallback(which); });
    if (loop->AddRunLoopSource(source)) {
        m_Sources[which] = std::move(source);
    }
}

void CNetworkHandler::TriggerCallbackOnEventLoop(eRunLoopSource which)
{
    // Platform callbacks may arrive on another thread, so the lock keeps the source from being
    // released between the test and the trigger. When the source or the loop is gone the event is
    // dropped with a log line.
    std::lock_guard<std::mutex> lock(SourceLock());
    const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr;
    if (m_Sources[which] && loop) {
        loop->TriggerRunLoop(m_Sources[which]);
    } else {
        NH_LOG(eLOG_DEBUG, "TriggerCallbackOnEventLoop") << "Handler is not available.";
    }
}

void CNetworkHandler::ReleaseRunLoopSource(eRunLoopSource which)
{
    std::lock_guard<std::mutex> lock(SourceLock());
    if (!m_Sources[which]) {
        return;
    }
    NH_LOG(eLOG_DEBUG, "ReleaseRunLoopSource") << "source " << which;
    if (const std::shared_ptr<CEventLoop> loop = m_pCoreFacilities ? m_pCoreFacilities->GetEventLoop() : nullptr) {
        // The source's callback holds a bare this, so it leaves the loop before the handler lets
        // go of it.
        loop->RemoveRunLoopSource(m_Sources[which]);
    }
    m_Sources[which].reset();
}

void CNetworkHandler::RunSourceCallback(eRunLoopSource which)
{
    // The kind was captured when the source was created. The event's details are not passed along:
    // each callback reads them from the members the platform callback filled.
    switch (which) {
        case eSOURCE_CONNECTION_STATE:
            ConnectionStateChangedCallback();
            break;
        case eSOURCE_VIABILITY:
            ConnectionViabilityChangedCallback();
            break;
        case eSOURCE_STOP_TIMER:
            StopTimerCallback();
            break;
        case eSOURCE_DATA_RECEIVED:
            DataReceivedCallback();
            break;
        case eSOURCE_POST_LAST_ERROR:
            PostLastErrorCallback();
            break;
        case eSOURCE_LISTENER_CLOSED:
            ListenerCloseCallback();
            break;
        case eSOURCE_INCOMING_CONNECTION:
            CreateIncomingConnectionCallback();
            break;
        default:
            break;
    }
}

// ---- Creation and connecting ----

bool CNetworkHandler::CreateSocket(const CTransportAddress& local, std::uint32_t options, CSocketError* error)
{
    // Nothing is opened here. The call records the local address and options, and the platform
    // object follows in StartConnect or Listen, which is why an existing connection or listener
    // means the handler is in use.
    CAutoSyncLock lock(m_ConnectionLock);
    if (m_pConnection || m_pListener) {
        if (error != nullptr) {
            *error = {eSOCKET_ERROR_INVALID_STATE, 0};
        }
        return false;
    }
    if (!m_LocalAddress.FillSockAddr(local)) {
        if (error != nullptr) {
            *error = {eSOCKET_ERROR_INVALID_PARAMETER, 0};
        }
        return false;
    }
    m_unOptions = options;
    m_bCreated = true;
    // Lifts the mark of an earlier shutdown; while it is set, Close skips the teardown and
    // DataReceivedCallback delivers nothing.
    m_bShutDown = false;
    SetInterestedEvents(0);
    return true;
}

bool CNetworkHandler::Bind(const CPortRange& range, CSocketError*)
{
    // The range is logged and not stored. The local port used later comes from m_LocalAddress, as
    // CreateSocket recorded it.
    NH_LOG(eLOG_DEBUG, "Bind") << "[" << range.m_usLow << "-" << range.m_usHigh
                               << "]: the platform binds when the connection starts";
    return true;
}

bool CNetworkHandler::StartConnect(const CTransportAddress& remote, CSocketError* error)
{
    NH_LOG(eLOG_DEBUG, "StartConnect") << "default time-out " << kDefaultConnectTimeoutMs << " ms";
    return StartConnect(remote, kDefaultConnectTimeoutMs, error);
}

bool CNetworkHandler::StartConnect(const CTransportAddress& remote, std::uint32_t timeoutMs, CSocketError* error)
{
    // Suspension is tested before the address, so a refused call leaves m_RemoteAddress as it was.
    if (m_bSuspended != 0) {
        NH_LOG(eLOG_ERROR, "StartConnect") << "Attempt to connect while Suspend()ed.";
        if (error != nullptr) {
            *error = {eSOCKET_ERROR_INVALID_STATE, 0};
        }
        return false;
    }
    if (!IsRemoteAddressValid(remote, error)) {
        return false;
    }
    if (m_RemoteAddress.GetTransport() == eTLS) {
        if (m_pCertificateManager) {
            NH_LOG(eLOG_INFO, "StartConnect") << "[SECURITY] INFO " << TrustStoreStateLogItem{&m_pCertificateManager};
        } else {
            NH_LOG(eLOG_ERROR, "StartConnect") << "Certificate Manager is not set!";
        }
    }
    // The server must prove the name of the host connected to.
    m_sServerName = m_RemoteAddress.GetHost();
    // An earlier shutdown releases the sources the constructor made; where they still exist these
    // calls change nothing.
    CreateRunLoopSource(eSOURCE_STOP_TIMER);
    CreateRunLoopSource(eSOURCE_POST_LAST_ERROR);
    // This mark stays until OnConnected replaces it, and ReportError uses it to tell a failed
    // connect from a later error.
    SetInterestedEvents(eCONNECTING);
    CAutoSyncLock lock(m_ConnectionLock);
    if (!CreateConnection()) {
        // Taken before logging, which could change errno. CreateConnection sets EINVAL on its
        // failure paths for this purpose.
        const int number = GetErrno();
        NH_LOG(eLOG_ERROR, "StartConnect") << "Failed to create nw_connection[" << m_RemoteAddress.GetHost() << "] "
                                           << GetErrorText(number) << " (" << number << ")";
        if (error != nullptr) {
            *error = {eSOCKET_ERROR_SOCKET, number};
        }
        return false;
    }
    AddToEventLoop();
    m_pConnection->SetQueue(GetRunLoop());
    CreateRunLoopSource(eSOURCE_CONNECTION_STATE);
    CreateRunLoopSource(eSOURCE_VIABILITY);
    SetupConnectionHandlers();
    // Before the start: a verification bounds its wait by it.
    m_unConnectTimeout = timeoutMs;
    m_pConnection->Start();
    // A time-out of 0 means no limit: no timer runs, and the connection ends by its own state
    // changes.
    if (timeoutMs != 0 && m_pTimer) {
        StopConnectTimer();
        m_pTimer->SetTimeout(timeoutMs);
        m_pTimer->Start();
    }
    return true;
}

bool CNetworkHandler::IsRemoteAddressValid(const CTransportAddress& remote, CSocketError* error)
{
    // More than a test: the last step stores the address in m_RemoteAddress, which StartConnect
    // and CreateConnection then read. The checks before it leave the old address untouched.
    NH_LOG(eLOG_DEBUG, "IsRemoteAddressValid") << "Remote address to connect to : " << remote;
    const auto fail = [error](std::uint32_t type) {
        if (error != nullptr) {
            *error = {type, 0};
        }
        return false;
    };
    if (IsConnected()) {
        NH_LOG(eLOG_ERROR, "IsRemoteAddressValid") << "Connection is already established.";
        return fail(eSOCKET_ERROR_INVALID_STATE);
    }
    // Port 0 names no peer to connect to, so it passes only in server mode.
    if (remote.GetHost().empty() || (remote.GetPort() == 0 && !m_bServerMode)) {
        NH_LOG(eLOG_ERROR, "IsRemoteAddressValid") << "Invalid remote address " << remote.GetHost() << " or port "
                                                   << remote.GetPort() << ".";
        return fail(eSOCKET_ERROR_INVALID_PARAMETER);
    }
    if (GetNetworkAddressType(m_LocalAddress.GetHost()) == 1 &&
        remote.GetTransport() != m_LocalAddress.GetTransport()) {
        NH_LOG(eLOG_ERROR, "IsRemoteAddressValid") << "Local and remote addresses are not of the same type.";
        return fail(eSOCKET_ERROR_INVALID_PARAMETER);
    }
    if (!m_RemoteAddress.FillSockAddrOrName(remote)) {
        NH_LOG(eLOG_DEBUG, "IsRemoteAddressValid") << "Cannot set the remote address.";
        return fail(eSOCKET_ERROR_INVALID_PARAMETER);
    }
    return true;
}

bool CNetworkHandler::CreateConnection()
{
    const std::string host = m_RemoteAddress.GetHost().empty() ? "::" : m_RemoteAddress.GetHost();
    const std::string port = std::to_string(m_RemoteAddress.GetPort());
    NH_LOG(eLOG_DEBUG, "CreateConnection") << "remote: address '" << host << "', port " << port;
    const platform::nw::EndpointRef endpoint = Endpoint::CreateHost(host, port);
    m_pParameters = ConfigureParameters(m_RemoteAddress.GetTransport());
    if (!m_pParameters) {
        NH_LOG(eLOG_ERROR, "CreateConnection") << "Unable to create connection parameters.";
        errno = EINVAL;
        return false;
    }
    if (GetNetworkAddressType(m_LocalAddress.GetHost()) == 1) {
        const std::string localHost = m_LocalAddress.GetHost().empty() ? "::" : m_LocalAddress.GetHost();
        NH_LOG(eLOG_DEBUG, "CreateConnection") << "local: address '" << localHost << "', port '"
                                               << m_LocalAddress.GetPort() << "'";
        m_pParameters->SetLocalEndpoint(Endpoint::CreateHost(localHost, std::to_string(m_LocalAddress.GetPort())));
    }
    m_pConnection = Connection::Create(endpoint, m_pParameters);
    if (!m_pConnection) {
        errno = EINVAL;
    }
    return m_pConnection != nullptr;
}

void CNetworkHandler::SetupConnectionHandlers()
{
    // The platform keeps these callbacks, so they hold the wrapper weakly and do not prolong the
    // handler's life. Locking it at the start of a callback keeps the handler from being deleted
    // until the callback returns; when the lock fails the event is ignored.
    std::weak_ptr<CNetworkHandlerWrapper> weak = m_pWrapper;
    m_pConnection->SetStateChangedHandler([weak](ConnectionState state, const ErrorRef& error) {
        const std::shared_ptr<CNetworkHandlerWrapper> wrapper = weak.lock();
        CNetworkHandler* handler = wrapper ? wrapper->GetHandler() : nullptr;
        if (handler == nullptr) {
            return;
        }
        NH_LOG_FOR(eLOG_DEBUG, handler, "StateChangedHandler")
            << "connection state changed: " << ConnectionStateName(static_cast<std::int32_t>(state));
        // State and error are stored before the trigger, because the source callback reads them
        // back. The member holds one value, so if two changes arrive before the source runs, the
        // callback sees the later one.
        handler->m_nConnectionState.store(static_cast<std::int32_t>(state));
        if (error) {
            handler->SetupLastError(error);
        }
        handler->TriggerCallbackOnEventLoop(eSOURCE_CONNECTION_STATE);
    });
    m_pConnection->SetViabilityChangedHandler([weak](bool viable) {
        const std::shared_ptr<CNetworkHandlerWrapper> wrapper = weak.lock();
        CNetworkHandler* handler = wrapper ? wrapper->GetHandler() : nullptr;
        if (handler == nullptr) {
            return;
        }
        NH_LOG_FOR(eLOG_DEBUG, handler, "ViabilityChangedHandler") << "viability changed: " << viable;
        // Same pattern as the state: store first, then wake the core thread, which reads the flag
        // back.
        handler->m_bViable.store(viable);
        handler->TriggerCallbackOnEventLoop(eSOURCE_VIABILITY);
    });
}

void CNetworkHandler::SetupLastError(const ErrorRef& error)
{
    CAutoSyncLock lock(m_ErrorLock);
    // An empty error leaves the previous one in place; it does not clear it.
    if (!error) {
        NH_LOG(eLOG_DEBUG, "SetupLastError") << "no error";
        return;
    }
    switch (error->GetDomain()) {
        case platform::nw::kErrorDomainPOSIX:
            NH_LOG(eLOG_DEBUG, "SetupLastError") << "POSIX error: " << error->GetCode() << "(" << error->GetText() << ")";
            break;
        case platform::nw::kErrorDomainDNS:
            NH_LOG(eLOG_DEBUG, "SetupLastError") << "DNS error: " << error->GetCode();
            break;
        case platform::nw::kErrorDomainTLS:
            NH_LOG(eLOG_DEBUG, "SetupLastError") << "TLS error: " << error->GetCode() << " " << error->GetText();
            break;
        default:
            NH_LOG(eLOG_ERROR, "SetupLastError") << "unknown error: " << error->GetCode();
            break;
    }
    // One error is kept, the latest, until PostLastErrorCallback turns it into a CSocketError. The
    // switch above differs only in what it logs.
    m_pLastError = error;
}

// ---- Source callbacks (core thread) ----

void CNetworkHandler::ConnectionStateChangedCallback()
{
    // Acts on the latest recorded state, which may be newer than the one that triggered the
    // source.
    const std::int32_t state = m_nConnectionState.load();
    NH_LOG(eLOG_DEBUG, "ConnectionStateChangedCallback")
        << "[" << m_RemoteAddress.GetHost() << "] connection state: " << ConnectionStateName(state);
    switch (static_cast<ConnectionState>(state)) {
        case ConnectionState::kInvalid:
        case ConnectionState::kPreparing:
            m_bReady = false;
            break;
        case ConnectionState::kWaiting: {
            m_bReady = false;
            bool refused = false;
            {
                // The lock covers just the look at the error, because PostLastErrorCallback takes
                // it for itself and then calls out to observers.
                CAutoSyncLock lock(m_ErrorLock);
                refused = m_pLastError && m_pLastError->GetDomain() == platform::nw::kErrorDomainPOSIX &&
                          m_pLastError->GetCode() == ECONNREFUSED;
            }
            // Other reasons keep the connection waiting until the connect timer ends it.
            if (refused) {
                PostLastErrorCallback();
            }
            break;
        }
        case ConnectionState::kReady:
            // A repeated ready report must not announce the connection again. Leaving the ready
            // state clears the flag, so a later return to it does run OnConnected.
            if (m_bReady) {
                break;
            }
            NH_LOG(eLOG_DEBUG, "ConnectionStateChangedCallback") << "first time ready";
            m_bReady = true;
            OnConnected();
            break;
        case ConnectionState::kFailed:
            m_bReady = false;
            // The platform callback stored the error before triggering this, so it is there to be
            // reported.
            PostLastErrorCallback();
            break;
        case ConnectionState::kCancelled:
            m_bReady = false;
            OnSocketClose();
            break;
    }
}

void CNetworkHandler::ConnectionViabilityChangedCallback()
{
    const bool viable = m_bViable.load();
    NH_LOG(eLOG_DEBUG, "ConnectionViabilityChangedCallback")
        << "[" << m_RemoteAddress.GetHost() << "] connection viability: " << viable;
    // Turns a level into an edge: reports of viable, viable run the send and receive steps once,
    // and a loss of viability in between arms them again.
    if (!viable) {
        m_bWasViable = false;
        return;
    }
    if (m_bWasViable) {
        return;
    }
    NH_LOG(eLOG_DEBUG, "ConnectionViabilityChangedCallback") << "first time viable";
    m_bWasViable = true;
    OnSendReady();
    OnReceiveReady();
}

void CNetworkHandler::StopTimerCallback()
{
    NH_LOG(eLOG_DEBUG, "StopTimerCallback") << "stopping the connect timer while the certificate is validated";
    StopConnectTimer();
}

void CNetworkHandler::PostLastErrorCallback()
{
    std::int32_t internal = eINTERNAL_ERROR_NONE;
    std::uint32_t refusal = eSOCKET_ERROR_NONE;
    CSocketError error;
    {
        // The error is copied out under the lock and acted on after it is released, since the
        // reports below run observers and may close the handler.
        CAutoSyncLock lock(m_ErrorLock);
        internal = m_nInternalError;
        refusal = m_unRefusalType;
        if (internal != eINTERNAL_ERROR_NONE) {
            NH_LOG(eLOG_DEBUG, "PostLastErrorCallback") << "Resolve internal error.";
            // An internal error is used up by this call and goes ahead of the platform's error,
            // which stays stored. Without the reset the same stream end or refusal would be
            // handled again on the next trigger.
            m_nInternalError = eINTERNAL_ERROR_NONE;
        } else {
            NH_LOG(eLOG_DEBUG, "PostLastErrorCallback") << "Resolve network error.";
            if (m_pLastError) {
                switch (m_pLastError->GetDomain()) {
                    case platform::nw::kErrorDomainPOSIX:
                        // Only POSIX errors pass their number on: a refused connection becomes
                        // {eSOCKET_ERROR_SOCKET, ECONNREFUSED}, while DNS and TLS errors are told
                        // apart by type and carry 0.
                        error = {eSOCKET_ERROR_SOCKET, m_pLastError->GetCode()};
                        break;
                    case platform::nw::kErrorDomainDNS:
                        error = {eSOCKET_ERROR_UNRECOGNIZED_SERVER_NAME, 0};
                        break;
                    case platform::nw::kErrorDomainTLS:
                        error = {eSOCKET_ERROR_TLS, 0};
                        break;
                    default:
                        break;
                }
            }
        }
    }
    switch (internal) {
        case eINTERNAL_ERROR_NONE:
            ReportSocketError(error);
            break;
        case eINTERNAL_ERROR_STREAM_ENDED:
            NH_LOG(eLOG_DEBUG, "PostLastErrorCallback") << "Received termination sequence.";
            // The peer ending the stream is an ordinary close, so the observers hear
            // OnSocketClosed and no error.
            OnSocketClose();
            break;
        case eINTERNAL_ERROR_NO_TRUST:
            ReportSocketError({eSOCKET_ERROR_SERVER_UNTRUSTED, 0});
            break;
        case eINTERNAL_ERROR_PEER_REFUSED:
            ReportPeerRefused(refusal);
            break;
        default:
            NH_LOG(eLOG_WARNING, "PostLastErrorCallback") << "Unhandled internal error.";
            break;
    }
}

void CNetworkHandler::ReportSocketError(const CSocketError& error)
{
    NH_LOG(eLOG_DEBUG, "ReportSocketError") << error;
    // Taken first: closing lets go of the listener.
    CNetworkHandler* const listener = m_pAcceptingListener;
    ReportError(error);
    if (listener != nullptr) {
        // The listener answers by calling Destroy on this handler, so nothing may follow that
        // relies on it.
        listener->ReportAcceptedConnectionFailed(this);
    }
}

void CNetworkHandler::ReportError(const CSocketError& error)
{
    // Recognises a connect that has just failed. When the state goes from preparing to failed,
    // IsConnecting is already false, but the eCONNECTING mark from StartConnect is still set
    // because OnConnected did not replace it. Other errors take the base class's way.
    if (!IsConnecting() && (m_unInterestedEvents & eCONNECTING) != 0) {
        m_bErrorPending = false;
        ReportConnectFailure(error);
        return;
    }
    CSocket::ReportError(error);
}

void CNetworkHandler::ReportPeerRefused(std::uint32_t type)
{
    // A refusal may arrive after the shutdown, which clears m_bCreated; by then there is no
    // connect left to fail.
    if (!m_bCreated) {
        return;
    }
    const CSocketError error{type, 0};
    NH_LOG(eLOG_DEBUG, "ReportPeerRefused") << error;
    ReportConnectFailure(error);
}

void CNetworkHandler::ReportAcceptedConnectionEstablished(CNetworkHandler* accepted)
{
    NH_LOG(eLOG_DEBUG, "ReportAcceptedConnectionEstablished")
        << "accepted connection [" << static_cast<const void*>(accepted) << "] is established.";
    NotifyObservers([this, accepted](ISocketObserver& observer) { observer.OnSocketAccepted(this, accepted); });
}

void CNetworkHandler::ReportAcceptedConnectionFailed(CNetworkHandler* accepted)
{
    NH_LOG(eLOG_DEBUG, "ReportAcceptedConnectionFailed")
        << "accepted connection [" << static_cast<const void*>(accepted) << "] failed.";
    accepted->Destroy();
}

void CNetworkHandler::OnConnected()
{
    {
        CAutoSyncLock lock(m_ConnectionLock);
        if (!m_pConnection) {
            NH_LOG(eLOG_ERROR, "OnConnected") << "connection is undefined.";
            return;
        }
        // Replaces the eCONNECTING mark, so that later errors are no longer taken for connect
        // failures.
        SetInterestedEvents(eRECEIVE | eCONNECTED);
        // Stopped ahead of the early returns below, so the connect time-out cannot fire on a
        // connection that is already up.
        StopConnectTimer();
        const std::shared_ptr<const platform::nw::Path> path = m_pConnection->CopyCurrentPath();
        if (!path) {
            NH_LOG(eLOG_ERROR, "OnConnected") << "Failed to get current path from the connection.";
            return;
        }
        const platform::nw::EndpointRef& local = path->CopyEffectiveLocalEndpoint();
        if (!local) {
            NH_LOG(eLOG_ERROR, "OnConnected") << "Failed to get effective local endpoint.";
            return;
        }
        const std::uint16_t port = local->GetPort();
        const std::string& address = local->GetAddressText();
        if (address.empty()) {
            NH_LOG(eLOG_ERROR, "OnConnected") << "Endpoint address is NULL";
            return;
        }
        NH_LOG(eLOG_DEBUG, "OnConnected") << "local ip address:" << address << " port:" << port;
        // The platform may have chosen the address and port, so the effective ones replace what
        // CreateSocket recorded. The early returns above leave before the observers are told, so a
        // connected report comes after this step.
        m_LocalAddress.FillSockAddr(CTransportAddress(address, port, m_RemoteAddress.GetTransport(), eIPv4));
        NH_LOG(eLOG_DEBUG, "OnConnected") << "[" << m_RemoteAddress.GetHost() << "] outbound: local address set to "
                                          << m_LocalAddress.GetHost();
    }
    // Outside the lock's scope, so observers are not called with m_ConnectionLock held by this
    // method. An accepted handler tells its own observers first and then its listener, which
    // announces it through OnSocketAccepted.
    if (!m_bServerMode) {
        NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketConnected(this); });
    }
    if (m_pAcceptingListener != nullptr) {
        m_pAcceptingListener->ReportAcceptedConnectionEstablished(this);
    }
}

void CNetworkHandler::OnReceiveReady()
{
    CAutoSyncLock lock(m_ConnectionLock);
    if (!m_pConnection && !m_pListener) {
        NH_LOG(eLOG_ERROR, "OnReceiveReady") << "Connection is undefined.";
        return;
    }
    if (m_bServerMode) {
        SetInterestedEvents(eRECEIVE | eCONNECTED);
    }
    // Created before receiving starts, so a block arriving on another thread finds a source to
    // trigger.
    CreateRunLoopSource(eSOURCE_DATA_RECEIVED);
    RunReceiveLoop();
}

void CNetworkHandler::RunReceiveLoop()
{
    // OnReceiveReady calls this with the same lock held, so the lock has to be one that a thread
    // may take twice.
    CAutoSyncLock lock(m_ConnectionLock);
    if (!m_pConnection || !IsConnected()) {
        NH_LOG(eLOG_ERROR, "RunReceiveLoop") << "Connection is not established";
        return;
    }
    std::weak_ptr<CNetworkHandlerWrapper> weak = m_pWrapper;
    // One call asks for one block of at least a byte, and the completion asks for the next.
    // Because of that minimum, empty content without an error means that the peer has ended the
    // stream.
    m_pConnection->Receive(1, 0xFFFFFFFFu, [weak](std::vector<std::uint8_t> content, bool, const ErrorRef& error) {
        const std::shared_ptr<CNetworkHandlerWrapper> wrapper = weak.lock();
        CNetworkHandler* handler = wrapper ? wrapper->GetHandler() : nullptr;
        if (handler == nullptr) {
            LogMissingHandler("RunReceiveLoop");
            return;
        }
        // No further receive is requested after an error, so the loop ends here and the core
        // thread reports the failure.
        if (error) {
            NH_LOG_FOR(eLOG_DEBUG, handler, "RunReceiveLoop") << "receive failed: " << error->GetText();
            handler->SetupLastError(error);
            handler->TriggerCallbackOnEventLoop(eSOURCE_POST_LAST_ERROR);
            return;
        }
        if (!content.empty()) {
            NH_LOG_FOR(eLOG_DEBUG, handler, "RunReceiveLoop")
                << "nw_connection[" << handler->m_RemoteAddress.GetHost() << "] received " << content.size()
                << " bytes of data.";
            {
                CAutoSyncLock receiveLock(handler->m_ReceiveLock);
                handler->m_ReceivedData.push_back(std::move(content));
            }
            // The next receive is requested before the observers run, as they may close the
            // handler. The current block is already queued, so the blocks keep their order.
            handler->RunReceiveLoop();
            // The connection runs on the core thread's run loop: there the blocks go to the
            // observers at once, without a pass through the data-received source.
            if (handler->m_pCoreFacilities && handler->m_pCoreFacilities->IsEventLoopThread()) {
                handler->DataReceivedCallback();
            } else {
                handler->TriggerCallbackOnEventLoop(eSOURCE_DATA_RECEIVED);
            }
            return;
        }
        NH_LOG_FOR(eLOG_DEBUG, handler, "RunReceiveLoop") << "received NULL.";
        {
            // The end of the stream is passed on as an internal error, which PostLastErrorCallback
            // turns into a plain close.
            CAutoSyncLock errorLock(handler->m_ErrorLock);
            handler->m_nInternalError = eINTERNAL_ERROR_STREAM_ENDED;
        }
        handler->TriggerCallbackOnEventLoop(eSOURCE_POST_LAST_ERROR);
    });
}

void CNetworkHandler::DataReceivedCallback()
{
    for (;;) {
        std::vector<std::uint8_t> block;
        {
            CAutoSyncLock lock(m_ReceiveLock);
            // The shutdown mark is tested for each block: if an observer closes the handler on the
            // first of three blocks, the other two are not delivered.
            if (m_ReceivedData.empty() || m_bShutDown) {
                return;
            }
            // The block is moved out and the lock released before the observers run, so new data
            // can be queued meanwhile. The bytes live as long as this turn of the loop, so an
            // observer has to copy what it keeps.
            block = std::move(m_ReceivedData.front());
            m_ReceivedData.pop_front();
        }
        NotifyObservers([this, &block](ISocketObserver& observer) {
            observer.OnSocketDataReceived(this, block.data(), block.size());
        });
    }
}

std::int64_t CNetworkHandler::ConnectionSend(const std::uint8_t* data, std::size_t length)
{
    // The result has three forms: -1 with ENOTCONN when the connection is over, 0 when it is not
    // ready yet and nothing was taken, and the full length once the connection has accepted the
    // data.
    const std::int32_t state = m_nConnectionState.load();
    if (state == static_cast<std::int32_t>(ConnectionState::kFailed) ||
        state == static_cast<std::int32_t>(ConnectionState::kCancelled)) {
        NH_LOG(eLOG_ERROR, "ConnectionSend") << "Connection isn't available anymore";
        errno = ENOTCONN;
        return -1;
    }
    if (state != static_cast<std::int32_t>(ConnectionState::kReady)) {
        NH_LOG(eLOG_ERROR, "ConnectionSend") << "Connection is not established";
        return 0;
    }
    CAutoSyncLock lock(m_ConnectionLock);
    if (!m_pConnection) {
        errno = ENOTCONN;
        return -1;
    }
    // The connection writes what the socket takes at once and keeps the rest, writing
    // it as the socket allows; a failure comes back through the completion and is
    // reported on the core thread.
    if (!m_SendCompletion) {
        // Built on the first send and reused by later ones. It holds the wrapper weakly, because a
        // completion may arrive after the handler is gone.
        std::weak_ptr<CNetworkHandlerWrapper> weak = m_pWrapper;
        m_SendCompletion = [weak](const ErrorRef& error) {
            const std::shared_ptr<CNetworkHandlerWrapper> wrapper = weak.lock();
            CNetworkHandler* handler = wrapper ? wrapper->GetHandler() : nullptr;
            if (handler == nullptr) {
                return;
            }
            handler->m_bSendSucceeded.store(!error);
            if (error) {
                NH_LOG_FOR(eLOG_ERROR, handler, "ConnectionSend")
                    << "nw_connection[" << handler->m_RemoteAddress.GetHost() << "] send failed";
                handler->SetupLastError(error);
                handler->TriggerCallbackOnEventLoop(eSOURCE_POST_LAST_ERROR);
            }
        };
    }
    m_pConnection->Send(data, length, m_SendCompletion);
    NH_LOG(eLOG_DEBUG, "ConnectionSend") << "nw_connection[" << m_RemoteAddress.GetHost() << "] sent " << length
                                         << " bytes.";
    // Counts bytes handed over, not bytes on the wire: a send of 1000 answers 1000 even while part
    // of it is still waiting in the connection.
    return static_cast<std::int64_t>(length);
}

bool CNetworkHandler::SetTcpKeepaliveOption(bool enable, std::uint32_t waitSeconds, std::uint32_t retrySeconds)
{
    NH_LOG(eLOG_DEBUG, "SetTcpKeepaliveOption") << "enable " << enable << ", idle " << waitSeconds << " s, interval "
                                                << retrySeconds << " s";
    // The parameters exist from CreateConnection or Listen until ShutdownSocket. Outside that span
    // there is nothing to set, and the call still answers true.
    if (m_pParameters) {
        platform::nw::TcpOptions& options = m_pParameters->GetTcpOptions();
        options.SetEnableKeepalive(enable);
        if (enable) {
            options.SetKeepaliveIdleTime(waitSeconds);
            options.SetKeepaliveInterval(retrySeconds);
        }
    }
    return true;
}

bool CNetworkHandler::SetTcpKeepAliveCount(std::int32_t count)
{
    NH_LOG(eLOG_DEBUG, "SetTcpKeepAliveCount") << "count " << count;
    // Also protects the cast below, which would turn -1 into 4294967295 probes.
    if (count < 1) {
        return false;
    }
    if (m_pParameters) {
        m_pParameters->GetTcpOptions().SetKeepaliveCount(static_cast<std::uint32_t>(count));
    }
    return true;
}

// ---- Listening ----

bool CNetworkHandler::Listen()
{
    // Blocks its caller until the listener has reported a result or the bound runs out. Server
    // mode is set first; it keeps OnConnected from sending OnSocketConnected for this handler.
    m_bServerMode = true;
    NH_LOG(eLOG_DEBUG, "Listen") << "Trying to listen on " << m_LocalAddress;
    if (m_nListenerState.load() == static_cast<std::int32_t>(ListenerState::kReady)) {
        NH_LOG(eLOG_ERROR, "Listen") << "Already listening.";
        return false;
    }
    {
        // The lock ends with this block, before the wait, because the new-connection callback
        // needs it and may run on another thread.
        CAutoSyncLock lock(m_ConnectionLock);
        if (m_pConnection) {
            NH_LOG(eLOG_ERROR, "Listen") << "Connection is already created.";
            return false;
        }
        m_pParameters = ConfigureParameters(m_LocalAddress.GetTransport());
        if (!m_pParameters) {
            NH_LOG(eLOG_ERROR, "Listen") << "Unable to create listener parameters.";
            return false;
        }
        const std::string host = m_LocalAddress.GetHost().empty() ? "::" : m_LocalAddress.GetHost();
        // Port 0 lets the system pick a free port; the ready callback reads the chosen one back
        // into m_LocalAddress.
        m_pParameters->SetLocalEndpoint(Endpoint::CreateHost(host, "0"));
        m_pListener = Listener::Create(m_pParameters);
        AddToEventLoop();
        m_pListener->SetQueue(GetRunLoop());
        CreateRunLoopSource(eSOURCE_STOP_TIMER);
        CreateRunLoopSource(eSOURCE_POST_LAST_ERROR);
        CreateRunLoopSource(eSOURCE_INCOMING_CONNECTION);
        CreateRunLoopSource(eSOURCE_LISTENER_CLOSED);
        SetupListenerHandlers();
        // Reset before Start: clearing the event afterwards could wipe out a ready report that had
        // already come in, and the wait would run to its bound.
        m_ListenerReadyEvent.Reset();
        m_pListener->Start();
    }
    // The listener reports ready or failed; a bound keeps a silent platform from hanging the core thread.
    m_ListenerReadyEvent.Wait(kDefaultConnectTimeoutMs);
    m_ListenerReadyEvent.Reset();
    // The recorded state decides, not the wait, so a time-out and a failure both come out as
    // false.
    return m_nListenerState.load() == static_cast<std::int32_t>(ListenerState::kReady);
}

void CNetworkHandler::SetupListenerHandlers()
{
    // Unlike the connection's callbacks these hold a bare pointer, so they depend on
    // ShutdownSocket detaching them before it cancels the listener.
    CNetworkHandler* handler = this;
    m_pListener->SetStateChangedHandler([handler](ListenerState state, const ErrorRef& error) {
        NH_LOG_FOR(eLOG_DEBUG, handler, "ListenerStateChangedHandler")
            << "[" << handler->m_LocalAddress.GetHost()
            << "] listener state changed: " << ListenerStateName(static_cast<std::int32_t>(state));
        handler->m_nListenerState.store(static_cast<std::int32_t>(state));
        if (error) {
            handler->SetupLastError(error);
        }
        switch (state) {
            case ListenerState::kReady:
                // Only the first ready report records the port and wakes Listen; the event is set
                // last, so the port is in place when Listen returns.
                if (!handler->m_bReady && handler->m_pListener) {
                    handler->m_bReady = true;
                    const std::uint16_t port = handler->m_pListener->GetPort();
                    NH_LOG_FOR(eLOG_DEBUG, handler, "ListenerStateChangedHandler") << "ready with port " << port;
                    handler->m_LocalAddress.SetPort(port);
                    handler->m_LocalAddress.FromSockAddr();
                    handler->m_ListenerReadyEvent.Set();
                }
                break;
            case ListenerState::kWaiting:
                // Waiting is not a result, so the event stays unset and Listen goes on waiting for
                // one.
                handler->m_bReady = false;
                break;
            case ListenerState::kCancelled:
                handler->m_bReady = false;
                handler->TriggerCallbackOnEventLoop(eSOURCE_LISTENER_CLOSED);
                // Wakes Listen at once, which then finds a state other than ready and answers
                // false without using up its bound.
                handler->m_ListenerReadyEvent.Set();
                break;
            default:
                handler->m_bReady = false;
                handler->TriggerCallbackOnEventLoop(eSOURCE_POST_LAST_ERROR);
                handler->m_ListenerReadyEvent.Set();
                break;
        }
    });
    m_pListener->SetNewConnectionHandler([handler](const std::shared_ptr<Connection>& connection) {
        CAutoSyncLock lock(handler->m_ConnectionLock);
        // One accepted connection at a time.
        if (handler->m_pConnection) {
            // The slot is freed when the accepted handler shuts down and resets the listener's
            // m_pConnection; from then on a new connection can be taken.
            connection->Cancel();
            return;
        }
        NH_LOG_FOR(eLOG_DEBUG, handler, "NewConnectionHandler") << "received incoming connection";
        // The connection is only parked here. The source callback builds its handler on the core
        // thread, and the constructor picks it up from this member.
        handler->m_pConnection = connection;
        handler->TriggerCallbackOnEventLoop(eSOURCE_INCOMING_CONNECTION);
    });
}

void CNetworkHandler::CreateIncomingConnectionCallback()
{
    NH_LOG(eLOG_DEBUG, "CreateIncomingConnectionCallback") << "[" << m_LocalAddress.GetHost()
                                                           << "] received incoming connection";
    {
        CAutoSyncLock lock(m_ConnectionLock);
        // By the time the source runs, the connection may be gone or already have its handler. The
        // lock is released before the constructor runs, as that takes the new handler's lock first
        // and the listener's second.
        if (!m_pConnection || m_pAcceptedHandler != nullptr) {
            return;
        }
    }
    // Owned by the observer that hears OnSocketAccepted, or destroyed here when it fails.
    new CNetworkHandler(m_pCoreFacilities, m_pCertificateManager, this);
}

void CNetworkHandler::ListenerCloseCallback()
{
    NH_LOG(eLOG_DEBUG, "ListenerCloseCallback") << "[" << m_LocalAddress.GetHost() << "] closing listener connection";
    OnSocketClose();
}

// ---- State and lifecycle ----

bool CNetworkHandler::IsConnected()
{
    // Reads what the platform callback stored, so it can turn true shortly before OnConnected has
    // run on the core thread.
    return m_nConnectionState.load() == static_cast<std::int32_t>(ConnectionState::kReady);
}

bool CNetworkHandler::IsConnecting()
{
    const std::int32_t state = m_nConnectionState.load();
    return state == static_cast<std::int32_t>(ConnectionState::kWaiting) ||
           state == static_cast<std::int32_t>(ConnectionState::kPreparing);
}

// Means created and not yet shut down; it says nothing about being connected.
bool CNetworkHandler::IsValid() { return m_bCreated; }

bool CNetworkHandler::Suspend()
{
    if (m_bSuspended != 0) {
        NH_LOG(eLOG_ERROR, "Suspend") << "Connection is already Suspend()ed.";
        return false;
    }
    RemoveFromEventLoop();
    // A connect in progress goes on, but its time-out must not expire while the handler is
    // suspended; Resume starts the timer again.
    if (IsConnecting()) {
        StopConnectTimer();
    }
    m_bSuspended = 1;
    NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketSuspended(this); });
    return true;
}

bool CNetworkHandler::Resume()
{
    if (m_bSuspended == 0) {
        NH_LOG(eLOG_ERROR, "Resume") << "Connection is not Suspend()ed.";
        return false;
    }
    AddToEventLoop();
    if (IsConnecting() && m_pTimer && m_unConnectTimeout != 0) {
        m_pTimer->Restart();
    }
    // Cleared before the observers are told, so that one of them may call StartConnect, which
    // refuses while the flag is set.
    m_bSuspended = 0;
    NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketResumed(this); });
    return true;
}

bool CNetworkHandler::Close()
{
    NH_LOG(eLOG_DEBUG, "Close") << "Close";
    // Read first, because ShutdownSocket clears m_bCreated. The shutdown itself comes back here
    // through OnSocketClose; that inner call finds the handler invalid and already shut down, so
    // it does nothing, and the observers hear of the close once, from the outer call.
    const bool wasValid = m_bCreated;
    if (!m_bShutDown) {
        ShutdownSocket();
    }
    if (wasValid) {
        NotifyObservers([this](ISocketObserver& observer) { observer.OnSocketClosed(this); });
    }
    return wasValid;
}

void CNetworkHandler::OnSocketClose()
{
    NH_LOG(eLOG_DEBUG, "OnSocketClose") << "OnSocketClose";
    Close();
}

void CNetworkHandler::ShutdownSocket()
{
    // The flags change before anything else, so that the nested Close calls further down neither
    // shut down again nor notify.
    m_bCreated = false;
    m_bReady = false;
    m_bShutDown = true;
    if (m_pCertificateManager) {
        m_pCertificateManager->CancelCertificateValidations(this);
    }
    {
        // A verification still waiting answers no at once.
        CAutoSyncLock lock(m_ErrorLock);
        m_LastValidationResult =
            CCertificateValidationResult(eCERT_VALIDATION_ERR_REQUEST_CANCELED, 0, "The handler shut down.");
    }
    // Set after the result is stored, so a waiting verification wakes up to the cancelled answer.
    m_CertificateValidationEvent.Set();
    if (m_pAcceptingListener != nullptr) {
        // An accepted handler gives the listener its slot back here, which lets the listener take
        // the next connection. The back pointer goes too, so a later shutdown skips this step.
        CAutoSyncLock lock(m_pAcceptingListener->m_ConnectionLock);
        m_pAcceptingListener->m_pConnection.reset();
        m_pAcceptingListener->m_pAcceptedHandler = nullptr;
        m_pAcceptingListener = nullptr;
    }
    std::shared_ptr<Listener> listener;
    std::shared_ptr<Connection> connection;
    bool cancelConnection = true;
    {
        // The objects are swapped out under the lock and cancelled after it is released, so other
        // methods see them as gone while the teardown is still running.
        CAutoSyncLock lock(m_ConnectionLock);
        listener.swap(m_pListener);
        connection.swap(m_pConnection);
        if (m_pAcceptedHandler != nullptr) {
            // The connection a listener recorded is its accepted handler's now.
            cancelConnection = false;
            // The accepted handler lives on without its listener; without this step its own
            // shutdown would reach into a listener that may be deleted.
            m_pAcceptedHandler->m_pAcceptingListener = nullptr;
            m_pAcceptedHandler = nullptr;
        }
    }
    if (listener) {
        // Detached before Cancel, so the cancelled state does not come back into a handler that is
        // shutting down.
        listener->SetStateChangedHandler(nullptr);
        listener->SetNewConnectionHandler(nullptr);
        listener->Cancel();
        listener.reset();
        OnSocketClose();
    }
    if (connection && cancelConnection) {
        // Skipped for a connection that belongs to an accepted handler, whose own callbacks and
        // transfer must go on undisturbed.
        connection->SetStateChangedHandler(nullptr);
        connection->SetViabilityChangedHandler(nullptr);
        connection->Cancel();
    }
    if (connection) {
        connection.reset();
        OnSocketClose();
    }
    m_pParameters.reset();
    // Released after the platform objects are detached. A callback still running on another thread
    // then finds no source, and its trigger is dropped.
    for (int source = 0; source < eSOURCE_COUNT; ++source) {
        ReleaseRunLoopSource(static_cast<eRunLoopSource>(source));
    }
    m_unInterestedEvents = 0;
    RemoveFromEventLoop();
    StopConnectTimer();
}

}  // namespace vantorkit
