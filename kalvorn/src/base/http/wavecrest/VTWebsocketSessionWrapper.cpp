/*
 * Connects one WebSocket of the Wavecrest package to its C++ session: socket events arrive through
 * the delegate slots and become messages, state changes, errors and credential requests on the
 * owner. A ping timer, restarted by the open and by each message, checks that pongs keep up and
 * closes the socket when they do not. Server and proxy challenges stay pending between events, so
 * that a later event can confirm or withdraw them. The owner is held weakly and looked up anew by
 * each handler; the socket, the policy and the challenges sit under one mutex, while the timer is
 * handled on the event loop.
 */
#include "base/http/wavecrest/VTWebsocketSessionWrapper.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "base/http/DynamicProxyExceptionList.h"
#include "base/http/EndpointInfo.h"
#include "base/http/HttpRequest.h"
#include "base/http/WWWAuthenticateTool.h"
#include "base/http/platform/HttpPlatformConversion.h"
#include "base/http/wavecrest/VTWebsocketSDKSecurityPolicy.h"
#include "base/http/wavecrest/WCSendStreamWithThrottling.h"
#include "base/http/wavecrest/WCWebSocket.h"
#include "base/http/wavecrest/WCWebSocketAuthenticationChallenge.h"
#include "base/http/wavecrest/WavecrestWebsocketSession.h"
#include "platform/pellumar/BandwidthSendStream.h"
#include "platform/streams/SocketStream.h"
#include "platform/system/DeviceInfo.h"

