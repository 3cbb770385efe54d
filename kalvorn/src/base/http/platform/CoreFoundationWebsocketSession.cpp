/*
 * Drives one websocket over the platform's URL session, from opening to close. Open stores the
 * endpoint and headers, builds the request and, if wanted, looks up the system proxy; StartTask
 * then starts the platform task and its read loop. Received messages go straight to the observers
 * or through a locked queue, and sends can wait in timers when a bandwidth stream asks for a
 * delay. A 401 or 407 goes through OpenWithCredentials, which waits for an answer and calls Open
 * again. The wrapper holds the current session and task, and StartTask and the read loop compare
 * theirs with it to notice a replacement.
 */
#include "base/http/platform/CoreFoundationWebsocketSession.h"

#include <utility>
#include <vector>

#include "base/EventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/HttpMessage.h"
#include "base/http/WWWAuthenticateTool.h"
#include "base/http/platform/HttpPlatformConversion.h"
#include "base/http/platform/SystemProxies.h"
#include "base/http/platform/VTCoreFoundationWebsocketSessionWrapper.h"
#include "base/security/CertificateManager.h"
#include "platform/pellumar/BandwidthSendStream.h"

namespace vantorkit {

using platform::urlsession::CUrlError;
using platform::urlsession::CUrlRequest;
using platform::websocket::CWebSocketMessage;

namespace {

// Serves two ends: OpenWithCredentials puts the answer to a server's 401 under this name, and Open
// looks for the same name to note that an authorization was sent.
constexpr char kXAuthorization[] = "X-Authorization";
constexpr char kSendTimerName[] = "Websocket Send Timer";
// The websocket protocol's close code for an ordinary end of the connection.
constexpr std::int32_t kNormalClosure = 1000;

}  // namespace

bool IsPlatformWebsocketSupported() { return true; }

// The proxy setting is read once here and kept by the wrapper. No connection is made before Open.
CCoreFoundationWebsocketSession::CCoreFoundationWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CWebsocketSession(coreFacilities),
      m_pWrapper(VTCoreFoundationWebsocketSessionWrapper::initWithProxySettings(IsProxyEnabled()))
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
}

CCoreFoundationWebsocketSession::~CCoreFoundationWebsocketSession()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    // The last reference may go on a platform thread, where no timer may be touched.
    if (std::shared_ptr<CTimer> timer = m_pWrapper->takePingTimer()) {
        ReleaseTimerOnCoreThread(GetCoreFacilities(), std::move(timer));
    }
    // The session is taken out of the wrapper before it is cancelled, so that callbacks caused by
    // the cancelling no longer find it there as the current one.
    const auto session = m_pWrapper->session();
    m_pWrapper->setSession(nullptr);
    if (session) {
        session->InvalidateAndCancel();
    }
}

std::shared_ptr<CCoreFoundationWebsocketSession> CCoreFoundationWebsocketSession::Self()
{
    return std::static_pointer_cast<CCoreFoundationWebsocketSession>(SharedSession());
}

// Returns a copy made under the lock, since Open and Close replace the endpoint while other
// threads may read it.
CEndpointInfo CCoreFoundationWebsocketSession::GetEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_endpoint;
}

// Counts one attempt if the limit is not reached yet, without a lock. A failed exchange reloads
// the count and tests it again, so the count cannot pass the limit: with one attempt left and two
// threads here, one gets true, and the other sees the raised count, leaves the loop and gets
// false. Close sets the count back to 0.
bool CCoreFoundationWebsocketSession::TakeAuthenticationAttempt()
{
    std::int32_t attempts = m_nAuthenticationAttempts.load();
    while (attempts < kMaxAuthenticationAttempts) {
        if (m_nAuthenticationAttempts.compare_exchange_weak(attempts, attempts + 1)) {
            return true;
        }
    }
    return false;
}

// ---- Opening and closing ----

