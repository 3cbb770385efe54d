/*
 * Connects one WebSocket session of the platform to its owner, a CCoreFoundationWebsocketSession:
 * delegate callbacks come in here and leave as the owner's connected, closed and error events. The
 * owner is held weakly and must be set before initSession, which takes the connection's settings
 * from it. Callbacks that belong to a task are mostly dropped unless that task is the current one,
 * so a finished opening cannot disturb the next. Session, task, owner and challenge are guarded by
 * m_Mutex, while the keep-alive timer is replaced and dropped in tasks on the owner's event loop.
 * An error posted early sets m_bErrorReported, which keeps the task's completion from posting a
 * second one.
 */
#include "base/http/platform/VTCoreFoundationWebsocketSessionWrapper.h"

#include <ctime>
#include <sstream>
#include <utility>

#include "base/CoreFoundationEventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/platform/CoreFoundationWebsocketSession.h"
#include "base/http/platform/HttpPlatformConversion.h"
#include "base/http/platform/ServerTrustEvaluation.h"
#include "base/http/platform/VTHTTPSessionWrapper.h"
#include "base/security/CertificateManager.h"
#include "base/security/SecurityPolicy.h"
#include "base/security/VTCertificateLogger.h"

namespace vantorkit {

using platform::urlsession::CAuthenticationChallenge;
using platform::urlsession::CHttpUrlResponse;
using platform::urlsession::CUrlCredential;
using platform::urlsession::CUrlError;
using platform::urlsession::CUrlRequest;
using platform::urlsession::eAuthenticationMethod;
using platform::urlsession::eChallengeDisposition;
using platform::websocket::CWebSocketSession;
using platform::websocket::CWebSocketSessionConfiguration;

namespace {

constexpr std::int32_t kNormalClosure = 1000;
constexpr std::int32_t kGoingAway = 1001;
constexpr std::int32_t kProtocolError = 1002;
constexpr std::int32_t kUnsupportedData = 1003;
constexpr char kPingTimerName[] = "Websocket Ping Timer";
constexpr char kNoPongReason[] = "No pong response";

// "-[VTCoreFoundationWebsocketSessionWrapper <method>]:<line> [cppThis=0x...] "
struct WrapperPrefix {
    const char* method;
    int line;
    const void* cppThis;
};

std::ostream& operator<<(std::ostream& os, const WrapperPrefix& prefix)
{
    return os << "-[VTCoreFoundationWebsocketSessionWrapper " << prefix.method << "]:" << prefix.line
              << " [cppThis=" << (prefix.cppThis != nullptr ? prefix.cppThis : static_cast<const void*>(nullptr))
              << "] ";
}

// The keep-alive's clock, read for each message: the system tick's resolution is plenty
// for intervals of seconds, and the coarse clock is the cheaper read.
std::int64_t SteadyNowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // Seconds are widened before the multiplication, so a narrow time_t cannot overflow: 12 s and
    // 345678901 ns give 12345. The clock has no fixed starting point, so only differences between
    // two readings mean anything.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Calls cppThis(), which locks m_Mutex. The mutex is not recursive, so this must not be used while
// it is held; IsCurrent spells out its prefix for that reason.
#define VT_WRAPPER_PREFIX(method) \
    WrapperPrefix { method, __LINE__, static_cast<const void*>(cppThis().get()) }

}  // namespace

// Hands out the object already owned by a shared_ptr, which shared_from_this in initSession and
// weak_from_this in the keep-alive depend on.
std::shared_ptr<VTCoreFoundationWebsocketSessionWrapper> VTCoreFoundationWebsocketSessionWrapper::initWithProxySettings(
    bool useSystemProxySettings)
{
    return std::shared_ptr<VTCoreFoundationWebsocketSessionWrapper>(
        new VTCoreFoundationWebsocketSessionWrapper(useSystemProxySettings));
}

VTCoreFoundationWebsocketSessionWrapper::VTCoreFoundationWebsocketSessionWrapper(bool useSystemProxySettings)
    : m_bUseSystemProxies(useSystemProxySettings)
{
}

VTCoreFoundationWebsocketSessionWrapper::~VTCoreFoundationWebsocketSessionWrapper() = default;

// Null once the owner is gone, so callers have to check.
std::shared_ptr<ISecurityPolicy> VTCoreFoundationWebsocketSessionWrapper::securityPolicy() const
{
    const auto owner = cppThis();
    return owner ? owner->GetCoreFacilities()->GetSecurityPolicy() : nullptr;
}

void VTCoreFoundationWebsocketSessionWrapper::initSession()
{
    const auto policy = securityPolicy();
    const auto owner = cppThis();
    CWebSocketSessionConfiguration configuration;
    configuration.tlsMinimumVersion = VTHTTPSessionWrapper::minimumTLSprotocolForSecurityPolicy(policy);
    configuration.tlsMaximumVersion = VTHTTPSessionWrapper::maximumTLSprotocolForSecurityPolicy(policy);
    if (policy) {
        // A null list is replaced by an empty string, so the configuration is not given a null
        // pointer.
        configuration.cipherList = policy->GetCipherList() != nullptr ? policy->GetCipherList() : "";
        configuration.tls13CipherList = policy->GetTLS13CipherList() != nullptr ? policy->GetTLS13CipherList() : "";
    }
    configuration.useSystemProxies = m_bUseSystemProxies;
    if (owner) {
        configuration.handshakeTimeout = owner->GetSettings().handshakeTimeout;
        configuration.maximumMessageSize = owner->GetSettings().maximumMessageSize;
        // Open connections run on the core thread's run loop while it runs.
        configuration.ownerRunLoop =
            CCoreFoundationEventLoop::RunLoopWhileRunning(owner->GetCoreFacilities()->GetEventLoop());
    }
    // Holding the old session here keeps setSession from dropping the last reference to it while
    // m_Mutex is locked. The new session is in place before the old one is invalidated, and the
    // invalidation runs without the lock, which the delegate callbacks take themselves.
    const auto previous = session();
    setSession(CWebSocketSession::Create(configuration, shared_from_this()));
    // The session of an opening that a 401 ended goes once its task has.
    if (previous) {
        previous->FinishTasksAndInvalidate();
    }
}

std::shared_ptr<CWebSocketSession> VTCoreFoundationWebsocketSessionWrapper::session() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pSession;
}