namespace vantorkit {

namespace {

constexpr std::int64_t kGoingAway = 1001;

// "-[VTWebsocketSessionWrapper <operation>]:<line> [cppThis=0x...] "
struct WrapperPrefix {
    const char* operation;
    int line;
    const void* cppThis;
};

// Without a session the field stays empty and the prefix ends in "[cppThis=] ".
std::ostream& operator<<(std::ostream& os, const WrapperPrefix& prefix)
{
    os << "-[VTWebsocketSessionWrapper " << prefix.operation << "]:" << prefix.line << " [cppThis=";
    if (prefix.cppThis != nullptr) {
        os << prefix.cppThis;
    }
    return os << "] ";
}

// A macro, so that __LINE__ is the line of the log statement. It calls cppThis(), which locks
// m_Mutex; using it while that mutex is held would deadlock.
#define VT_WRAPPER(operation) \
    WrapperPrefix { operation, __LINE__, static_cast<const void*>(cppThis().get()) }

// The kernel's major version ("Linux 6_1" gives 6).
int KernelMajorVersion()
{
    const std::string text = platform::system::GetOSVersionString();
    const auto blank = text.find(' ');
    // atoi stops at the first character that is no digit. Text without a blank gives 0, which
    // webSocketNeedsStreams then treats like any version below 16.
    return blank == std::string::npos ? 0 : std::atoi(text.c_str() + blank + 1);
}

// Failures after which a proxy is not tried again: no error, a bad URL, certificates,
// credentials, a cancellation (types 0, 1, 4 to 11, 13 and 18).
bool AllowsProxyFallback(CChannelError::etErrorType type)
{
    const int value = static_cast<int>(type);
    // Types 2, 3, 12, 14 to 17 and those above 18 are left, and let webSocketDidFailWithError
    // reconnect.
    return !(value == 0 || value == 1 || (value >= 4 && value <= 11) || value == 13 || value == 18);
}

}  // namespace

std::shared_ptr<VTWebsocketSessionWrapper> VTWebsocketSessionWrapper::create()
{
    std::shared_ptr<VTWebsocketSessionWrapper> wrapper(new VTWebsocketSessionWrapper());
    // The slots hold the wrapper weakly: the socket's controller holds the delegate only while it calls it.
    const std::weak_ptr<VTWebsocketSessionWrapper> weak = wrapper;
    // Binds a handler to a slot. The locked pointer keeps the wrapper alive while the handler
    // runs, and an event that comes after the wrapper has gone is dropped.
    const auto with = [weak](auto call) {
        return [weak, call](auto&&... arguments) {
            if (const auto self = weak.lock()) {
                (self.get()->*call)(std::forward<decltype(arguments)>(arguments)...);
            }
        };
    };
    wrapper->didOpenStreams = with(&VTWebsocketSessionWrapper::webSocketDidOpenStreams);
    wrapper->didOpen = with(&VTWebsocketSessionWrapper::webSocketDidOpen);
    wrapper->didReceiveMessageWithString = with(&VTWebsocketSessionWrapper::webSocketDidReceiveMessageWithString);
    wrapper->didReceiveMessageWithData = with(&VTWebsocketSessionWrapper::webSocketDidReceiveMessageWithData);
    wrapper->didReceivePong = with(&VTWebsocketSessionWrapper::webSocketDidReceivePong);
    wrapper->didFailWithError = with(&VTWebsocketSessionWrapper::webSocketDidFailWithError);
    wrapper->didCloseWithCode = with(&VTWebsocketSessionWrapper::webSocketDidCloseWithCode);
    wrapper->didReceiveAuthenticationChallenge =
        with(&VTWebsocketSessionWrapper::webSocketDidReceiveAuthenticationChallenge);
    wrapper->didReceiveProxyAuthChallenge = with(&VTWebsocketSessionWrapper::webSocketDidReceiveProxyAuthChallenge);
    wrapper->needsStreams = with(&VTWebsocketSessionWrapper::webSocketNeedsStreams);
    return wrapper;
}

VTWebsocketSessionWrapper::VTWebsocketSessionWrapper() : m_nOperatingSystemMajorVersion(KernelMajorVersion()) {}

// By now the slots' weak pointers have expired, so no socket event can enter a handler any more.
// The socket and the core are moved or copied out under the lock and used after it is released.
VTWebsocketSessionWrapper::~VTWebsocketSessionWrapper()
{
    VT_LOG_DEBUG << WrapperPrefix{"dealloc", __LINE__, nullptr};
    std::shared_ptr<VTWCWebSocket> socket;
    std::shared_ptr<ICoreFacilities> core;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_pSecurityPolicy) {
            m_pSecurityPolicy->cancelPendingCertificateValidation();
        }
        socket = std::move(m_pSession);
        core = m_pCoreFacilities;
    }
    // The timer is made and stopped on the event loop, so it is handed over for release there
    // instead of being destroyed on whichever thread drops the last reference to the wrapper.
    if (m_pTimer && core) {
        ReleaseTimerOnCoreThread(core, std::move(m_pTimer));
    }
    if (socket) {
        // The delegate goes first, so that closing the socket is not reported back to it.
        socket->setDelegate(nullptr);
        socket->close();
    }
    // A ping may still be waiting for its pong, and no handler will end its background task after
    // this point. The exchange takes the id out, so that it is ended once.
    const BackgroundTaskId task = m_ullPingBackgroundTaskId.exchange(kInvalidBackgroundTaskId);
    if (task != kInvalidBackgroundTaskId && core) {
        if (const auto power = core->GetPowerManagement()) {
            power->EndBackgroundTask(task);
        }
    }
}

// ---- Properties ----

std::shared_ptr<CWavecrestWebsocketSession> VTWebsocketSessionWrapper::cppThis() const
{
    // The result is a strong reference, or null once the session has gone. Handlers keep it in a
    // local, which holds the session alive until they return.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pCppThis.lock();
}

void VTWebsocketSessionWrapper::setCppThis(const std::shared_ptr<CWavecrestWebsocketSession>& session)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pCppThis = session;
    if (session) {
        // Kept apart from the weak session because the destructor needs the core even when the
        // session has already gone. Setting a null session leaves the earlier core in place.
        m_pCoreFacilities = session->GetCoreFacilities();
    }
}

std::shared_ptr<VTWebsocketSDKSecurityPolicy> VTWebsocketSessionWrapper::pSecurityPolicy() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pSecurityPolicy;
}