void CCoreFoundationWebsocketSession::Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers)
{
    {
        const std::shared_ptr<ICertificateManager> manager = GetCertificateManager();
        VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX
                    << (!manager ? "No certificate manager!"
                                 : (manager->IsPrivateTrustStoreEnabled() ? "Private trust store enabled."
                                                                          : "Private trust store disabled."));
    }
    // A bad endpoint is turned away before anything is stored, so the endpoint, headers and
    // session of an earlier opening stay as they were.
    if (endpoint.GetPort() == 0 || endpoint.GetHost().empty()) {
        const std::string text = "Invalid endpoint: " + endpoint.GetURL();
        VT_LOG_ERROR << VT_WEBSOCKET_SESSION_PREFIX << text;
        PostError(CChannelError(text, CChannelError::eINVALID_URL));
        return;
    }
    {
        // Kept for later openings: Resume reads the endpoint, and OpenWithCredentials reads both
        // and adds its header to the stored ones.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_endpoint = endpoint;
        m_headers = headers;
    }
    m_pWrapper->setCppChallenge(CChallenge());
    m_pWrapper->setCppThis(Self());
    // Has to run before the session is read below, as the task is made from the session the
    // wrapper holds after this call.
    m_pWrapper->initSession();

    CUrlRequest request(endpoint.GetURL());
    for (const auto& [name, value] : headers) {
        if (name == kXAuthorization) {
            VT_LOG_DEBUG << VT_WEBSOCKET_SESSION_PREFIX << "X-AUTHORIZATION key is available in the header map:";
            m_bAuthorizationHeaderSent = true;
        }
        request.Headers().Add(name, value);
    }
    // No extension is offered.
    request.Headers().Add("sec-websocket-extensions", "");
    request = AddCookieHeaderToRequest(request, GetCookieStore());

    // This opening holds on to its own session, so that StartTask can tell after a slow proxy
    // lookup whether it is still the current one.
    const auto session = m_pWrapper->session();
    if (!m_pWrapper->useSystemProxySettings()) {
        StartTask(session, request);
        return;
    }
    // A proxy auto-configuration script answers later, on its own thread.
    GetSystemProxiesForURL(SystemProxyLookupURL(endpoint.GetURL()),
                           [weakSelf = std::weak_ptr<CCoreFoundationWebsocketSession>(Self()), session,
                            request](const std::vector<CProxyInfo>& proxies) mutable {
                               // The lookup holds only a weak reference, so a script that is slow
                               // to answer does not keep this object alive; if it has gone, the
                               // opening is dropped.
                               const auto self = weakSelf.lock();
                               if (!self) {
                                   return;
                               }
                               // Only the first entry counts. An empty list or a leading direct
                               // entry leaves the request without a proxy, even if a proxy follows
                               // further down.
                               if (!proxies.empty() && proxies.front().GetType() != CProxyInfo::eDIRECT) {
                                   VT_LOG_INFO << CWebsocketSessionLogPrefix{__PRETTY_FUNCTION__, __LINE__, self.get()}
                                               << "Using proxy server: " << proxies.front();
                                   request.SetProxy(ProxyEndpointOf(proxies.front()));
                               }
                               self->StartTask(session, request);
                           });
}

void CCoreFoundationWebsocketSession::StartTask(const std::shared_ptr<platform::websocket::CWebSocketSession>& session,
                                                const CUrlRequest& request)
{
    // A close, a suspension or a later opening may have replaced the session meanwhile.
    if (!session || m_pWrapper->session() != session) {
        return;
    }
    // The task goes into the wrapper before it is resumed, because ReceiveNextMessage and the
    // callbacks look for it there. A URL session task starts out suspended and does nothing until
    // Resume.
    const platform::websocket::WebSocketTaskPtr task = session->WebSocketTaskWithRequest(request);
    m_pWrapper->setTask(task);
    task->SetTaskDescription("WebsocketTask");
    task->Resume();
    ReceiveNextMessage();
}

// Ends the connection for good, unlike Suspend: the endpoint is forgotten, so a later Resume has
// nothing to open. With a live task, the platform's callback reports the close; without a session
// or a task no such callback will come, so the close is posted here.
void CCoreFoundationWebsocketSession::Close()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    // Set before the event below is signalled, so that a credential wait woken by it finds the
    // session closed and does not open again.
    m_bClosed = true;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_endpoint = CEndpointInfo();
    }
    m_nAuthenticationAttempts = 0;
    // A credential wait of a 401 ends now.
    m_credentialsReceivedEvent.Set();
    const auto session = m_pWrapper->session();
    if (!session) {
        PostClosed();
        return;
    }
    m_pWrapper->setSession(nullptr);
    session->FinishTasksAndInvalidate();
    const auto task = m_pWrapper->task();
    if (!task) {
        PostClosed();
        return;
    }
    // Delayed sends are brought forward while the task has not been cancelled yet, instead of
    // being left to fire at some later time.
    FlushSendTimers();
    task->CancelWithCloseCode(kNormalClosure, "");
}

