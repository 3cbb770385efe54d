/*
 * Carries notification messages over a ConnectionService, which reports back through the observer
 * callbacks. Outgoing items pass through Send, which arms a timer per request id; incoming ones
 * pass through OnChannelDataReceived, which settles the discovery, the matching request and the
 * fallback's state before the listeners see them. On a WebSocket the connect callback makes the
 * channel CONNECTED, while on the fallback the first discovery does. m_eState, m_eDiscovery and
 * the timers are shared by these paths, and listeners may call back into the channel while being
 * notified. The channel must be owned by a shared_ptr, because the callbacks call
 * shared_from_this.
 */
#include "provider/http/connection/HTTPNotificationChannel.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/CredentialProvider.h"
#include "base/http/HttpCookieStore.h"

namespace vantorkit {

// ---- Listener dispatch ----

void IHTTPNotificationChannelListener::OnNotificationChannelDataReceived(const HTTPNotificationItem& pData)
{
    if (!pData) {
        return;
    }
    // The kind selects the operation and the cast then checks the class, so an item whose class
    // does not match its reported kind is dropped silently instead of being misread.
    switch (pData->GetDataType()) {
    case IHTTPChannelData::eDATA_NOTIFICATION_ERROR:
        if (auto p = std::dynamic_pointer_cast<CHTTPNotificationError>(pData)) {
            OnNotificationChannelErrorReceived(p);
        }
        break;
    case IHTTPChannelData::eDATA_NOTIFICATION_DISCOVERY:
        if (auto p = std::dynamic_pointer_cast<CHTTPNotificationDiscovery>(pData)) {
            OnNotificationChannelDiscoveryReceived(p);
        }
        break;
    case IHTTPChannelData::eDATA_NOTIFICATION_SUBSCRIBED:
        if (auto p = std::dynamic_pointer_cast<CHTTPNotificationSubscribed>(pData)) {
            OnNotificationChannelSubscribedReceived(p);
        }
        break;
    case IHTTPChannelData::eDATA_NOTIFICATION_NOTIFICATION:
        if (auto p = std::dynamic_pointer_cast<CHTTPNotificationNotification>(pData)) {
            OnNotificationChannelNotificationReceived(p);
        }
        break;
    case IHTTPChannelData::eDATA_NOTIFICATION_NOTIFIED:
        if (auto p = std::dynamic_pointer_cast<CHTTPNotificationNotified>(pData)) {
            OnNotificationChannelNotifiedReceived(p);
        }
        break;
    // Fallback pings end up here: they have already restarted the ping timer in
    // OnChannelDataReceived and mean nothing to a listener.
    default:
        break;
    }
}

// ---- Channel ----

CHTTPNotificationChannel::CHTTPNotificationChannel(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                   const std::shared_ptr<ICredentialProviderInternal>& credentialProvider,
                                                   const std::string& httpSessionName,
                                                   const std::string& websocketSessionName,
                                                   const std::shared_ptr<IHTTPCookieStore>& cookieStore,
                                                   std::uint32_t unRequestTimeoutMs)
    : m_pCoreFacilities(coreFacilities),
      m_pService(std::make_shared<ConnectionService>(coreFacilities, credentialProvider, httpSessionName,
                                                     websocketSessionName, nullptr, false)),
      m_unRequestTimeoutMs(unRequestTimeoutMs != 0 ? unRequestTimeoutMs : kDefaultRequestTimeoutMs)
{
    // The service is handed a plain this, so the destructor has to take both registrations back.
    m_pService->AddDataObserver(this);
    m_pService->AddStateObserver(this);
    m_pService->SetCookieStore(cookieStore);
}

// Timers go first so that none is left running for a channel that is being torn down. No listener
// is notified from here.
CHTTPNotificationChannel::~CHTTPNotificationChannel()
{
    StopDiscoveryTimeoutTimer();
    StopSsePingTimer();
    ClearPendingRequests();
    m_pService->RemoveDataObserver(this);
    m_pService->RemoveStateObserver(this);
}

const char* CHTTPNotificationChannel::StateName(etState eState)
{
    switch (eState) {
    case eDISCONNECTED: return "DISCONNECTED";
    case eCONNECTING: return "CONNECTING";
    case eCONNECTED: return "CONNECTED";
    case eFALLBACK_RECONNECTING: return "FALLBACK_RECONNECTING";
    }
    return "";
}

void CHTTPNotificationChannel::Log(std::int32_t level, const char* sOperation, const std::string& sText) const
{
    VT_LOG(level) << "CHTTPNotificationChannel[" << StateName(m_eState) << "]::" << sOperation << "()" << sText;
}

// Asked of the service each time instead of being stored, so the answer follows the connection
// type the service has at that moment.
bool CHTTPNotificationChannel::IsFallback() const
{
    return m_pService->GetConnectionType() == eCONNECTION_HTTP;
}

template <typename Notify>
void CHTTPNotificationChannel::NotifyListeners(Notify&& notify)
{
    NotifyRegisteredObservers(std::forward<Notify>(notify));
}

void CHTTPNotificationChannel::NotifyData(const HTTPNotificationItem& pData)
{
    NotifyListeners([&pData](IHTTPNotificationChannelListener& listener) {
        listener.OnNotificationChannelDataReceived(pData);
    });
}

// The scheme is checked before anything is registered, so a refused endpoint leaves the service's
// earlier registrations as they were.
bool CHTTPNotificationChannel::SetWebsocketEndpoint(const CEndpointInfo& endpoint)
{
    if (!IsWebsocketEndpoint(endpoint)) {
        Log(eLOG_ERROR, "SetWebsocketEndpoint", ": Not a WebSocket endpoint: " + endpoint.GetURL());
        return false;
    }
    m_pService->RegisterWebsocketEndpoint(endpoint);
    m_pService->RegisterWebsocketSendingDataConverter(std::make_shared<CHTTPToNotificationChannelDataConverter>());
    m_pService->RegisterWebsocketTextConverter(std::make_shared<CHTTPFromTextConverter>());
    m_pService->RegisterWebsocketBinaryConverter(std::make_shared<CHTTPFromBinaryConverter>());
    return true;
}

bool CHTTPNotificationChannel::SetHttpEndpoint(const CEndpointInfo& endpoint)
{
    if (!IsHttpEndpoint(endpoint)) {
        Log(eLOG_ERROR, "SetHttpEndpoint", ": Not an HTTP endpoint: " + endpoint.GetURL());
        return false;
    }
    m_pService->RegisterHttpEndpoint(endpoint);
    m_pService->RegisterHttpRequestConverter(std::make_shared<CHTTPToFallbackHttpRequestConverter>());
    m_pService->RegisterHttpResponseTypeDetector(std::make_shared<CHTTPFallbackResponseTypeDetector>());
    m_pService->RegisterHttpTextResponseConvert(std::make_shared<CHTTPFromFallbackHttpTextConverter>());
    m_pService->RegisterHttpBinaryResponseConvert(std::make_shared<CHTTPFromFallbackHttpBinaryConverter>());
    m_pService->RegisterHttpServerSentEventConverter(std::make_shared<CHTTPFromFallbackSSEConverter>());
    // The poll factory keeps its own copy of this URL. When a discovery later registers a command
    // URL as the HTTP endpoint, commands go there while polls still go to the URL given here.
    m_pService->RegisterPollRequestFactory(std::make_shared<CHTTPFallbackPollRequestFactory>(endpoint.GetURL()));
    return true;
}

void CHTTPNotificationChannel::Open()
{
    // Set before the service opens: OnChannelConnected completes an opening only from CONNECTING,
    // and OnChannelDataReceived drops whatever arrives while DISCONNECTED.
    m_eState = eCONNECTING;
    m_eDiscovery = eDISCOVERY_AWAITED;
    Log(eLOG_DEBUG, "Open", "");
    m_pService->Open(true, false);
}

void CHTTPNotificationChannel::Close()
{
    Log(eLOG_DEBUG, "Close", "");
    StopDiscoveryTimeoutTimer();
    StopSsePingTimer();
    ClearPendingRequests();
    // The state changes before the service is closed, so data delivered during the closing is
    // dropped, and a second Close does not reach the service again. Listeners hear of the closing
    // through OnChannelClosed, not from here.
    if (m_eState != eDISCONNECTED) {
        m_eState = eDISCONNECTED;
        m_pService->Close();
    }
}

// The message must not be null. Sending is allowed in CONNECTED and FALLBACK_RECONNECTING, but not
// on a fallback that is still waiting for its first discovery, as that one is CONNECTING.
bool CHTTPNotificationChannel::Send(const HTTPNotificationItem& pMessage)
{
    if (!IsConnected()) {
        Log(eLOG_ERROR, "Send", ": Failed: Not connected.");
        return false;
    }
    if (pMessage->IsRequest()) {
        const auto pRequest = std::static_pointer_cast<CHTTPNotificationChannelRequest>(pMessage);
        const std::string sId = pRequest->GetRequestId();
        // A request without an id cannot be matched to a response and gets no timer. A repeated id
        // keeps the first request and its timer, yet the message itself is still sent below.
        if (!sId.empty() && m_PendingRequests.count(sId) == 0) {
            const std::uint64_t timeout = m_unRequestTimeoutMs;
            std::shared_ptr<CTimer> pTimer = m_pCoreFacilities->CreateTimer("HTTPNotificationChannelRequestTimeoutTimer");
            // The lambda owns the request, so the request outlives its sender's reference for as
            // long as the timer keeps the callback.
            pTimer->Configure([pRequest] { pRequest->OnRequestTimeout(); }, timeout, false);
            pTimer->Start();
            // Both maps are filled before the service gets the message, so a response that arrives
            // during the hand-over already finds its entries.
            m_PendingRequests.emplace(sId, pRequest);
            m_RequestTimers.emplace(sId, pTimer);
        }
    }
    m_pService->Send(pMessage, ChannelCompletion());
    // By now the message has been handed over in either connected state. In FALLBACK_RECONNECTING
    // the result is false all the same, so false alone does not tell a caller that nothing was
    // sent.
    return m_eState == eCONNECTED;
}

std::shared_ptr<CTimer> CHTTPNotificationChannel::MakeTimer(const char* sName, std::uint64_t ullTimeoutMs,
                                                            void (CHTTPNotificationChannel::*callback)())
{
    std::shared_ptr<CTimer> pTimer = m_pCoreFacilities->CreateTimer(sName);
    // The channel owns the timer, so a strong reference in the callback would form a cycle and
    // keep the channel alive. Locking the weak one also holds the channel for the length of the
    // callback, and a callback that comes after its destruction does nothing.
    const std::weak_ptr<CHTTPNotificationChannel> weakSelf = weak_from_this();
    pTimer->Configure(
        [weakSelf, callback] {
            if (const auto pSelf = weakSelf.lock()) {
                ((*pSelf).*callback)();
            }
        },
        ullTimeoutMs, false);
    pTimer->Start();
    return pTimer;
}

void CHTTPNotificationChannel::StartDiscoveryTimeoutTimer()
{
    Log(eLOG_DEBUG, "StartDiscoveryTimeoutTimer", ": " + std::to_string(m_unRequestTimeoutMs));
    // Drops the timer of an earlier connect, so that at most one discovery timer is held and the
    // wait starts afresh.
    StopDiscoveryTimeoutTimer();
    m_pDiscoveryTimer = MakeTimer("HTTPWebsocketDiscoveryTimeout timer", m_unRequestTimeoutMs,
                                  &CHTTPNotificationChannel::OnDiscoveryTimeout);
}

void CHTTPNotificationChannel::StopDiscoveryTimeoutTimer()
{
    if (m_pDiscoveryTimer) {
        if (m_pDiscoveryTimer->IsRunning()) {
            m_pDiscoveryTimer->Stop();
        }
        m_pDiscoveryTimer.reset();
    }
}

// Called for each sign of life on the fallback. A timer that exists is restarted with the time-out
// it was created with; a changed m_unPingTimeoutSeconds counts from the next creation, which
// follows a StopSsePingTimer.
void CHTTPNotificationChannel::StartSsePingTimer()
{
    if (m_pPingTimer) {
        m_pPingTimer->Restart();
        return;
    }
    // Widened before the multiplication, as a 32-bit product would wrap above 4294967 seconds. The
    // default of 90 gives 90000 ms.
    m_pPingTimer = MakeTimer("HTTPSSEPingTimeout timer", std::uint64_t{m_unPingTimeoutSeconds} * 1000,
                             &CHTTPNotificationChannel::OnSsePingTimeout);
}

void CHTTPNotificationChannel::StopSsePingTimer()
{
    if (m_pPingTimer) {
        if (m_pPingTimer->IsRunning()) {
            m_pPingTimer->Stop();
        }
        m_pPingTimer.reset();
    }
}

// Forgets the outstanding requests without calling their OnRequestTimeout. Used when the
// connection ends, after which no response is expected for them.
void CHTTPNotificationChannel::ClearPendingRequests()
{
    for (auto& [sId, pTimer] : m_RequestTimers) {
        if (pTimer && pTimer->IsRunning()) {
            pTimer->Stop();
        }
        m_PendingRequests.erase(sId);
    }
    m_RequestTimers.clear();
    m_PendingRequests.clear();
}

// Restarts the wait for a discovery on each connect the service reports, but completes an opening
// and tells listeners only from CONNECTING.
void CHTTPNotificationChannel::OnChannelConnected()
{
    m_eDiscovery = eDISCOVERY_AWAITED;
    StartDiscoveryTimeoutTimer();
    if (m_eState != eCONNECTING) {
        return;
    }
    // The fallback stays CONNECTING until its first discovery brings the command URL. Its
    // listeners are still told that it connected, although Send refuses messages until then.
    if (!IsFallback()) {
        m_eState = eCONNECTED;
    }
    NotifyListeners([](IHTTPNotificationChannelListener& listener) { listener.OnNotificationChannelConnected(); });
}

void CHTTPNotificationChannel::TakeFallbackDiscovery(const CHTTPNotificationDiscovery& discovery)
{
    const std::string sURL = discovery.GetCommandURL();
    const CEndpointInfo endpoint(sURL);
    // With an empty or refused URL the endpoint registered earlier stays in use, and the ping
    // delay below is still taken over.
    if (sURL.empty()) {
        Log(eLOG_ERROR, "OnChannelDataReceived", ": Received fallback channel discovery without command URL.");
    } else if (endpoint.GetScheme() != CEndpointInfo::eHTTPS) {
        // The fallback runs over https only: commands carry the session's cookies and SDP.
        Log(eLOG_ERROR, "OnChannelDataReceived", ": Ignoring fallback channel command URL that is not https: " + sURL);
    } else {
        Log(eLOG_DEBUG, "OnChannelDataReceived", ": Registering websocket fallback channel command URL: " + sURL);
        m_pService->RegisterHttpEndpoint(endpoint);
    }
    const COptional<std::uint32_t> pingDelay = discovery.GetPingDelay();
    if (pingDelay && *pingDelay != 0) {
        // Allows one and a half ping intervals before the fallback counts as dead: a delay of 60 s
        // gives 90, and 25 gives 37, as the division rounds down. Multiplying in 64 bits keeps the
        // product from wrapping. A missing or zero delay keeps the current value.
        m_unPingTimeoutSeconds = static_cast<std::uint32_t>(std::uint64_t{*pingDelay} * 3 / 2);
    }
}

// With a limit of 3, the first two errors return false and the third closes the service. A good
// item in between sets the count back to 0, so only an unbroken row closes. The state is left for
// OnChannelClosed to change.
bool CHTTPNotificationChannel::CountFallbackError()
{
    ++m_usFallbackErrors;
    if (m_usFallbackErrors < kMaxFallbackErrorsInARow) {
        return false;
    }
    Log(eLOG_ERROR, "OnChannelDataReceived",
        ": Reached max number of fallback channel errors in a row. Closing fallback channel.");
    StopSsePingTimer();
    m_pService->Close();
    return true;
}

// The order matters: the discovery gate comes first, then the request's timer, then the fallback's
// bookkeeping, and the listeners last, so that they find the channel's state up to date.
void CHTTPNotificationChannel::OnChannelDataReceived(const HTTPNotificationItem& pData)
{
    if (m_eState == eDISCONNECTED || !pData) {
        return;
    }
    const auto keepAlive = shared_from_this();  // a listener may let the channel go
    const auto eType = pData->GetDataType();
    if (eType == IHTTPChannelData::eDATA_NOTIFICATION_DISCOVERY) {
        // One discovery per opening (per poll on the fallback): each one is answered by
        // a subscription, so a service that repeats it gets nothing more.
        if (m_eDiscovery != eDISCOVERY_AWAITED) {
            // The step to REPEATED makes the warning appear once per opening; further repeats are
            // dropped without a log entry.
            if (m_eDiscovery == eDISCOVERY_TAKEN) {
                Log(eLOG_WARNING, "OnChannelDataReceived", ": Ignoring repeated discovery messages on this channel.");
                m_eDiscovery = eDISCOVERY_REPEATED;
            }
            // A dropped repeat still shows that the fallback is alive.
            if (IsFallback()) {
                StartSsePingTimer();
            }
            return;
        }
        m_eDiscovery = eDISCOVERY_TAKEN;
        StopDiscoveryTimeoutTimer();
        // Done before StartSsePingTimer below, so that a timer created there already uses the ping
        // delay of this discovery.
        if (IsFallback()) {
            TakeFallbackDiscovery(static_cast<const CHTTPNotificationDiscovery&>(*pData));
        }
    }
    // The response ends its request's time-out. One with an unknown or empty id touches no timer
    // and is still passed on to the listeners.
    if (pData->IsResponse()) {
        const std::string sId = static_cast<const CHTTPNotificationChannelResponse&>(*pData).GetRequestId();
        if (!sId.empty()) {
            const auto timer = m_RequestTimers.find(sId);
            if (timer != m_RequestTimers.end()) {
                if (timer->second && timer->second->IsRunning()) {
                    timer->second->Stop();
                }
                m_RequestTimers.erase(timer);
            }
            m_PendingRequests.erase(sId);
        }
    }
    if (IsFallback()) {
        StartSsePingTimer();
        if (eType == IHTTPChannelData::eDATA_NOTIFICATION_ERROR) {
            // Listeners hear of the error before it is counted, since the count may close the
            // service. On a WebSocket, errors skip this block and are not counted.
            NotifyData(pData);
            CountFallbackError();
            return;
        }
        if (eType == IHTTPChannelData::eDATA_SSE_RESPONSE) {
            // No pings come between two polls, so the timer started a few lines above must not run
            // on and close the channel.
            StopSsePingTimer();
            m_eDiscovery = eDISCOVERY_AWAITED;  // the next poll starts with its own
            const auto usStatus = static_cast<const CHTTPSSEResponse&>(*pData).GetStatusCode();
            // Anything from 300 up counts as an error, redirects included: 200 clears the count,
            // 302 adds to it.
            if (usStatus < 300) {
                m_usFallbackErrors = 0;
            } else {
                NotifyListeners([](IHTTPNotificationChannelListener& listener) {
                    listener.OnNotificationChannelDataReceived(std::make_shared<CHTTPNotificationError>(
                        CHTTPError::SERVER_ERROR, "HTTP error response from fallback SSE resource"));
                });
                if (CountFallbackError()) {
                    return;
                }
            }
            // IsConnected stays true between polls, so commands can still be sent. A channel still
            // CONNECTING keeps that state, so that the next discovery completes the opening and is
            // not taken for a reconnect.
            if (m_eState == eCONNECTED) {
                m_eState = eFALLBACK_RECONNECTING;
            }
            return;
        }
        m_usFallbackErrors = 0;
        if (eType == IHTTPChannelData::eDATA_NOTIFICATION_DISCOVERY) {
            // A discovery on a fallback that was already connected: listeners get the message
            // first and the reconnect notice after it.
            if (IsConnected()) {
                m_eState = eCONNECTED;
                NotifyData(pData);
                NotifyListeners(
                    [](IHTTPNotificationChannelListener& listener) { listener.OnNotificationChannelReconnected(); });
                return;
            }
            // The first discovery completes the fallback's opening. The state changes before
            // NotifyData, so a listener can answer with Send straight from its handler.
            if (m_eState == eCONNECTING) {
                m_eState = eCONNECTED;
            }
        }
    }
    NotifyData(pData);
}

// An error during CONNECTING ends the opening, and listeners get the error followed by the closed
// notice. In other states the channel keeps its state and its pending requests.
void CHTTPNotificationChannel::OnChannelError(const CChannelError& error)
{
    const auto keepAlive = shared_from_this();
    Log(eLOG_ERROR, "OnChannelError", "");
    StopDiscoveryTimeoutTimer();
    StopSsePingTimer();
    NotifyListeners([&error](IHTTPNotificationChannelListener& listener) { listener.OnNotificationChannelError(error); });
    // Read after the listeners ran: if one of them called Close, the state is DISCONNECTED and no
    // closed notice is sent from here.
    if (m_eState == eCONNECTING) {
        m_eState = eDISCONNECTED;
        ClearPendingRequests();
        NotifyListeners([](IHTTPNotificationChannelListener& listener) { listener.OnNotificationChannelClosed(); });
    }
}

void CHTTPNotificationChannel::OnChannelClosed()
{
    const auto keepAlive = shared_from_this();
    StopDiscoveryTimeoutTimer();
    StopSsePingTimer();
    // State and requests are reset before the notice, so a listener may call Open from its handler
    // without having the new state overwritten.
    m_eState = eDISCONNECTED;
    ClearPendingRequests();
    NotifyListeners([](IHTTPNotificationChannelListener& listener) { listener.OnNotificationChannelClosed(); });
}

void CHTTPNotificationChannel::OnDiscoveryTimeout()
{
    const auto keepAlive = shared_from_this();
    Log(eLOG_ERROR, "OnDiscoveryTimeout", "");
    // Noted first, because OnChannelError and its listeners can change m_eState. An opening in
    // CONNECTING is ended by that call; a channel that was CONNECTED is closed below.
    const etState eNoted = m_eState;
    OnChannelError(CChannelError("Websocket discovery timed out", CChannelError::eCONNECTION_TIMEOUT));
    if (eNoted == eCONNECTED) {
        Log(eLOG_ERROR, "OnDiscoveryTimeout", ": Closing websocket connection due to timeout.");
        Close();
    }
}

void CHTTPNotificationChannel::OnSsePingTimeout()
{
    // The type is checked again when the timer fires, so a time-out closes only a connected
    // fallback and does nothing during an opening.
    if (IsFallback() && IsConnected()) {
        Log(eLOG_ERROR, "OnSsePingTimeout", ": Closing connection.");
        Close();
    }
}

}  // namespace vantorkit