void VTWebsocketSessionWrapper::setPSecurityPolicy(const std::shared_ptr<VTWebsocketSDKSecurityPolicy>& policy)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pSecurityPolicy = policy;
}

std::shared_ptr<VTWCWebSocket> VTWebsocketSessionWrapper::session() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pSession;
}

void VTWebsocketSessionWrapper::setSession(const std::shared_ptr<VTWCWebSocket>& socket)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pSession = socket;
}

// Hands out a copy, so answerChallenge can raise its failure count without touching the stored
// record until it sets it again. A record without an id means that no challenge is pending; the
// proxy record follows the same rule.
CChallenge VTWebsocketSessionWrapper::cppChallenge() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CppChallenge;
}

void VTWebsocketSessionWrapper::setCppChallenge(const CChallenge& challenge)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CppChallenge = challenge;
}

CChallenge VTWebsocketSessionWrapper::cppProxyChallenge() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CppProxyChallenge;
}

void VTWebsocketSessionWrapper::setCppProxyChallenge(const CChallenge& challenge)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CppProxyChallenge = challenge;
}

bool VTWebsocketSessionWrapper::canSendData() const
{
    const auto socket = session();
    return socket && socket->readyState() == VTWC_OPEN;
}

// Detaches the socket for good: once it is moved out, session() gives null, so canSendData is
// false and sendPing returns at once. The socket is called after the lock is released, with the
// delegate cleared before the cleanup is scheduled.
void VTWebsocketSessionWrapper::cleanWavecrest()
{
    std::shared_ptr<VTWCWebSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        socket = std::move(m_pSession);
    }
    if (socket) {
        socket->setDelegate(nullptr);
        socket->scheduleCleanup();
    }
}

// ---- Keep-alive ----

void VTWebsocketSessionWrapper::updatePingTimer()
{
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    // Restarts the ping interval on the event loop, where m_pTimer is handled without a lock. The
    // wrapper is captured weakly, so a queued restart does not keep it alive; the core is captured
    // strongly because the owner may be gone by the time this runs.
    owner->GetCoreFacilities()->PostEventLoopMethod([weak = weak_from_this(), core = owner->GetCoreFacilities()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->m_pTimer) {
            self->m_pTimer->Stop();
        }
        self->m_pTimer = core->CreateTimer(kPingTimerName);
        // The timer belongs to the wrapper, so a strong capture here would form a cycle and
        // neither would be released.
        self->m_pTimer->Configure(
            [weak] {
                if (const auto wrapper = weak.lock()) {
                    wrapper->sendPing();
                }
            },
            kPingIntervalMs, true);
        self->m_pTimer->Start();
    });
}

void VTWebsocketSessionWrapper::stopPingTimer()
{
    VT_LOG_DEBUG << VT_WRAPPER("stopPingTimer");
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    // Posted rather than done here because callers run on the socket's events, while m_pTimer is
    // handled on the event loop.
    owner->GetCoreFacilities()->PostEventLoopMethod([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (self && self->m_pTimer) {
            self->m_pTimer->Stop();
            self->m_pTimer.reset();
        }
    });
}