// Ends the task as Close does, but keeps the endpoint and does not mark the session closed, which
// is what lets Resume open it again. Without a session it does nothing, so a second call is
// harmless.
void CCoreFoundationWebsocketSession::Suspend()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    const auto session = m_pWrapper->session();
    if (!session) {
        return;
    }
    m_pWrapper->setSession(nullptr);
    session->FinishTasksAndInvalidate();
    if (const auto task = m_pWrapper->task()) {
        FlushSendTimers();
        task->CancelWithCloseCode(kNormalClosure, "");
    }
}

void CCoreFoundationWebsocketSession::Resume()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    const CEndpointInfo endpoint = GetEndpoint();
    // Opens only when no session exists and an endpoint is stored; a Resume without a Suspend, or
    // after Close, has no effect. The opening starts from an empty header map.
    if (!m_pWrapper->session() && endpoint.GetPort() != 0 && !endpoint.GetHost().empty()) {
        Open(endpoint, HTTPHeaderMap());
    }
}

// ---- A 401 or a proxy's 407: ask for credentials, open again ----

void CCoreFoundationWebsocketSession::OpenSessionWithAuthorizationHeader(const std::string& headerValue)
{
    // The empty proxy host is what marks the challenge as the server's; a host that is not empty
    // selects the proxy's path throughout OpenWithCredentials.
    OpenWithCredentials(headerValue, "");
}

void CCoreFoundationWebsocketSession::OpenSessionWithProxyAuthorizationHeader(const std::string& headerValue,
                                                                             const std::string& proxyHost)
{
    OpenWithCredentials(headerValue, proxyHost);
}

void CCoreFoundationWebsocketSession::ProxyCredentialsAccepted()
{
    CChallenge accepted;
    {
        // Taking the challenge and leaving an empty one is a single step under the lock, so each
        // challenge is reported as accepted once; a second call finds no id. The report itself is
        // made after the lock is released.
        std::lock_guard<std::mutex> lock(m_Mutex);
        accepted = std::exchange(m_ProxyChallenge, CChallenge());
    }
    if (accepted.HasId()) {
        VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX << "Credentials for proxy authentication were accepted.";
        CredentialsWereAccepted(accepted);
    }
}