void VTCoreFoundationWebsocketSessionWrapper::setSession(std::shared_ptr<CWebSocketSession> session)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pSession = std::move(session);
    // Mirrors m_pSession for isCurrentTask, which reads it without the lock; both must change
    // together.
    m_bHasSession = m_pSession != nullptr;
}

VTCoreFoundationWebsocketSessionWrapper::WebSocketTaskPtr VTCoreFoundationWebsocketSessionWrapper::task() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pTask;
}

// Gives the task only while a session is set, whereas task() returns it regardless.
VTCoreFoundationWebsocketSessionWrapper::WebSocketTaskPtr VTCoreFoundationWebsocketSessionWrapper::taskOfSession() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pSession ? m_pTask : nullptr;
}

bool VTCoreFoundationWebsocketSessionWrapper::isCurrentTask(const WebSocketTaskPtr& task, bool& hasSession) const
{
    // Asked for each message received: no lock. The caller holds the task, so no other task
    // can have its address.
    hasSession = m_bHasSession.load();
    return m_pCurrentTask.load() == task.get();
}

void VTCoreFoundationWebsocketSessionWrapper::setTask(WebSocketTaskPtr task)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Clearing the task leaves the flag alone: DidCompleteWithError first calls setTask(nullptr)
    // and reads the flag afterwards.
    if (task) {
        m_bErrorReported = false;  // a new task has reported nothing yet
    }
    m_pTask = std::move(task);
    // The bare address is kept for comparison in isCurrentTask and is not dereferenced there;
    // m_pTask is what keeps the task alive.
    m_pCurrentTask = m_pTask.get();
}

std::shared_ptr<CCoreFoundationWebsocketSession> VTCoreFoundationWebsocketSessionWrapper::cppThis() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pCppThis.lock();
}

void VTCoreFoundationWebsocketSessionWrapper::setCppThis(const std::shared_ptr<CCoreFoundationWebsocketSession>& session)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pCppThis = session;
}

CChallenge VTCoreFoundationWebsocketSessionWrapper::cppChallenge() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CppChallenge;
}