void VTWebsocketSessionWrapper::sendPing()
{
    const auto socket = session();
    if (!socket || socket->readyState() != VTWC_OPEN) {
        return;
    }
    const std::int32_t counter = m_nPingCounter.load();
    const std::int32_t last = m_nLastPong.load();
    // One missing pong is tolerated, a second is not. From 0 and 0, ping 1 goes out; if its pong
    // is missing, the next round sees 1 against 0, logs it and sends ping 2; the round after sees
    // 2 > 0 + 1 and gives up. The sums are done in 64 bits because the last pong comes from the
    // peer and adding 1 to the largest 32-bit value would overflow.
    if (static_cast<std::int64_t>(counter) > static_cast<std::int64_t>(last) + 1) {
        reportErrorNoPongResponse();
        // The counters are cleared after the report, which still reads m_nLastPong: with a last
        // pong of 4 the close reason names id=5. Starting again from 0 keeps the old gap from
        // counting against later pings.
        m_nPingCounter = 0;
        m_nLastPong = 0;
        return;
    }
    if (static_cast<std::int64_t>(counter) == static_cast<std::int64_t>(last) + 1) {
        VT_LOG_ERROR << VT_WRAPPER("sendPing") << "One pong is missing, nLastPong=" << last;
    }
    const std::int32_t number = ++m_nPingCounter;
    // The payload is the number's four bytes in the machine's own order. A pong carries its ping's
    // payload back, so webSocketDidReceivePong can copy the bytes into an integer the same way.
    Data payload(sizeof(number));
    std::memcpy(payload.data(), &number, sizeof(number));
    // Started before the ping goes out, so that the background task covers the whole wait for the
    // pong.
    startPingBackgroundTask();
    socket->sendPing(payload, nullptr);
}

void VTWebsocketSessionWrapper::reportErrorNoPongResponse()
{
    m_bClosingBecauseOfPingTimeout = true;
    if (const auto socket = session()) {
        socket->closeWithCode(kGoingAway, "No pong response id=" + std::to_string(m_nLastPong.load() + 1));
    }
    stopPingTimer();
}

void VTWebsocketSessionWrapper::startPingBackgroundTask()
{
    const auto owner = cppThis();
    if (!owner || !owner->IsVoIP()) {
        return;
    }
    const auto power = owner->GetCoreFacilities()->GetPowerManagement();
    // One background task serves all the pings still waiting: while an id is stored, a further
    // ping starts no second one.
    if (power && m_ullPingBackgroundTaskId.load() == kInvalidBackgroundTaskId) {
        m_ullPingBackgroundTaskId = power->StartBackgroundTask(kPingBackgroundTaskName);
    }
}

void VTWebsocketSessionWrapper::endPingBackgroundTask()
{
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    const auto power = owner->GetCoreFacilities()->GetPowerManagement();
    if (!power) {
        return;
    }
    // The id is taken out only once power management is at hand; otherwise it stays stored for a
    // later call or the destructor. With the exchange, two overlapping calls cannot both end the
    // same task.
    const BackgroundTaskId task = m_ullPingBackgroundTaskId.exchange(kInvalidBackgroundTaskId);
    if (task != kInvalidBackgroundTaskId) {
        power->EndBackgroundTask(task);
    }
}

// ---- Socket events ----

void VTWebsocketSessionWrapper::webSocketDidOpenStreams(const Socket&)
{
    const auto owner = cppThis();
    const CChallenge pending = cppProxyChallenge();
    // Opened streams are taken as proof that the proxy accepted the pending credentials. Clearing
    // the record afterwards lets the next proxy challenge start with a fresh one, and keeps
    // webSocketDidFailWithError from cancelling credentials that worked.
    if (!owner || !pending.HasId()) {
        return;
    }
    VT_LOG_INFO << "[SECURITY] INFO " << VT_WRAPPER("webSocketDidOpenStreams:")
                << "Credentials for proxy authentication were accepted.";
    owner->CredentialsWereAccepted(pending);
    setCppProxyChallenge(CChallenge());
}

void VTWebsocketSessionWrapper::webSocketDidOpen(const Socket&)
{
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    owner->PostConnected();
    const CChallenge pending = cppChallenge();
    // The open confirms the server credentials too. If the record stayed set,
    // webSocketDidCloseWithCode would take an ordinary close for one that came before the
    // credentials, and post an error.
    if (pending.HasId()) {
        VT_LOG_INFO << "[SECURITY] INFO " << VT_WRAPPER("webSocketDidOpen:")
                    << "Credentials for authentication were accepted.";
        owner->CredentialsWereAccepted(pending);
        setCppChallenge(CChallenge());
    }
    updatePingTimer();
    VT_LOG_INFO << "[SECURITY] INFO " << VT_WRAPPER("webSocketDidOpen:") << "Connection was made successfully.";
}