// Blocks the calling thread until the credential callback has run, Close has signalled, or the
// timeout has passed. It must not be called on the core thread: the callback runs there and would
// be held up by the very wait that needs it.
void CCoreFoundationWebsocketSession::OpenWithCredentials(const std::string& headerValue, const std::string& proxyHost)
{
    VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX;
    const bool proxy = !proxyHost.empty();
    const char* const purpose = proxy ? "proxy authentication" : "authentication";
    const CEndpointInfo endpoint = GetEndpoint();
    const bool secure =
        endpoint.GetScheme() == CEndpointInfo::eWSS || endpoint.GetScheme() == CEndpointInfo::eHTTPS;
    const std::shared_ptr<CWWWAuthenticateTool> tool =
        CWWWAuthenticateTool::Create(headerValue, secure, false, proxy ? eAUTH_TARGET_PROXY : eAUTH_TARGET_SERVER);
    // Filled by the credential callback (core thread), read here once it has run or given up.
    struct CWorkingHeaders {
        std::mutex mutex;
        HTTPHeaderMap headers;
        bool credentialsReceived = false;
    };
    // Shared with the callback, which may still write here after the wait has timed out and this
    // method has returned.
    auto working = std::make_shared<CWorkingHeaders>();
    {
        // Starts from the headers of the last opening. After a 407 was answered and the server
        // then replies with a 401, the Proxy-Authorization header is still among them, and
        // X-Authorization joins it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        working->headers = m_headers;
    }

    CChallenge challenge;
    if (proxy) {
        // The proxy's challenge outlives an opening in this member. A second 407 therefore finds
        // the one stored by the first, with its id, and raises its failure count below, say from 0
        // to 1, instead of creating another.
        std::lock_guard<std::mutex> lock(m_Mutex);
        challenge = m_ProxyChallenge;
    } else {
        challenge = m_pWrapper->cppChallenge();
    }
    if (!challenge.HasId()) {
        if (!tool) {
            VT_LOG_WARNING << "[SECURITY] WARN " << VT_WEBSOCKET_SESSION_PREFIX << "Couldn't create the AuthenticateTool";
        } else {
            challenge = CChallenge(tool->GetRealm(), proxy ? proxyHost : endpoint.GetHost(), tool->AcceptsHa1(),
                                   tool->AcceptsNegotiateToken(), tool->AcceptsPortalUserToken(),
                                   tool->AcceptsAuthToken(), tool->AcceptsPassword(), "",
                                   ChallengeRealmsOf(tool->GetRealmsByAuthMethod()));
            VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX << "Create challenge to fetch credentials for "
                        << purpose << ".";
        }
    } else {
        challenge.IncrementFailureCount();
        VT_LOG_WARNING << "[SECURITY] WARN " << VT_WEBSOCKET_SESSION_PREFIX << "Credentials for " << purpose
                       << " were not accepted, failure count = " << challenge.GetFailureCount();
    }
    // If an X-Authorization header was sent and the server still asks, that counts as one failure
    // even when the challenge is new, so the provider sees 1 and not 0. A proxy's challenge is
    // left out, since the flag tells only of the server's header.
    if (challenge.GetFailureCount() == 0 && m_bAuthorizationHeaderSent && !proxy) {
        challenge.IncrementFailureCount();
    }
    challenge.SetRequestURL(endpoint.GetURL());
    if (proxy) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ProxyChallenge = challenge;
    } else {
        m_pWrapper->setCppChallenge(challenge);
    }

    // Cleared before the credentials are asked for, not after: the answer may come before the wait
    // below begins, and its signal must not be wiped.
    m_credentialsReceivedEvent.Reset();
    const std::weak_ptr<CCoreFoundationWebsocketSession> weakSelf = Self();
    const char* const headerName = proxy ? kHTTPHeaderProxyAuthorization : kXAuthorization;
    const bool asked = RequestCredentials(
        proxy ? GetCoreFacilities()->CreateProxyCredentialProvider() : GetCredentialProvider(), challenge,
        [weakSelf, tool, working, endpoint, headerName, proxy](const std::shared_ptr<ICredential>& credential) {
            // A provider that keeps the callback for long does not keep the session alive.
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            const char* const kind = proxy ? "Proxy authentication" : "Authentication";
            if (!credential) {
                VT_LOG_WARNING << "[SECURITY] WARN " << "CCoreFoundationWebsocketSession::CredentialCallback " << kind
                               << " challenge completed with empty credentials.";
            } else {
                VT_LOG_INFO << "[SECURITY] INFO " << "CCoreFoundationWebsocketSession::CredentialCallback " << kind
                            << " challenge completed.";
                // After a close, or without a tool to build the header, the answer is not used:
                // credentialsReceived stays false although the event is still set.
                if (!self->IsClosed() && tool) {
                    tool->SetCredentials(credential);
                    // A websocket handshake is an HTTP GET without a body, hence the fixed method
                    // and the hash of no body. The credentials must be set on the tool first, as
                    // the header is made from them.
                    const CSecureString value =
                        tool->NextAuthorizationHeader("GET", endpoint.GetPath(), tool->EntityBodyHash(nullptr));
                    std::lock_guard<std::mutex> lock(working->mutex);
                    // Replaces the value of a previous round, so a rejected header is not sent
                    // again beside the new one.
                    working->headers[headerName] = std::string(value.View());
                    working->credentialsReceived = true;
                }
            }
            // Signalled for an empty or unused answer too, so that the waiting thread does not sit
            // out the whole timeout.
            self->m_credentialsReceivedEvent.Set();
        });
    // Nobody could be asked, so there is no wait and no new opening. The error is posted unless
    // the session was closed, in which case nothing is reported.
    if (!asked) {
        if (!IsClosed()) {
            const CChannelError error(proxy ? "Proxy credential provider not set for this session"
                                            : "Credential provider not set for this session",
                                      proxy ? CChannelError::ePROXY_AUTHENTICATION_ERROR
                                            : CChannelError::eINVALID_CREDENTIALS);
            VT_LOG_WARNING << "[SECURITY] WARN " << VT_WEBSOCKET_SESSION_PREFIX << error;
            m_pWrapper->setErrorReported(true);
            PostError(error);
        }
        return;
    }
    const auto timeoutMs = static_cast<std::uint32_t>(m_Settings.credentialWaitTimeout.count());
    // A signal means an answer, an empty answer or a close; the tests below tell them apart. Only
    // a timeout leaves this false.
    const bool answered = m_credentialsReceivedEvent.Wait(timeoutMs) == CConditionEvent::eSIGNALLED;
    m_credentialsReceivedEvent.Reset();
    HTTPHeaderMap headers;
    bool received = false;
    {
        // Copied under the lock because after a timeout a late callback may be writing at this
        // moment.
        std::lock_guard<std::mutex> lock(working->mutex);
        headers = working->headers;
        received = working->credentialsReceived;
    }
    // Said as it happened (an empty answer was logged by the callback).
    if (received) {
        VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX << "Credentials successfully received.";
    } else if (!answered) {
        VT_LOG_WARNING << "[SECURITY] WARN " << VT_WEBSOCKET_SESSION_PREFIX
                       << "No credentials came in time; opening without them.";
    }
    // A close during the wait stops the new opening, but missing credentials do not: the headers
    // are then the same as last time.
    if (!IsClosed()) {
        if (!proxy) {
            m_pWrapper->setCppChallenge(challenge);
        }
        Open(endpoint, headers);
    }
}