void VTCoreFoundationWebsocketSessionWrapper::setCppChallenge(const CChallenge& challenge)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CppChallenge = challenge;
}

// Sorts out late callbacks: after setTask(nullptr) or a new task, an earlier task no longer
// matches. The debug line is written with m_Mutex held, so nothing in it may call back into a
// locking accessor.
bool VTCoreFoundationWebsocketSessionWrapper::IsCurrent(const WebSocketTaskPtr& task, const char* method) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (task == m_pTask) {
        return true;
    }
    VT_LOG_DEBUG << "-[VTCoreFoundationWebsocketSessionWrapper " << method << "] ignoring task "
                 << (task ? task->TaskIdentifier() : 0) << ", which is no longer the current one";
    return false;
}

// ---- Keep-alive ----

void VTCoreFoundationWebsocketSessionWrapper::startPingTimer()
{
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    // Starts the silence count at the opening; otherwise the first tick would measure from an
    // older connection's last message or from the initial value.
    messageReceived();
    // The posted task keeps the owner alive but not this wrapper, and does nothing if the wrapper
    // has gone by the time it runs.
    owner->PostToEventLoop([weakSelf = weak_from_this(), owner] {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        self->m_nPongsPending = 0;
        // A timer left from an earlier opening is stopped before it is replaced, so two never tick
        // side by side.
        if (self->m_pTimer) {
            self->m_pTimer->Stop();
        }
        self->m_pTimer = owner->GetCoreFacilities()->CreateTimer(kPingTimerName);
        // The callback holds the wrapper weakly because the wrapper owns the timer; a strong
        // reference would keep both alive forever. onPingTimer starts the timer again itself after
        // each tick.
        self->m_pTimer->Configure(
            [weakSelf] {
                if (const auto wrapper = weakSelf.lock()) {
                    wrapper->onPingTimer();
                }
            },
            owner->GetSettings().pingIntervalMs, false);
        self->m_pTimer->Start();
    });
}

// Any message counts as a sign of life and clears the missing pongs. The timer is not touched
// here: onPingTimer works out from the stored time how long the connection has been silent.
void VTCoreFoundationWebsocketSessionWrapper::messageReceived()
{
    // For each message: no barrier, and no write while no ping is waiting.
    if (m_nPongsPending.load(std::memory_order_relaxed) != 0) {
        m_nPongsPending = 0;
    }
    m_llLastMessageMs.store(SteadyNowMs(), std::memory_order_relaxed);
}

void VTCoreFoundationWebsocketSessionWrapper::onPingTimer()
{
    const auto owner = cppThis();
    if (!owner || !m_pTimer) {
        return;
    }
    const auto interval = static_cast<std::int64_t>(owner->GetSettings().pingIntervalMs);
    const std::int64_t silence = SteadyNowMs() - m_llLastMessageMs.load();
    // A message restarted the count: the ping is due one interval after it.
    if (silence >= 0 && silence < interval) {
        m_pTimer->SetTimeout(static_cast<std::uint64_t>(interval - silence));
        m_pTimer->Start();
        return;
    }
    sendPing();
    // Checked again because sendPing can end the connection, and stopPingTimer drops the timer.
    // The full interval is set anew since an earlier tick may have shortened it.
    if (m_pTimer) {
        m_pTimer->SetTimeout(static_cast<std::uint64_t>(interval));
        m_pTimer->Start();
    }
}

void VTCoreFoundationWebsocketSessionWrapper::stopPingTimer()
{
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    // Holding the owner: its destructor takes the timer, and must not meanwhile.
    owner->PostToEventLoop([weakSelf = weak_from_this(), owner] {
        const auto self = weakSelf.lock();
        if (self && self->m_pTimer) {
            self->m_pTimer->Stop();
            // Dropping the timer also makes onPingTimer return early, should a tick still arrive.
            self->m_pTimer.reset();
        }
    });
}