void VTWebsocketSessionWrapper::webSocketDidReceiveMessageWithString(const Socket&, const std::string& text)
{
    if (const auto owner = cppThis()) {
        // The text is copied into the closure because the reference need not outlive this call,
        // and the owner is captured strongly so that it still exists when the message is
        // delivered.
        owner->PostToEventLoop([owner, text] { owner->DeliverTextMessage(text); });
    }
    // A message shows that the connection is alive, so the wait for the next ping starts over.
    updatePingTimer();
}

void VTWebsocketSessionWrapper::webSocketDidReceiveMessageWithData(const Socket&, const Data& data)
{
    if (const auto owner = cppThis()) {
        owner->PostToEventLoop([owner, data] { owner->DeliverDataMessage(data); });
    }
    updatePingTimer();
}

void VTWebsocketSessionWrapper::webSocketDidReceivePong(const Socket&, const Data& payload)
{
    endPingBackgroundTask();
    // A payload of another size cannot be one of sendPing's numbers. It leaves the pong count
    // alone, though the background task has already been ended above.
    if (payload.size() != sizeof(std::int32_t)) {
        return;
    }
    std::int32_t pong = 0;
    std::memcpy(&pong, payload.data(), sizeof(pong));
    const std::int32_t last = m_nLastPong.load();
    // A gap is logged but not refused: with a last pong of 3, pong 5 is stored as the new last
    // one. A peer may answer only the latest of several pings, and storing it brings the count
    // level with m_nPingCounter again.
    if (static_cast<std::int64_t>(pong) != static_cast<std::int64_t>(last) + 1) {
        VT_LOG_INFO << VT_WRAPPER("webSocket:didReceivePong:") << "pong was skiped: nLastPong=" << last
                    << " pong=" << pong;
    }
    m_nLastPong = pong;
}

void VTWebsocketSessionWrapper::webSocketDidFailWithError(const Socket& socket,
                                                          const platform::streams::ErrorRef& error)
{
    endPingBackgroundTask();
    const std::string description =
        error ? UrlErrorFromNSError(*error).description : std::string("(null)");
    VT_LOG_ERROR << VT_WRAPPER("webSocket:didFailWithError:") << "Connection failed with error: " << description;
    if (const auto owner = cppThis()) {
        const CChallenge server = cppChallenge();
        const std::int64_t code = error ? error->code() : 0;
        // Codes 2001 and 2002 settle a pending server challenge as accepted; with other codes it
        // stays pending. A null error counts as code 0.
        if (server.HasId() && (code == 2001 || code == 2002)) {
            owner->CredentialsWereAccepted(server);
            setCppChallenge(CChallenge());
        }
        const CChallenge proxy = cppProxyChallenge();
        // webSocketDidOpenStreams has not confirmed this challenge, so its credential request is
        // withdrawn along with the failed connection.
        if (proxy.HasId()) {
            owner->CancelCredentialRequest(proxy);
            setCppProxyChallenge(CChallenge());
        }
        const CChannelError channelError = ChannelErrorFromNSError(error);
        VT_LOG_ERROR << VT_WRAPPER("webSocket:didFailWithError:") << "Channel error: " << description;
        const auto core = owner->GetCoreFacilities();
        // The fallback needs a socket that used a proxy, the feature switched on and an error type
        // that allows it. A type 3 error, for example, leads to a new attempt and is not posted to
        // the owner, while type 13 is posted.
        if (socket && socket->proxyType() != 0 && core->IsProxyFallbackEnabled() &&
            AllowsProxyFallback(channelError.GetType())) {
            const CEndpointInfo endpoint = owner->GetEndpoint();
            const std::string hostAndPort = endpoint.GetHostAndPort(true);
            VT_LOG_WARNING << "[SECURITY] WARN " << VT_WRAPPER("webSocket:didFailWithError:") << "Adding endpoint: "
                           << hostAndPort << " to dynamic proxy exception list and trying to reconnect.";
            // The endpoint is listed before Open is called, so that the new attempt can already
            // find it among the exceptions.
            if (const auto exceptions = core->GetDynamicProxyExceptionList()) {
                exceptions->Add(hostAndPort);
            }
            if (!endpoint.GetURL().empty()) {
                owner->Open(endpoint, HTTPHeaderMap());
            }
        } else {
            owner->PostError(channelError);
        }
    }
    stopPingTimer();
}