// ---- Receiving ----

void CCoreFoundationWebsocketSession::ReceiveNextMessage()
{
    // Does nothing when the wrapper has no task to read from, for example when a paused read is
    // taken up after the session has gone.
    if (const auto task = m_pWrapper->taskOfSession()) {
        ReceiveFrom(task);
    }
}

void CCoreFoundationWebsocketSession::ReceiveFrom(const platform::websocket::WebSocketTaskPtr& task)
{
    // One handler for the messages that follow, while it answers true.
    task->ReceiveMessages([weakSelf = std::weak_ptr<CCoreFoundationWebsocketSession>(Self()), task](
                              CWebSocketMessage* message, const CUrlError* error) {
        const auto self = weakSelf.lock();
        // An error ends the loop: the close or completion callback reports it.
        if (!self || error != nullptr || message == nullptr) {
            return false;
        }
        // The message is passed on before the task is checked, so one that arrived on a task just
        // replaced is still delivered; only further reading stops.
        const bool readOn = self->PostReceived(std::move(*message), task);
        bool hasSession = false;
        if (!self->m_pWrapper->isCurrentTask(task, hasSession)) {
            return false;
        }
        self->m_pWrapper->messageReceived();
        // False ends this read loop. When the queue is full, DeliverReceived starts a new one
        // after emptying it.
        return readOn && hasSession;
    });
}

bool CCoreFoundationWebsocketSession::PostReceived(CWebSocketMessage&& message,
                                                   const platform::websocket::WebSocketTaskPtr& task)
{
    bool readOn = true;
    // On the core thread with no call waiting there (of this session or another: a call
    // posted before the message arrived runs before the observers hear it), the observers
    // hear the message now; they hear it in order all the same.
    // (The flag is read without the lock: what another thread queues meanwhile is delivered after this.)
    if (!m_bDelivering && !m_bReceivedDeliveryPosted.load() && PostsWaiting()->load(std::memory_order_acquire) == 0 &&
        GetCoreFacilities()->IsEventLoopThread()) {
        const std::shared_ptr<CEventLoop> loop = GetCoreFacilities()->GetEventLoop();
        if (loop && !loop->HasWaitingMethods()) {
            // While this is set, a message that arrives inside an observer's call takes the queue,
            // so that direct deliveries do not nest in each other.
            m_bDelivering = true;
            Notify(message);
            m_bDelivering = false;
            return true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_ReceivedMutex);
        // Both parts are added because a message carries its content in one or the other,
        // depending on its type.
        m_nReceivedBytes += message.bytes.size() + message.data.size();
        m_Received.push_back(std::move(message));
        // The message that reaches a limit is kept and only the reading after it stops. If the
        // limit were 4 messages, the fourth would still be queued and would pause the task; a
        // single message above the byte limit is likewise accepted.
        if (m_Received.size() >= kMaxWaitingMessages || m_nReceivedBytes >= kMaxWaitingBytes) {
            m_pReceivingPaused = task;
            readOn = false;
        }
        // A delivery not yet begun takes this message too. Anything posted after this
        // (a close, an error) runs after the delivery that holds it.
        if (m_bReceivedDeliveryPosted.exchange(true)) {
            return readOn;
        }
    }
    // One posted call serves all messages queued before it runs: of three that arrive in a row,
    // the first posts and the other two return above. The strong reference keeps the session alive
    // until the delivery has run.
    PostToEventLoop([self = Self()] { self->DeliverReceived(); });
    return readOn;
}