// Called once per silent interval and gives up at the third. With 30 s and no answers: at 30 s the
// first ping goes out and the count is 1, at 60 s the missing pong is logged and a second ping
// makes it 2, at 90 s the task is cancelled.
void VTCoreFoundationWebsocketSessionWrapper::sendPing()
{
    const WebSocketTaskPtr current = task();
    if (!current) {
        return;
    }
    if (m_nPongsPending.load() > 1) {
        // Set before the cancel, because DidCloseWithCode needs it to tell this 1001 from one sent
        // by the peer.
        m_bClosingBecauseOfPingTimeout = true;
        current->CancelWithCloseCode(kGoingAway, kNoPongReason);
        return;
    }
    if (m_nPongsPending.load() == 1) {
        VT_LOG_ERROR << VT_WRAPPER_PREFIX("sendPing") << "One pong is missing.";
    }
    // Counted before sending, so a quick pong finds a count it can take down.
    ++m_nPongsPending;
    // A ping that fails leaves the count up and so weighs like a missing pong. A pong does not
    // renew m_llLastMessageMs, so an idle but healthy connection is pinged at each interval.
    current->SendPing([weakSelf = weak_from_this()](const CUrlError* error) {
        const auto self = weakSelf.lock();
        if (!self || error != nullptr) {
            return;
        }
        // Down by one, never below 0: the tick may have reset the count meanwhile.
        std::int32_t pending = self->m_nPongsPending.load();
        // A failed exchange reloads pending, so the loop ends as soon as the count is seen at 0.
        // If a message reset it from 2 to 0, two late pongs change nothing.
        while (pending > 0 && !self->m_nPongsPending.compare_exchange_weak(pending, pending - 1)) {
        }
    });
}

// ---- Delegate ----

void VTCoreFoundationWebsocketSessionWrapper::DidOpenWithProtocol(const WebSocketTaskPtr& task, const std::string&)
{
    const auto owner = cppThis();
    if (!owner || !IsCurrent(task, "URLSession:webSocketTask:didOpenWithProtocol:")) {
        return;
    }
    owner->PostConnected();
    startPingTimer();
    // The opening succeeded, so the attempts used up by its challenges no longer count.
    owner->SetAuthenticationAttempts(0);
    owner->ProxyCredentialsAccepted();
    VT_LOG_INFO << VT_WRAPPER_PREFIX("URLSession:webSocketTask:didOpenWithProtocol:")
                << "Connection was made successfully.";
}

void VTCoreFoundationWebsocketSessionWrapper::DidCloseWithCode(const WebSocketTaskPtr& task, std::int32_t code,
                                                               const std::string& reason)
{
    if (!IsCurrent(task, "URLSession:webSocketTask:didCloseWithCode:reason:")) {
        return;
    }
    // Cleared first, so that the completion following this close is seen as outdated in
    // DidCompleteWithError and posts nothing more. The send timers are therefore flushed here as
    // well.
    setTask(nullptr);
    stopPingTimer();
    VT_LOG_INFO << VT_WRAPPER_PREFIX("URLSession:webSocketTask:didCloseWithCode:reason:") << "closeCode[" << code
                << "] sReason[" << reason << "] ";
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    owner->PostToEventLoop([owner] { owner->FlushSendTimers(); });
    const bool pingTimeout = closingBecauseOfPingTimeout();
    // No code, 1000, and a 1001 that was not caused by missing pongs are ordinary closes. A server
    // going away with 1001 thus gives PostClosed, while the 1001 from sendPing goes on as an
    // error.
    if (code == 0 || code == kNormalClosure || (code == kGoingAway && !pingTimeout)) {
        owner->PostClosed();
        return;
    }
    CChannelError::etErrorType type = CChannelError::eUNKNOWN;
    // The ping timeout is tested before the codes, since its 1001 would otherwise stay eUNKNOWN,
    // as for instance 1011 does.
    if (pingTimeout) {
        type = CChannelError::eCONNECTION_TIMEOUT;
    } else if (code == kProtocolError) {
        type = CChannelError::eUNSUPORTED_PROTOCOL;
    } else if (code == kUnsupportedData) {
        type = CChannelError::eUNSUPORTED_METHOD;
    }
    owner->PostError(CChannelError(reason, type));
}