void VTWebsocketSessionWrapper::webSocketDidCloseWithCode(const Socket&, std::int64_t code, const std::string& reason,
                                                          bool)
{
    endPingBackgroundTask();
    VT_LOG_INFO << VT_WRAPPER("webSocket:didCloseWithCode:reason:wasClean:") << "code[" << code << "] sReason["
                << reason << "] ";
    if (const auto owner = cppThis()) {
        const CChallenge server = cppChallenge();
        // webSocketDidOpen clears this record, so one still pending means that the credentials
        // were never confirmed. That outweighs the close code: even a close with 1000 is posted as
        // an error here.
        if (server.HasId()) {
            owner->CancelCredentialRequest(server);
            setCppChallenge(CChallenge());
            const CChannelError error("Socket was closed before credentials has been received",
                                      CChannelError::eCHANNEL_NOT_CONNECTED);
            VT_LOG_WARNING << "[SECURITY] WARN " << VT_WRAPPER("webSocket:didCloseWithCode:reason:wasClean:")
                           << error;
            owner->PostError(error);
        } else if (code == 0 || code == 1000 || code == 1001) {
            // Code 1000 is a normal closure and 1001 an endpoint going away; together with 0 they
            // are reported as a plain close, without an error.
            owner->PostClosed();
        } else {
            // Without the ping-timeout flag, 1002 (protocol error) and 1003 (data of an
            // unsupported kind) get types of their own, and another code such as 1011 stays
            // eUNKNOWN. The close reason becomes the error's text.
            CChannelError::etErrorType type = CChannelError::eUNKNOWN;
            if (m_bClosingBecauseOfPingTimeout) {
                type = CChannelError::eCONNECTION_TIMEOUT;
            } else if (code == 1002) {
                type = CChannelError::eUNSUPORTED_PROTOCOL;
            } else if (code == 1003) {
                type = CChannelError::eUNSUPORTED_METHOD;
            }
            const CChannelError error(reason, type);
            VT_LOG_WARNING << "[SECURITY] WARN " << VT_WRAPPER("webSocket:didCloseWithCode:reason:wasClean:")
                           << error;
            owner->PostError(error);
        }
    }
    stopPingTimer();
}

// ---- Challenges ----

void VTWebsocketSessionWrapper::webSocketDidReceiveAuthenticationChallenge(const Socket&, const Challenge& challenge,
                                                                           ChallengeCompletion completion)
{
    answerChallenge(false, challenge, std::move(completion));
}

void VTWebsocketSessionWrapper::webSocketDidReceiveProxyAuthChallenge(const Socket&, const Challenge& challenge,
                                                                      ChallengeCompletion completion)
{
    answerChallenge(true, challenge, std::move(completion));
}