// Counts only messages still in the queue, not those DeliverReceived has already taken out to hand
// over.
std::size_t CCoreFoundationWebsocketSession::WaitingReceivedCount()
{
    std::lock_guard<std::mutex> lock(m_ReceivedMutex);
    return m_Received.size();
}

void CCoreFoundationWebsocketSession::DeliverReceived()
{
    std::vector<Message> received;
    platform::websocket::WebSocketTaskPtr paused;
    {
        // Queue, byte count and flag change together under the lock that PostReceived holds when
        // it adds a message. A message is therefore either taken here or finds the flag cleared
        // and posts a delivery of its own; none is left waiting without one. The observers are
        // called after the lock is released.
        std::lock_guard<std::mutex> lock(m_ReceivedMutex);
        received.swap(m_Received);
        m_nReceivedBytes = 0;
        m_bReceivedDeliveryPosted = false;
        paused = std::move(m_pReceivingPaused);
        m_pReceivingPaused.reset();
    }
    // The task reads on while these are handled; a later opening reads on its own.
    if (paused && paused == m_pWrapper->task()) {
        ReceiveNextMessage();
    }
    for (const Message& message : received) {
        Notify(message);
    }
}

void CCoreFoundationWebsocketSession::Notify(const Message& message)
{
    if (message.type == CWebSocketMessage::eType::eTEXT) {
        NotifyTextReceived(message.bytes);
    } else {
        NotifyDataReceived(message.data);
    }
}

// ---- Sending ----

void CCoreFoundationWebsocketSession::Send(const char* text, std::size_t length, MessageSendCompleteFunction completion)
{
    SendBytes(CWebSocketMessage::eType::eTEXT, text, length, std::move(completion));
}

void CCoreFoundationWebsocketSession::Send(const std::uint8_t* data, std::size_t length,
                                           MessageSendCompleteFunction completion)
{
    SendBytes(CWebSocketMessage::eType::eDATA, data, length, std::move(completion));
}

void CCoreFoundationWebsocketSession::SendBytes(CWebSocketMessage::eType type, const void* bytes, std::size_t length,
                                                MessageSendCompleteFunction completion)
{
    // Only a bandwidth stream holds a message back; without one the task takes it now.
    if (!GetBandwidthSendStream()) {
        // Without a connected task the call goes on to SendInternal, which reports the error to
        // the observers and to the completion.
        if (const auto task = m_pWrapper->taskOfSession()) {
            task->SendMessage(type, bytes, length, TaskCompletion(nullptr, length, completion));
            return;
        }
    }
    // A message object is needed on this path, since a delayed send moves it into a timer's
    // callback and this call returns before it is sent.
    SendMessage(CWebSocketMessage::Of(type, bytes, length), length, std::move(completion));
}

void CCoreFoundationWebsocketSession::SendMessage(Message message, std::size_t length,
                                                  MessageSendCompleteFunction completion)
{
    const auto stream = GetBandwidthSendStream();
    if (stream) {
        // The reservation is made here, once per message, and not in SendInternal, which runs
        // again each time a delayed message is retried.
        ++m_unSendSequence;
        stream->ReserveFrameBandwidth(m_unSendSequence, length, media::CBandwidthSendStream::kWebsocketFrameReservation);
    }
    SendInternal(message, length, completion, stream, nullptr);
}