void VTCoreFoundationWebsocketSessionWrapper::DidCompleteWithError(const WebSocketTaskPtr& task,
                                                                   const CUrlError* error)
{
    // A close already cleared the task; the completion of a task a close ended says nothing new.
    const bool current = IsCurrent(task, "URLSession:task:didCompleteWithError:");
    if (current) {
        setTask(nullptr);
    }
    const auto owner = cppThis();
    if (!current || !owner) {
        return;
    }
    // Reads and clears the flag in one step. If a rejected certificate was already posted, the
    // cancelled task still completes with an error here, which is then logged but not posted
    // again.
    const bool reported = m_bErrorReported.exchange(false);
    owner->PostToEventLoop([owner] { owner->FlushSendTimers(); });
    if (error == nullptr) {
        VT_LOG_DEBUG << VT_WRAPPER_PREFIX("URLSession:task:didCompleteWithError:") << "No error.";
        return;
    }
    const CChannelError cppError = ChannelErrorFromNSError(error);
    VT_LOG_ERROR << VT_WRAPPER_PREFIX("URLSession:task:didCompleteWithError:") << "cppError=" << cppError;
    if (!reported) {
        owner->PostError(cppError);
    }
}

// Only logs: session and task are left as they are, and the owner is not told.
void VTCoreFoundationWebsocketSessionWrapper::DidBecomeInvalidWithError(const CUrlError* error)
{
    if (error == nullptr) {
        VT_LOG_DEBUG << VT_WRAPPER_PREFIX("URLSession:didBecomeInvalidWithError:") << "No error.";
    } else {
        VT_LOG_ERROR << VT_WRAPPER_PREFIX("URLSession:didBecomeInvalidWithError:")
                     << "error.localizedDescription: " << error->description;
    }
}

void VTCoreFoundationWebsocketSessionWrapper::WillPerformHTTPRedirection(const WebSocketTaskPtr&,
                                                                         const CHttpUrlResponse& response,
                                                                         const CUrlRequest& newRequest,
                                                                         RedirectionCompletion completion)
{
    VT_LOG_DEBUG << VT_WRAPPER_PREFIX("URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:")
                 << "statusCode=statusCode[" << response.statusCode << "] newURL=newURL[" << newRequest.Url() << "] ";
    const auto owner = cppThis();
    if (!owner) {
        // Without an owner there is no cookie store, so the redirect is followed with the request
        // as it came.
        completion(newRequest);
        return;
    }
    const std::shared_ptr<IHTTPCookieStore> store = owner->GetCookieStore();
    // Must come before the next line: cookies set by the redirecting response have to be in the
    // store when the header for the new request is built.
    SetCookiesFromResponse(store, response);
    completion(AddCookieHeaderToRequest(newRequest, store));
}