// Serves both kinds of challenge. It builds an authentication tool from the challenge's header,
// makes or updates the pending record, and asks the owner for credentials; the callback later
// turns them into the header value for the completion. The proxy and the server have separate
// records, so failures of one do not count for the other.
void VTWebsocketSessionWrapper::answerChallenge(bool proxy, const Challenge& challenge, ChallengeCompletion completion)
{
    const char* const operation = proxy ? "webSocket:didReceiveProxyAuthChallenge:withCompletionHandler:"
                                        : "webSocket:didReceiveAuthenticationChallenge:withCompletionHandler:";
    const char* const purpose = proxy ? "proxy authentication" : "authentication";
    const CEndpointInfo endpoint(challenge ? challenge->requestURL().AbsoluteString() : std::string());
    const bool secure = endpoint.GetScheme() == CEndpointInfo::eWSS || endpoint.GetScheme() == CEndpointInfo::eHTTPS;
    const std::shared_ptr<CWWWAuthenticateTool> tool =
        CWWWAuthenticateTool::Create(challenge ? challenge->wwwAuthenticateHeaderValue() : std::string(), secure, false,
                                     proxy ? eAUTH_TARGET_PROXY : eAUTH_TARGET_SERVER);
    // Captures what it needs by value, since the credentials may come after this method has
    // returned. It holds no reference to the wrapper, which is why its log prefixes are written
    // out.
    const auto callback = [completion, tool, endpoint, proxy](const std::shared_ptr<ICredential>& credential) {
        const char* const kind = proxy ? "Proxy authentication" : "Authentication";
        if (!credential || !tool) {
            VT_LOG_WARNING << "[SECURITY] WARN -[VTWebsocketSessionWrapper credentialCallback] " << kind
                           << " challenge completed with empty credentials.";
            completion(std::nullopt);
            return;
        }
        VT_LOG_INFO << "[SECURITY] INFO -[VTWebsocketSessionWrapper credentialCallback] " << kind
                    << " challenge completed.";
        // The credentials must be in the tool before it computes the header. The method and path
        // are passed because a scheme such as Digest covers them: a proxy is asked with CONNECT,
        // while the WebSocket handshake is a GET.
        tool->SetCredentials(credential);
        const CSecureString value =
            tool->NextAuthorizationHeader(HTTPMethodToString(proxy ? CHTTPRequest::eCONNECT : CHTTPRequest::eGET),
                                          endpoint.GetPath(), tool->EntityBodyHash(nullptr));
        completion(std::string(value.View()));
    };

    CChallenge record = proxy ? cppProxyChallenge() : cppChallenge();
    // No id means a first challenge. A record that is still pending means that the credentials
    // sent last were refused, so it is kept and its failure count rises: the second challenge in a
    // row gives 1, or 2 when the first already counted as a failure below.
    if (!record.HasId()) {
        std::string host = endpoint.GetHost();
        if (proxy) {
            host = challenge && challenge->proxyURL() ? challenge->proxyURL()->AbsoluteString() : std::string();
        }
        // Without a tool the record has an empty realm and accepts no kind of credential. The
        // request is still made, and the callback then completes with no value because the tool is
        // null.
        record = tool ? CChallenge(tool->GetRealm(), host, tool->AcceptsHa1(), tool->AcceptsNegotiateToken(),
                                   tool->AcceptsPortalUserToken(), tool->AcceptsAuthToken(), tool->AcceptsPassword(),
                                   "", proxy ? CChallenge::RealmsByAuthMethod()
                                             : ChallengeRealmsOf(tool->GetRealmsByAuthMethod()))
                      : CChallenge("", host, false, false, false, false, false, "", {});
        VT_LOG_INFO << "[SECURITY] INFO " << VT_WRAPPER(operation) << "Create challenge to fetch credentials for "
                    << purpose << ".";
    } else {
        record.IncrementFailureCount();
        VT_LOG_WARNING << "[SECURITY] WARN " << VT_WRAPPER(operation) << "Credentials for " << purpose
                       << " were not accepted, failure count = " << record.GetFailureCount();
    }
    const auto owner = cppThis();
    if (!owner) {
        return;
    }
    // The handshake already carried the owner's own Authorization header, so even the first server
    // challenge means a refusal: the count starts at 1 instead of 0.
    if (!proxy && record.GetFailureCount() == 0 && owner->HasAuthorizationHeader()) {
        record.IncrementFailureCount();
    }
    const auto provider =
        proxy ? owner->GetCoreFacilities()->CreateProxyCredentialProvider() : owner->GetCredentialProvider();
    if (!owner->RequestCredentials(provider, record, callback)) {
        const CChannelError error(proxy ? "Proxy credential provider not set for this session"
                                        : "Credential provider not set for this session",
                                  proxy ? CChannelError::ePROXY_AUTHENTICATION_ERROR
                                        : CChannelError::eINVALID_CREDENTIALS);
        VT_LOG_WARNING << "[SECURITY] WARN " << VT_WRAPPER(operation) << error;
        owner->PostError(error);
        return;
    }
    // Stored only when the request was taken up; a request that could not be made leaves the
    // earlier record unchanged. From here the record waits for an open, a failure, a close or a
    // repeated challenge.
    if (proxy) {
        setCppProxyChallenge(record);
    } else {
        setCppChallenge(record);
    }
}