// Sends the message or puts it off. The first try comes from SendMessage with a null timer; a
// retry comes from a timer's callback, which passes its own timer so that it can be found and
// removed from the map.
void CCoreFoundationWebsocketSession::SendInternal(Message& message, std::size_t length,
                                                   const MessageSendCompleteFunction& completion,
                                                   const std::shared_ptr<media::CBandwidthSendStream>& stream,
                                                   CTimer* timer)
{
    std::unique_ptr<CTimer> fired;
    if (timer != nullptr) {
        const auto found = m_sendTimers.find(timer);
        if (found == m_sendTimers.end()) {
            VT_LOG_ERROR << VT_WEBSOCKET_SESSION_PREFIX << "Unknown timer " << static_cast<const void*>(timer);
            return;
        }
        // Destroyed when this call ends: the running callback, which holds the message, belongs to it.
        fired = std::move(found->second);
        m_sendTimers.erase(found);
        fired->Stop();
    }
    const auto task = m_pWrapper->taskOfSession();
    if (!task) {
        const CChannelError error("Websocket session is not connected", CChannelError::eCHANNEL_NOT_CONNECTED);
        PostError(error);
        // Runs at once, so the caller's completion can be called before Send has returned; after a
        // real send it is posted to the core thread instead.
        if (completion) {
            completion(error);
        }
        return;
    }
    std::int64_t delayMs = 0;
    if (stream && !stream->CanSendBytes(length, 0, delayMs)) {
        if (delayMs > kBigSendDelayMs) {
            VT_LOG_WARNING << VT_WEBSOCKET_SESSION_PREFIX << "Big delay " << delayMs << "ms from bandwidth manager.";
        }
        // If no timer can be created, the message is sent now in spite of the requested delay,
        // rather than being lost.
        if (std::unique_ptr<CTimer> delayed = GetCoreFacilities()->CreateTimer(kSendTimerName)) {
            CTimer* key = delayed.get();
            // The message sits behind a shared pointer so that the callback stays copyable and a
            // retry can still move it out. The callback also holds the session, which owns the
            // timer; that circle is broken when SendInternal takes the timer out of the map. The
            // stream is fetched anew when the timer fires. A delay of 0 or less becomes 1 ms,
            // while 250 stays 250.
            delayed->Configure(
                [self = Self(), held = std::make_shared<Message>(std::move(message)), length, completion, key] {
                    self->SendInternal(*held, length, completion, self->GetBandwidthSendStream(), key);
                },
                static_cast<std::uint64_t>(delayMs < 1 ? 1 : delayMs), false);
            delayed->Start();
            m_sendTimers.emplace(key, std::move(delayed));
            return;
        }
    }
    task->SendMessage(std::move(message), TaskCompletion(stream, length, completion));
}

// Builds what the task calls when a send has ended, or null when nobody needs to know. It holds
// the stream, the facilities and the counter but not the session, so it still works after the
// session has gone.
platform::websocket::CWebSocketTask::SendCompletion CCoreFoundationWebsocketSession::TaskCompletion(
    const std::shared_ptr<media::CBandwidthSendStream>& stream, std::size_t length,
    const MessageSendCompleteFunction& completion)
{
    if (!stream && !completion) {
        return nullptr;
    }
    return [stream, length, completion, core = GetCoreFacilities(), waiting = PostsWaiting()](const CUrlError* error) {
        // The bandwidth stream hears the result directly on the calling thread; only the caller's
        // completion is moved to the core thread.
        if (stream) {
            if (error == nullptr) {
                stream->ReportBytesSent(length, 0);
            } else {
                stream->ReportBytesNotSent(length, 0);
            }
        }
        if (completion) {
            // The error is converted before posting, so the posted call carries its own copy and
            // not the platform's pointer. Posting through the counter lets PostReceived see that a
            // call is waiting and keep a later message from overtaking it.
            PostCounted(core, waiting, [completion, cppError = ChannelErrorFromNSError(error)] { completion(cppError); });
        }
    };
}

void CCoreFoundationWebsocketSession::FlushSendTimers()
{
    // The keys are copied first because a callback run by Expire goes into SendInternal, which
    // erases its timer from the map and would break a loop over it. A send put off again adds a
    // new timer that is not in this list, so the loop still ends.
    std::vector<CTimer*> timers;
    timers.reserve(m_sendTimers.size());
    for (const auto& entry : m_sendTimers) {
        timers.push_back(entry.first);
    }
    for (CTimer* timer : timers) {
        // Looked up again each time, as an earlier callback may have removed this timer and the
        // copied pointer would then be stale.
        const auto found = m_sendTimers.find(timer);
        if (found != m_sendTimers.end()) {
            found->second->Expire();
        }
    }
}

}  // namespace vantorkit