// The completion has to be answered on each path, either here or in the helper it is moved to,
// because the opening waits for it. Where an error is posted, m_bErrorReported is set first, so
// that the task's own failure is not reported on top.
void VTCoreFoundationWebsocketSessionWrapper::DidReceiveChallenge(const WebSocketTaskPtr& task,
                                                                  const CAuthenticationChallenge& challenge,
                                                                  ChallengeCompletion completion)
{
    constexpr char kMethod[] = "URLSession:task:didReceiveChallenge:completionHandler:";
    VT_LOG_DEBUG << VT_WRAPPER_PREFIX(kMethod);
    const auto owner = cppThis();
    if (!owner || !IsCurrent(task, kMethod)) {
        completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
        return;
    }
    // AnswerServerTrust and AnswerClientCertificate use the certificate manager without checking
    // it and rely on this test.
    if (!owner->GetCertificateManager()) {
        m_bErrorReported = true;
        owner->PostError(CChannelError("Certificate manager is NULL", CChannelError::eINVALID_CERTIFICATE));
        completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
        return;
    }
    switch (challenge.protectionSpace.method) {
    case eAuthenticationMethod::eSERVER_TRUST:
        AnswerServerTrust(owner, challenge, std::move(completion));
        return;
    case eAuthenticationMethod::eHTTP_BASIC:
    case eAuthenticationMethod::eHTTP_DIGEST:
    case eAuthenticationMethod::eDEFAULT:
    case eAuthenticationMethod::eNEGOTIATE: {
        const auto& failure = challenge.failureResponse;
        // A proxy's demand is answered like a server's, with the proxy credential provider's credentials.
        const bool proxy = failure && failure->statusCode == 407 && challenge.protectionSpace.isProxy;
        // Only a 401, or a 407 from a proxy's protection space, is a demand to act on. Anything
        // else, including a challenge before any response, is answered without a credential and
        // uses up no attempt.
        if (!failure || (failure->statusCode != 401 && !proxy)) {
            completion(eChallengeDisposition::eUSE_CREDENTIAL, nullptr);
            return;
        }
        if (!owner->TakeAuthenticationAttempt()) {
            // Answered so that the task ends; no further credential request.
            m_bErrorReported = true;
            owner->PostError(CChannelError("Credentials were not accepted", proxy
                                                                                ? CChannelError::ePROXY_AUTHENTICATION_ERROR
                                                                                : CChannelError::eINVALID_CREDENTIALS));
            completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
            return;
        }
        // The credentials are not supplied to this task. It is cancelled, and the owner gets the
        // text of the demand, empty if the header is absent, to open again with an authorization
        // header.
        const std::string* demand = failure->headers.Find(proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
        completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
        if (proxy) {
            owner->OpenSessionWithProxyAuthorizationHeader(demand != nullptr ? *demand : std::string(),
                                                           challenge.protectionSpace.host);
        } else {
            owner->OpenSessionWithAuthorizationHeader(demand != nullptr ? *demand : std::string());
        }
        return;
    }
    case eAuthenticationMethod::eCLIENT_CERTIFICATE:
        AnswerClientCertificate(owner, std::move(completion));
        return;
    default:
        completion(eChallengeDisposition::eREJECT_PROTECTION_SPACE, nullptr);
        return;
    }
}

void VTCoreFoundationWebsocketSessionWrapper::AnswerServerTrust(
    const std::shared_ptr<CCoreFoundationWebsocketSession>& session, const CAuthenticationChallenge& challenge,
    ChallengeCompletion completion)
{
    // The result may come later, so the callback holds the owner strongly and the wrapper weakly:
    // the error still reaches the owner when the wrapper is gone.
    EvaluateServerTrust(session->GetCertificateManager(), challenge.protectionSpace, false,
                        [weakSelf = weak_from_this(), session, completion](const CCertificateValidationResult& result) {
                            // Only this one result lets the connection go on. Every other one
                            // cancels it and is posted as eINVALID_CERTIFICATE with the result's
                            // text.
                            if (result.m_eResult == eCERT_VALIDATION_TRUSTED) {
                                auto credential = std::make_shared<CUrlCredential>();
                                credential->trustsServer = true;
                                completion(eChallengeDisposition::eUSE_CREDENTIAL, credential);
                                return;
                            }
                            std::ostringstream text;
                            text << result;
                            if (const auto self = weakSelf.lock()) {
                                self->m_bErrorReported = true;
                            }
                            session->PostError(CChannelError(text.str(), CChannelError::eINVALID_CERTIFICATE));
                            completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
                        });
}

void VTCoreFoundationWebsocketSessionWrapper::AnswerClientCertificate(
    const std::shared_ptr<CCoreFoundationWebsocketSession>& session, ChallengeCompletion completion)
{
    const std::shared_ptr<ICertificateManager> manager = session->GetCertificateManager();
    const std::optional<CertificateArray> chain = manager->GetClientIdentityCertificateChain();
    const platform::security::IdentityRef identity = manager->GetClientIdentityRef();
    if (!identity) {
        m_bErrorReported = true;
        session->PostError(CChannelError("Client identity is not available", CChannelError::eIDENTITY_NO_CERTIFICATE));
        // Unlike the other error paths this does not cancel: the platform's default handling
        // decides how the connection goes on, with the error already posted.
        completion(eChallengeDisposition::ePERFORM_DEFAULT_HANDLING, nullptr);
        return;
    }
    auto credential = std::make_shared<CUrlCredential>();
    credential->identity = identity;
    // The first certificate of the chain is left out and only those after it are attached: of
    // three, the second and third. A chain of one, or none, leaves the list empty, and the
    // identity is sent alone.
    if (chain && chain->size() >= 2) {
        credential->certificates.assign(chain->begin() + 1, chain->end());
    }
    VT_LOG_INFO << "[SECURITY] INFO " << VT_WRAPPER_PREFIX("URLSession:task:didReceiveChallenge:completionHandler:")
                << "Using client certificate: " << CertificateChainLogItem(chain);
    completion(eChallengeDisposition::eUSE_CREDENTIAL, credential);
}

}  // namespace vantorkit