// ---- Streams ----

void VTWebsocketSessionWrapper::webSocketNeedsStreams(const Socket&, platform::streams::NSInputStreamPtr& input,
                                                      platform::streams::NSOutputStreamPtr& output,
                                                      const std::string& host, std::uint32_t port)
{
    platform::streams::NSOutputStreamPtr plain;
    platform::streams::CreatePairWithSocketToHost(host, port, &input, &plain);
    // Wrapped before the owner is checked, so that the output is set on each path out of this
    // method. The VoIP property below is then set on the wrapping stream, not on the plain one.
    output = wrapStreamWithBandwidthManagerStream(plain);
    const auto owner = cppThis();
    if (!owner || !owner->IsVoIP()) {
        return;
    }
    // Major version 6 marks the streams, as does 0 for a version text that could not be read; from
    // 16 on, the streams stay unmarked and only a log line is written.
    if (m_nOperatingSystemMajorVersion.load() < 16) {
        VT_LOG_DEBUG << VT_WRAPPER("webSocket:needsReadStream:andWriteStream:forHost:andPort:")
                     << "Marking socket as VoIP";
        const std::string voip = platform::streams::NSStreamNetworkServiceTypeVoIP;
        // The two streams are marked independently, so a failure on the input does not keep the
        // output from being tried. A null stream counts as a failure in the log.
        const bool read = input && input->setProperty(voip, platform::streams::NSStreamNetworkServiceType);
        const bool write = output && output->setProperty(voip, platform::streams::NSStreamNetworkServiceType);
        VT_LOG_DEBUG << VT_WRAPPER("webSocket:needsReadStream:andWriteStream:forHost:andPort:")
                     << "Wavecrest setServiceType: setTypeReadSuccess[" << (read ? 1 : 0) << "] setTypeWriteSuccess["
                     << (write ? 1 : 0) << "] ";
    } else {
        VT_LOG_ERROR << VT_WRAPPER("webSocket:needsReadStream:andWriteStream:forHost:andPort:")
                     << "Cannot mark socket as VoIP";
    }
}

platform::streams::NSOutputStreamPtr VTWebsocketSessionWrapper::wrapStreamWithBandwidthManagerStream(
    const platform::streams::NSOutputStreamPtr& stream)
{
    const auto owner = cppThis();
    const auto bandwidth = owner ? owner->GetBandwidthSendStream() : nullptr;
    // With no owner or no bandwidth stream the plain stream comes back as it is, so the caller can
    // use the result in either case.
    if (!bandwidth) {
        return stream;
    }
    VT_LOG_INFO << "[SECURITY] INFO " << VT_WRAPPER("wrapStreamWithBandwidthManagerStream:") << "pBandwithSentStream["
                << bandwidth.get() << "]  maxStaticRate:" << bandwidth->GetMaxStaticRateKbps()
                << "kb/s maxDynamicRate:" << bandwidth->GetMaxDynamicRateKbps() << "kb/s";
    const auto throttled = WCSendStreamWithThrottling::initWithBandwithManager(bandwidth);
    // The inner stream is set before the wrapper is handed out, so the socket does not get a
    // throttling stream with nothing behind it.
    throttled->setThrottledStream(stream);
    return throttled;
}

}  // namespace vantorkit
