/*
 * Sends HTTP requests and follows each one through redirection, authentication and resending until
 * it ends in one of the caller's handlers. Send prepares the shared send data and hands it to
 * PlatformSend. The answer comes back to FirstResponseHandler or, after credentials were supplied,
 * to ResendResponseHandler, which decides whether a first or a further authentication round
 * follows. A 401 or 407 puts a tool into a map of server or proxy tools, and the provider's answer
 * then triggers the resend. The authentication target in the send data selects the record, key and
 * map the helpers work on, so it must be set before they are called. The handlers hold the session
 * weakly, so a request that outlives its session can still be ended.
 */
#include "base/http/HttpSession.h"

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/PowerManagement.h"
#include "base/StringUtils.h"
#include "base/http/ChannelError.h"
#include "base/http/CredentialProvider.h"
#include "base/http/DynamicProxyExceptionList.h"
#include "base/http/HttpSendData.h"
#include "base/http/WWWAuthenticateBearer.h"
#include "base/http/WWWAuthenticateTool.h"
#include "base/security/CertificateManager.h"

namespace vantorkit {
namespace {
constexpr char kClassName[] = "CHTTPSession";
constexpr std::int32_t kServerTarget = eAUTH_TARGET_SERVER;
constexpr std::int32_t kProxyTarget = eAUTH_TARGET_PROXY;
constexpr std::uint16_t kStatusUnauthorized = 401;
constexpr std::uint16_t kStatusProxyAuthenticationRequired = 407;
constexpr std::uint16_t kStatusServiceUnavailable = 503;
constexpr std::uint16_t kStatusFirstError = 400;
constexpr char kCancelledByUser[] = "Request canceled by user or credential provider";
constexpr char kSessionDeleted[] = "HTTPSession was deleted before processing of request was completed";

// Hosts of one outside mail service whose stored credentials replace a caller's own
// "Authorization" header instead of joining it. None are configured.
constexpr std::array<std::string_view, 0> kOutsideMailServiceHosts{};

// An absent header gives the same result as an empty one, so callers need only test a challenge
// for emptiness.
std::string HeaderValue(const CHTTPMessage& message, const char* name)
{
    const auto found = message.m_Headers.find(name);
    return found == message.m_Headers.end() ? std::string() : found->second;
}

bool IsSecureScheme(const CEndpointInfo& endpoint)
{
    return endpoint.GetScheme() == CEndpointInfo::eHTTPS || endpoint.GetScheme() == CEndpointInfo::eWSS;
}

// The search is by substring in the lower-cased key, so a listed host is found in a longer key
// too, and a listed name must itself be in lower case to match.
bool IsOutsideMailServiceHost(const std::string& key)
{
    if (kOutsideMailServiceHosts.empty()) {
        return false;
    }
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return ToLowerAscii(c); });
    return std::any_of(kOutsideMailServiceHosts.begin(), kOutsideMailServiceHosts.end(),
                       [&](std::string_view host) { return lower.find(host) != std::string::npos; });
}

// Methods 0 to 4 of a challenge are the scheme kinds Basic to Bearer.
CChallenge::RealmsByAuthMethod ChallengeRealms(const WWWAuthRealms& realms)
{
    CChallenge::RealmsByAuthMethod converted;
    for (const auto& [method, names] : realms) {
        // Methods outside this range are dropped. Subtracting eBASIC turns the first scheme into
        // index 0, whatever number the enumerator has.
        if (method >= eBASIC && method <= eBEARER) {
            converted[static_cast<std::int32_t>(method) - eBASIC] = names;
        }
    }
    return converted;
}

// A Bearer header value from an access token.
std::string BearerHeader(const std::shared_ptr<ICredential>& credential, const CHTTPRequest& request)
{
    internal::CWWWAuthenticateBearer bearer("");
    bearer.SetCredentials(credential);
    // The view refers to a temporary header value, so it is copied into a string before the full
    // expression ends.
    return std::string(bearer
                           .NextAuthorizationHeader(HTTPMethodToString(request.m_eType),
                                                    request.m_EndpointInfo.GetPath(), EmptyEntityBodyMD5)
                           .View());
}

// Runs its function when the last copy of a credential callback goes.
struct CAbandonGuard {
    explicit CAbandonGuard(std::function<void()> onAbandoned) : m_OnAbandoned(std::move(onAbandoned)) {}
    // The function must not be empty: calling an empty std::function throws, and an exception
    // leaving a destructor ends the program. It also runs after a normal answer, once the callback
    // is destroyed, so the function has to check for itself whether anything is left to do.
    ~CAbandonGuard() { m_OnAbandoned(); }
    CAbandonGuard(const CAbandonGuard&) = delete;
    CAbandonGuard& operator=(const CAbandonGuard&) = delete;
    std::function<void()> m_OnAbandoned;
};
// Lets go of a request's background task when the caller's handler has run, so
// that a request the handler sends runs under the same task.
class CBackgroundTaskRelease {
public:
    // Taking the share out of the send data leaves none there, so the CleanPowerManagementHandles
    // call that follows cannot release the background task early. The object must therefore be
    // created before that call and in the scope that runs the handler.
    explicit CBackgroundTaskRelease(CHTTPSendData& sendData) : m_pShare(sendData.TakeBackgroundTask()) {}
    ~CBackgroundTaskRelease()
    {
        // Empty when the request was not flagged to hold a background task, or when the task was
        // already let go.
        if (m_pShare) {
            m_pShare->Release();
        }
    }
    CBackgroundTaskRelease(const CBackgroundTaskRelease&) = delete;
    CBackgroundTaskRelease& operator=(const CBackgroundTaskRelease&) = delete;

private:
    std::shared_ptr<CHTTPBackgroundTaskShare> m_pShare;
};

// True, with a line saying so, when the request's task was cleared before this
// answer arrived (it was cancelled or already finished).
bool TaskAlreadyCleared(const CHTTPSendData& sendData, const char* method)
{
    if (sendData.HasTask()) {
        return false;
    }
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, method) << "The task has been already cleared. Ignore.";
    return true;
}
}  // namespace

// Gives one send its own headers without touching the stored request. Reads go to the stored
// request until the first Edit, so a request that needs no extra header is not copied. The stored
// request must outlive this object, and a reference taken from Get before the first Edit still
// names the stored request afterwards.
class CHTTPSession::COutgoingRequest {
public:
    explicit COutgoingRequest(const CHTTPRequest& stored) : m_pStored(&stored) {}
    // The address matters as well as the content: PlatformSend compares it with the stored
    // request's to tell whether the request may be read in place.
    const CHTTPRequest& Get() const { return m_Own ? *m_Own : *m_pStored; }
    // A copy of its own, made on the first change.
    CHTTPRequest& Edit()
    {
        // Later calls return the same copy, so a server header and a proxy header added one after
        // the other both end up in it.
        if (!m_Own) {
            m_Own.emplace(*m_pStored);
        }
        return *m_Own;
    }

private:
    const CHTTPRequest* m_pStored;
    std::optional<CHTTPRequest> m_Own;
};

const CHTTPRequest& CHTTPTask::GetRequest() const
{
    if (m_pRequest) {
        return *m_pRequest;
    }
    // Allocated once and not destroyed, so the reference stays usable even while static objects
    // are being torn down at exit.
    static const CHTTPRequest& kNone = *new CHTTPRequest();
    return kNone;
}

CHTTPSession::CHTTPSession(const std::shared_ptr<ICoreFacilities>& pCoreFacilities)
    : CCommonSession(pCoreFacilities)
{
    VT_ASSERT(pCoreFacilities != nullptr);
    m_pPowerManagement = pCoreFacilities->GetPowerManagement();
    VT_ASSERT_MSG(m_pPowerManagement != nullptr, "PowerManagement component is required for CHTTPSession");
    m_pBackgroundTask = std::make_shared<CHTTPBackgroundTaskShare>(m_pPowerManagement);
    std::ostringstream name;
    name << "HTTPSession[" << static_cast<const void*>(this) << "]";
    m_sName = name.str();
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "CHTTPSession") << "m_sName=" << m_sName
                 << ", Proxy fallback: " << (IsProxyFallbackEnabled() ? 1 : 0) << ";";
}

CHTTPSession::~CHTTPSession() { VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "~CHTTPSession") << "m_sName=" << m_sName; }

std::shared_ptr<CHTTPSession> CHTTPSession::SharedSession()
{
    // Works only while a shared_ptr owns the session, so neither the constructor nor the
    // destructor may use it, directly or through PlatformSend or WaitForCredentials.
    return std::static_pointer_cast<CHTTPSession>(shared_from_this());
}

// Routing and the user agent change the stored request, so they are settled before anything is
// sent. Authentication headers go into the outgoing copy only, which keeps them out of later
// resends. The caller gets the mediator and not the platform's task, because that task is replaced
// whenever the request waits or is sent again.
std::shared_ptr<CHTTPTask> CHTTPSession::Send(CHTTPRequest request, ResponseHandler cbResponseHandler,
                                              ErrorHandler onError, ProgressHandler onProgress)
{
    VT_ASSERT_MSG(cbResponseHandler, "cbResponseHandler must have a valid target.");
    if (IsLogLevelEnabled(eLOG_INFO)) {
        if (const auto manager = GetCertificateManager()) {
            VT_LOG_INFO << "[SECURITY] INFO " << VT_THIS_PREFIX(kClassName, "Send") << m_sName << " Private trust store "
                        << (manager->IsPrivateTrustStoreEnabled() ? "enabled" : "disabled") << ".";
        }
    }
    auto sendData = std::make_shared<CHTTPSendData>(std::move(request), std::move(cbResponseHandler), std::move(onError),
                                                    std::move(onProgress), m_pPowerManagement);
    RouteRequest(sendData->Request());
    auto mediator = std::make_shared<CHTTPTaskMediator>(sendData);
    // The send data owns the mediator while the mediator refers back weakly, so the two do not
    // keep each other alive. It has to be set before any task is stored, since the current task
    // lives in it.
    sendData->SetMediator(mediator);

    CHTTPRequest& stored = sendData->Request();
    // A user agent set by the caller wins; an empty one from the core facilities adds no header.
    if (stored.m_Headers.find(kHTTPHeaderUserAgent) == stored.m_Headers.end()) {
        // Absent, as just seen: stored without a second search, and without a copy.
        std::string userAgent = GetCoreFacilities()->GetUserAgent();
        if (!userAgent.empty()) {
            stored.AddDistinctHeader(kHTTPHeaderUserAgent, std::move(userAgent));
        }
    }
    // Named once: not a string built per request.
    static const std::string& kPowerReason = *new std::string("CHTTPSession::Send");
    sendData->SetPowerRequirementID(m_pPowerManagement->AddNetworkPowerRequirement(0, kPowerReason));
    if (stored.m_bHoldBackgroundTaskDuringExecution) {
        sendData->HoldBackgroundTask(m_pBackgroundTask);
    }

    COutgoingRequest toSend(stored);
    // Without preemptive authentication the stored credentials are not used here, and a header
    // from them is added only once the server or proxy has sent a challenge.
    if (m_bPreemptiveAuthentication) {
        ApplyStoredAuthentication(*sendData, toSend);
    }
    // True means that the request is parked until a token is refreshed. CredentialsRefreshed then
    // does the sending, so going on here would send it twice.
    if (StartAccessTokenStep(sendData, toSend)) {
        return mediator;
    }
    PlatformSend(sendData, toSend.Get(), false, nullptr);
    return mediator;
}

// Settles the proxy for a request before it is sent; afterwards m_pProxyInfo is not null. The
// proxy chosen by the caller survives only when proxies are enabled and the host is not on the
// exception list.
void CHTTPSession::RouteRequest(CHTTPRequest& request)
{
    if (!request.m_pProxyInfo) {
        request.m_pProxyInfo = std::make_shared<CProxyInfo>();
    }
    const CProxyInfo& direct = CProxyInfo::Direct();
    if (!IsProxyEnabled()) {
        *request.m_pProxyInfo = direct;
        return;
    }
    const std::string hostPort = request.m_EndpointInfo.GetHostAndPort(true);
    const auto exceptions = GetCoreFacilities()->GetDynamicProxyExceptionList();
    const CProxyInfo::eProxyType type = request.m_pProxyInfo->GetType();
    // A missing list means no exceptions. A request that is already direct is left alone, which
    // also spares the warning.
    if (type != CProxyInfo::eDIRECT && exceptions && exceptions->Contains(hostPort)) {
        std::ostringstream typeName;
        ProxyTypeToString(typeName, type);
        VT_LOG_WARNING << VT_THIS_PREFIX(kClassName, "Send") << m_sName << " request=" << request
                       << ": Overwriting proxy setting from eProxyType=" << typeName.str()
                       << " to direct connection, because sRequestHostPort=" << hostPort
                       << " was found on dynamic proxy exception list.";
        *request.m_pProxyInfo = direct;
    }
}

void CHTTPSession::SetPreemptiveAuthentication(bool preemptive)
{
    m_bPreemptiveAuthentication = preemptive;
    // Entries still counted as in use survive this purge, because an authentication is working
    // with them. They go when ReleaseToolUse gives up the last use.
    if (!preemptive) {
        PurgeIdleCredentialEntries();
    }
}

void CHTTPSession::PurgeIdleCredentialEntries()
{
    for (ToolMap* map : {&m_ServerTools, &m_ProxyTools}) {
        for (auto entry = map->begin(); entry != map->end();) {
            // erase returns the iterator after the removed entry; advancing an erased iterator
            // would be undefined. A count of zero or below means that no authentication is using
            // the entry.
            entry = entry->second.useCount <= 0 ? map->erase(entry) : std::next(entry);
        }
    }
}

void CHTTPSession::ConfirmTaskCredentials(const std::shared_ptr<CHTTPTask>& task)
{
    // A null task or one of another kind fails the cast and is ignored. The challenge confirmed is
    // the one last put into the mediator, by SendRequestWithNewCredentials or
    // StartAccessTokenStep.
    if (const auto mediator = std::dynamic_pointer_cast<CHTTPTaskMediator>(task)) {
        CredentialsWereAccepted(mediator->GetChallenge());
    }
}

// Gives the key under which the current target's tool is filed. When the proxy is not known by
// name, a key is derived from the server's: server key "k1" gives "proxyFor=k1". Storing and
// finding a tool both go through here for a proxy, so a change to the form affects both alike.
std::string CHTTPSession::GetCredentialKey(CHTTPSendData& sendData) const
{
    if (sendData.GetAuthenticationTarget() == kProxyTarget) {
        const std::string& key = sendData.ProxyCredentialData().m_sKey;
        return key.empty() ? "proxyFor=" + sendData.ServerCredentialData().m_sKey : key;
    }
    return sendData.GetCredentialData().m_sKey;
}

// Returns the live map, so an index into it can add an entry. An unknown target is fatal and does
// not fall back to one of the maps, which keeps one side's credentials from being filed under the
// other.
CHTTPSession::ToolMap& CHTTPSession::ToolsOf(std::int32_t target)
{
    switch (target) {
    case kServerTarget:
        return m_ServerTools;
    case kProxyTarget:
        return m_ProxyTools;
    default:
        VT_FATAL("Unhandled switch case");
    }
}

// The server's provider is the session's own, while the proxy's comes from the core facilities.
std::shared_ptr<ICredentialProvider> CHTTPSession::GetCredentialProvider(std::int32_t target)
{
    switch (target) {
    case kServerTarget:
        return GetCredentialProvider();
    case kProxyTarget:
        return GetCoreFacilities()->CreateProxyCredentialProvider();
    default:
        VT_FATAL("Unhandled switch case");
    }
}

// ---- Sending and answers ----

namespace {
// The handlers of a send without a challenge to withdraw hold the send data by a plain
// pointer (kept alive by the platform half as their owner): stored in place, not on the heap.
struct CPlatformResponse {
    CHTTPSendData* sendData;
    bool resend;
};
struct CPlatformError {
    CHTTPSendData* sendData;
};
// Common std::function implementations store a callable in place only when it is small and
// trivially copyable. Adding a member such as a shared_ptr would stop the build here instead of
// quietly costing an allocation per send.
static_assert(std::is_trivially_copyable_v<CPlatformResponse> && std::is_trivially_copyable_v<CPlatformError>);
}  // namespace

// Hands one attempt to the platform half and ties its answer back to the send data. The resend
// flag picks the response handler. withdrawOnError names a credential request to withdraw should
// the transport fail; it may point to a local of the caller and is read only during this call.
void CHTTPSession::PlatformSend(const SendDataPtr& sendData, const CHTTPRequest& request, bool resend,
                                const CChallenge* withdrawOnError)
{
    // Set before the send because the handlers look the session up when they run, not when they
    // are made.
    sendData->SetSession(SharedSession());
    // A challenge is copied only for a request that has one to withdraw.
    ErrorHandler onError;
    if (withdrawOnError != nullptr) {
        // The challenge is copied into the handler, since the caller's own may be gone by the time
        // an error arrives.
        onError = [sendData, withdrawn = *withdrawOnError](const CChannelError& error) {
            OnPlatformError(sendData->Session(), sendData, error, &withdrawn);
        };
    } else {
        onError = [link = CPlatformError{sendData.get()}](const CChannelError& error) {
            // Takes ownership for the length of the handler. Finishing the request clears its
            // task, which could otherwise drop the last owner while the data is still in use.
            const SendDataPtr data = link.sendData->shared_from_this();
            OnPlatformError(data->Session(), data, error, nullptr);
        };
    }
    ResponseHandler onResponse = [link = CPlatformResponse{sendData.get(), resend}](const CHTTPResponse& response) {
        const SendDataPtr data = link.sendData->shared_from_this();
        if (link.resend) {
            ResendResponseHandler(data->Session(), response, data);
        } else {
            FirstResponseHandler(data->Session(), response, data);
        }
    };
    // The stored request changes only once an answer has come: the platform half may read it in place.
    std::shared_ptr<const void> owner =
        &request == &sendData->Request() ? std::shared_ptr<const void>(sendData, &sendData->Request()) : sendData;
    // For the stored request, owner is an aliasing pointer: it points at that request but shares
    // ownership of the whole send data. An edited request is a local of the caller and dies soon
    // after this call, so for it owner points at the send data and keeps only that alive.
    const auto task = PlatformSpecSend(request, std::move(onResponse), std::move(onError), sendData->ProgressHandler(),
                                       resend, std::move(owner));
    // Until this runs, a first send has no current task and its answer would be ignored as
    // belonging to a cleared one. The platform half must therefore not answer from inside
    // PlatformSpecSend. On a resend this replaces the task that waited for credentials.
    sendData->UpdateTask(task);
}

void CHTTPSession::OnPlatformError(const WeakSession& weakSession, const SendDataPtr& sendData,
                                   const CChannelError& error, const CChallenge* withdraw)
{
    const auto session = weakSession.lock();
    if (!session) {
        VT_LOG_WARNING << VT_STATIC_PREFIX(kClassName, "OnPlatformError")
                       << "Failed to obtain pointer to HttpSession while handling error.";
    } else if (withdraw != nullptr) {
        session->CancelCredentialRequest(*withdraw);
    }
    // Needs no session: the caller still gets the platform's own error when the session has gone,
    // and only the withdrawal is left out.
    FinishWithError(sendData, error);
}

void CHTTPSession::FinishWithError(const SendDataPtr& sendData, const CChannelError& error)
{
    const CBackgroundTaskRelease release(*sendData);
    sendData->CleanPowerManagementHandles();
    // Cleared before the handler runs, so an answer arriving later is dropped by
    // TaskAlreadyCleared and the caller is not called again for it.
    sendData->ClearTask();
    sendData->DeliverError(error);
}

void CHTTPSession::Deliver(const SendDataPtr& sendData, const CHTTPResponse& response)
{
    const CBackgroundTaskRelease release(*sendData);
    // Cleared first, so that the handler sees its request done.
    sendData->CleanPowerManagementHandles();
    sendData->ClearTask();
    sendData->DeliverResponse(response);
}

void CHTTPSession::CancelHTTPRequestForData(const SendDataPtr& sendData)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "CancelHTTPRequestForData") << *sendData;
    FinishWithError(sendData, CChannelError(kSessionDeleted, CChannelError::eCANCELLED));
}

// Handles an answer that no earlier attempt at the same target preceded. The steps go from special
// to general: record redirections, look at the status, try to authenticate, and otherwise settle
// the credentials and deliver. A step that takes the request over returns early, because it has
// finished the request or will resend it.
void CHTTPSession::FirstResponseHandler(const WeakSession& weakSession, const CHTTPResponse& response,
                                        const SendDataPtr& sendData)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "FirstResponseHandler") << *sendData << " response=" << response;
    if (TaskAlreadyCleared(*sendData, "FirstResponseHandler")) {
        return;
    }
    const auto session = weakSession.lock();
    if (!session) {
        CancelHTTPRequestForData(sendData);
        return;
    }
    // Has to come before the status is looked at. A 401 after a redirection comes from the new
    // host, and the fresh server record is built from the request's target as changed here.
    sendData->ApplyRedirections(response.m_Redirections);
    std::string challengeText;
    std::string location;
    // True only when the request is already finished. For a 401 or 407 it returns false with the
    // challenge text filled in and the matching target set.
    if (session->HandleStatusCodeForFirstResponse(response, *sendData, challengeText, location)) {
        VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "FirstResponseHandler")
                     << "The request was handled on status code level.";
        return;
    }
    // With the flag off, a 401 or 407 is passed to the caller like any other answer and no
    // credential request is withdrawn.
    const bool authenticate = sendData->Request().m_bHandleAuthenticationChallenge;
    if (authenticate && !challengeText.empty() &&
        session->HandleAuthenticationHeaderForFirstResponse(sendData, challengeText, location, response.m_sURL)) {
        VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "FirstResponseHandler")
                     << "The request was handled on authentication header level.";
        return;
    }
    const CChallenge& challenge = sendData->GetCredentialData().m_Challenge;
    // Anything below 400 counts as acceptance: a 204 confirms the credentials, while a 404
    // withdraws the credential request if the request handles challenges.
    if (response.m_usStatusCode < kStatusFirstError) {
        session->CredentialsWereAccepted(challenge);
    } else if (authenticate) {
        session->CancelCredentialRequest(challenge);
    }
    Deliver(sendData, response);
}

// Decides what the answer to a resend says about the credentials just tried. Suppose a 407 was
// answered, leaving one proxy attempt. Another 407 without redirections finds that attempt and
// goes to NextResponseHandler. A 401 or a 200 switches to the server, whose record has no attempt
// yet: the proxy let the request through, so its credentials are confirmed and
// FirstResponseHandler takes over.
void CHTTPSession::ResendResponseHandler(const WeakSession& weakSession, const CHTTPResponse& response,
                                         const SendDataPtr& sendData)
{
    if (TaskAlreadyCleared(*sendData, "ResendResponseHandler")) {
        return;
    }
    // Bound before the target is switched below; afterwards GetCredentialData could return the
    // other side's record.
    const CHTTPCredentialData& previous = sendData->GetCredentialData();
    const bool previousTried = previous.m_ulAttempts > 0;
    const CChallenge previousChallenge = previous.m_Challenge;
    sendData->SetAuthenticationTarget(response.m_usStatusCode == kStatusProxyAuthenticationRequired ? kProxyTarget
                                                                                                   : kServerTarget);
    // A redirection likewise shows that the previous target accepted the credentials, and the new
    // location has to start its own first round.
    if (sendData->GetCredentialData().m_ulAttempts == 0 || !response.m_Redirections.empty()) {
        if (previousTried) {
            // Without a session there is nothing to confirm to; FirstResponseHandler then cancels
            // the request.
            if (const auto session = weakSession.lock()) {
                session->CredentialsWereAccepted(previousChallenge);
            }
        }
        FirstResponseHandler(weakSession, response, sendData);
        return;
    }
    NextResponseHandler(weakSession, response, sendData);
}

void CHTTPSession::NextResponseHandler(const WeakSession& weakSession, const CHTTPResponse& response,
                                       const SendDataPtr& sendData)
{
    const std::uint16_t status = response.m_usStatusCode;
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "NextResponseHandler") << *sendData
                 << " url=" << sendData->Request().m_EndpointInfo.GetURL() << " StatusCode=" << status;
    if (TaskAlreadyCleared(*sendData, "NextResponseHandler")) {
        return;
    }
    const auto session = weakSession.lock();
    if (!session) {
        VT_LOG_ERROR << VT_STATIC_PREFIX(kClassName, "NextResponseHandler") << "Cannot obtain HTTP session pointer.";
        CancelHTTPRequestForData(sendData);
        return;
    }
    std::string challengeText;
    if (status == kStatusProxyAuthenticationRequired) {
        challengeText = HeaderValue(response, kHTTPHeaderProxyAuthenticate);
        sendData->SetAuthenticationTarget(kProxyTarget);
        // Refreshed on each 407, as the answer says which proxy refused; the key must be right
        // before a tool is filed under it.
        SetProxyTarget(response, *sendData);
    } else if (status == kStatusUnauthorized) {
        challengeText = HeaderValue(response, kHTTPHeaderWWWAuthenticate);
        // Unlike in the first round, the server record is not reset here. Its attempts, failure
        // count and last credentials have to carry over from one refusal to the next.
        sendData->SetAuthenticationTarget(kServerTarget);
    } else {
        sendData->SetAuthenticationTarget(kServerTarget);
        if (status < kStatusFirstError) {
            VT_LOG_INFO << "[SECURITY] INFO " << VT_STATIC_PREFIX(kClassName, "NextResponseHandler")
                        << "AuthenticationAttempt: Credentials were accepted.";
            session->CredentialsWereAccepted(sendData->ServerCredentialData().m_Challenge);
            Deliver(sendData, response);
            return;
        }
    }
    VT_LOG_WARNING << "[SECURITY] WARN " << VT_STATIC_PREFIX(kClassName, "NextResponseHandler")
                   << "Connection attempt failed with following HTTP status code: " << status << ".";
    CHTTPCredentialData& data = sendData->GetCredentialData();
    // Reached by a 401 or 407 without a challenge header and by other errors. A 403, for example,
    // cannot be cured by new credentials, so the request for them is withdrawn and the 403
    // delivered.
    if (challengeText.empty()) {
        session->CancelCredentialRequest(data.m_Challenge);
        Deliver(sendData, response);
        return;
    }
    const bool taken = data.m_ulAttempts > 0
                           ? session->NextAuthenticationAttempt(challengeText, sendData, response.m_sURL)
                           : session->FirstAuthenticationAttempt(challengeText, sendData, "", response.m_sURL);
    if (taken) {
        return;
    }
    VT_LOG_ERROR << VT_STATIC_PREFIX(kClassName, "NextResponseHandler")
                 << "Failed to initialize next authentication attempt.";
    // The caller receives the 401 or 407 itself, not an error, when no further attempt can be
    // made.
    Deliver(sendData, response);
}

// ---- Authentication ----

bool CHTTPSession::StartAccessTokenStep(const SendDataPtr& sendData, COutgoingRequest& toSend)
{
    const std::shared_ptr<ICredentialProvider> provider = GetCredentialProvider();
    // Looks at the outgoing request and not the stored one, so a header just added by
    // ApplyStoredAuthentication counts as well as one set by the caller.
    if (!provider || toSend.Get().m_Headers.count(kHTTPHeaderAuthorization) != 0) {
        return false;
    }
    const auto tool = m_ServerTools.find(sendData->ServerCredentialData().m_sKey);
    // A tool that already holds credentials for this server takes precedence over a token.
    if (tool != m_ServerTools.end() && tool->second.tool && tool->second.tool->HasCredentials()) {
        return false;
    }
    // An access token never leaves a TLS connection.
    const CHTTPRequest& request = sendData->Request();
    const auto tokens = std::dynamic_pointer_cast<ICredentialProviderInternal>(provider);
    if (!tokens || !IsSecureScheme(request.m_EndpointInfo)) {
        return false;
    }
    // No server has answered yet, so this challenge is made up for the provider: it carries the
    // host and the URL, an empty realm and no accepted credential kinds.
    CChallenge challenge("", request.m_EndpointInfo.GetHost(), false, false, false, false, false, "", {});
    challenge.SetRequestURL(request.m_EndpointInfo.GetURL());
    const std::shared_ptr<ICredential> cached = tokens->GetCachedCredentials(&challenge);
    if (cached && !cached->GetAccessToken().empty()) {
        VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "Send") << "Setting 'Authorization' header with cached access token.";
        CHTTPRequest& edited = toSend.Edit();
        edited.AddHeader(kHTTPHeaderAuthorization, BearerHeader(cached, edited));
        // Remembered so that FirstAuthenticationAttempt can count a following challenge as a
        // failure of this token.
        sendData->SetAuthorizedByAccessToken(true);
        return false;
    }
    // Made before the provider is asked, and it makes the waiting task current. No tool has been
    // counted for this request yet, so cancelling must not release one, hence the false.
    CredentialCallback callback = WaitForCredentials(sendData, false, &CHTTPSession::CredentialsRefreshed);
    auto receiver = std::make_shared<CCredentialReceiver>(challenge, std::move(callback));
    const auto pending = tokens->RefreshExpiredCredential(&challenge, receiver);
    // No refresh was started, so the request goes out without a token. Clearing the waiting task
    // also makes the abandon guard harmless: when the unused callback is destroyed, its check
    // finds another task or none.
    if (!pending) {
        sendData->ClearTask();
        return false;
    }
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "Send") << "Waiting for refreshed credentials.";
    // Takes over the challenge of the pending request in place of the one built above, because
    // cancelling and CredentialsRefreshed later withdraw by this record.
    sendData->ServerCredentialData().m_Challenge = pending->GetChallenge();
    sendData->Mediator()->SetChallenge(pending->GetChallenge());
    AddPendingCredentialRequest(pending->GetChallenge(), provider, receiver);
    return true;
}

// Continues a request parked by StartAccessTokenStep. A null credential or an empty token does not
// end it: the request is sent without the token, and a challenge then goes the normal way through
// FirstResponseHandler.
void CHTTPSession::CredentialsRefreshed(const WeakSession& weakSession, const std::shared_ptr<ICredential>& credential,
                                        const SendDataPtr& sendData)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "CredentialsRefreshed") << credential << " " << *sendData;
    if (TaskAlreadyCleared(*sendData, "CredentialsRefreshed")) {
        return;
    }
    const auto session = weakSession.lock();
    if (!session) {
        CancelHTTPRequestForData(sendData);
        return;
    }
    // The token goes into a copy, so that it does not stay in the stored request and reappear in a
    // resend with other credentials.
    CHTTPRequest toSend(sendData->Request());
    if (credential && !credential->GetAccessToken().empty()) {
        VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "CredentialsRefreshed")
                     << "Setting 'Authorization' header with refreshed access token.";
        toSend.AddHeader(kHTTPHeaderAuthorization, BearerHeader(credential, toSend));
        sendData->SetAuthorizedByAccessToken(true);
    }
    const CChallenge challenge = sendData->ServerCredentialData().m_Challenge;
    session->PlatformSend(sendData, toSend, false, &challenge);
}

// Adds what the stored tools can supply, separately for the server and the proxy. Used for a
// preemptive first send and for a resend after new credentials, which works whether or not
// preemptive authentication is on.
void CHTTPSession::ApplyStoredAuthentication(CHTTPSendData& sendData, COutgoingRequest& toSend)
{
    const CHTTPRequest& request = sendData.Request();
    const std::string& serverKey = sendData.ServerCredentialData().m_sKey;
    const auto server = m_ServerTools.find(serverKey);
    if (server != m_ServerTools.end() && server->second.tool && server->second.tool->HasCredentials()) {
        CWWWAuthenticateTool& tool = *server->second.tool;
        // The value is built from this request's method, path and body, so it is made for each
        // send and not kept for another.
        const CSecureString value = tool.NextAuthorizationHeader(
            HTTPMethodToString(request.m_eType), request.m_EndpointInfo.GetPath(), tool.EntityBodyHash(request.m_Data));
        // An empty value adds no header and makes no copy of the request.
        if (!value.View().empty()) {
            CHTTPRequest& edited = toSend.Edit();
            if (IsOutsideMailServiceHost(serverKey)) {
                edited.m_Headers.erase(kHTTPHeaderAuthorization);
            }
            edited.AddHeader(kHTTPHeaderAuthorization, std::string(value.View()));
        }
    }
    // Besides saving work, this keeps GetCredentialKey from creating a proxy record for a request
    // that has met no proxy challenge.
    if (m_ProxyTools.empty()) {
        return;
    }
    const std::int32_t target = sendData.GetAuthenticationTarget();
    // GetCredentialKey reads the current target, so it is switched for one call and put back. Left
    // on the proxy, it would make SendRequestWithNewCredentials release the proxy's tool where it
    // meant the server's.
    sendData.SetAuthenticationTarget(kProxyTarget);
    const std::string proxyKey = GetCredentialKey(sendData);
    sendData.SetAuthenticationTarget(target);
    const auto proxy = m_ProxyTools.find(proxyKey);
    if (proxy != m_ProxyTools.end() && proxy->second.tool && proxy->second.tool->HasCredentials()) {
        CWWWAuthenticateTool& tool = *proxy->second.tool;
        // Over TLS the proxy sees only the request to open a tunnel. An HTTPS GET is therefore
        // authorized towards it as CONNECT, a plain HTTP GET as GET.
        const std::string method =
            IsSecureScheme(request.m_EndpointInfo) ? std::string("CONNECT") : HTTPMethodToString(request.m_eType);
        const CSecureString value = tool.NextAuthorizationHeader(method, request.m_EndpointInfo.GetPath(),
                                                                 tool.EntityBodyHash(request.m_Data));
        if (!value.View().empty()) {
            toSend.Edit().AddHeader(kHTTPHeaderProxyAuthorization, std::string(value.View()));
        }
    }
}

// Takes the proxy's identity from the answer. Without proxy information both fields become empty,
// and GetCredentialKey falls back to the key derived from the server's.
void CHTTPSession::SetProxyTarget(const CHTTPResponse& response, CHTTPSendData& sendData)
{
    CHTTPCredentialData& proxy = sendData.ProxyCredentialData();
    proxy.m_sHost = response.m_pProxyInfo ? response.m_pProxyInfo->GetHost() : std::string();
    proxy.m_sKey = response.m_pProxyInfo ? response.m_pProxyInfo->GetHostPort() : std::string();
}

// Sorts a first answer by status. It returns true only for a 503, which it delivers itself. In the
// other cases it sets the target, on which the caller's next GetCredentialData depends. The
// location is filled in only for a 401.
bool CHTTPSession::HandleStatusCodeForFirstResponse(const CHTTPResponse& response, CHTTPSendData& sendData,
                                                    std::string& challengeText, std::string& location)
{
    switch (response.m_usStatusCode) {
    case kStatusServiceUnavailable: {
        // Passed on as delivered; the request is done like any other.
        const CBackgroundTaskRelease release(sendData);
        sendData.CleanPowerManagementHandles();
        sendData.ClearTask();
        sendData.DeliverResponse(response, false);
        return true;
    }
    case kStatusProxyAuthenticationRequired:
        challengeText = HeaderValue(response, kHTTPHeaderProxyAuthenticate);
        sendData.SetAuthenticationTarget(kProxyTarget);
        SetProxyTarget(response, sendData);
        return false;
    case kStatusUnauthorized:
        challengeText = HeaderValue(response, kHTTPHeaderWWWAuthenticate);
        location = HeaderValue(response, kHTTPHeaderLocation);
        sendData.SetAuthenticationTarget(kServerTarget);
        // Starts the server's record afresh, so attempts and credentials from a host before a
        // redirection are not held against the present one.
        sendData.ResetServerCredentialData();
        return false;
    default:
        sendData.SetAuthenticationTarget(kServerTarget);
        return false;
    }
}

bool CHTTPSession::HandleAuthenticationHeaderForFirstResponse(const SendDataPtr& sendData,
                                                              const std::string& challengeText,
                                                              const std::string& location,
                                                              const std::string& responseURL)
{
    if (challengeText.empty()) {
        return false;
    }
    // The list grows over all answers to the request, so a chain alternating between redirections
    // and challenges also meets this limit. The result is true because the request has been
    // finished and must not be delivered again.
    if (sendData->Redirections().size() > kMaxRedirections) {
        FinishWithError(sendData, CChannelError("Too many redirects.", CChannelError::eUNKNOWN));
        return true;
    }
    VT_LOG_INFO << "[SECURITY] INFO " << VT_THIS_PREFIX(kClassName, "HandleAuthenticationHeaderForFirstResponse")
                << "Connection requires authentication, retrying connecting using appropriate credentials.";
    return FirstAuthenticationAttempt(challengeText, sendData, location, responseURL);
}

// Builds a tool from the challenge and files it for the current target. It replaces a tool already
// stored under the key, so requests to the same host share one entry. Null means that no tool
// could be made; the map is then untouched and there is no use to release.
std::shared_ptr<CWWWAuthenticateTool> CHTTPSession::CreateAuthenticationTool(CHTTPSendData& sendData,
                                                                             const std::string& challengeText,
                                                                             bool secure)
{
    const std::int32_t target = sendData.GetAuthenticationTarget();
    auto tool = CWWWAuthenticateTool::Create(challengeText, secure, false, static_cast<etAuthenticationTarget>(target));
    if (tool) {
        ToolEntry& entry = ToolsOf(target)[GetCredentialKey(sendData)];
        entry.tool = tool;
        // Each increment needs one ReleaseToolUse: after the resend, on refusal by the provider,
        // or on cancelling. Two requests challenged under the same key give a count of 2.
        ++entry.useCount;
    }
    return tool;
}

// Starts a round with a new challenge built from the tool and asks the provider for credentials.
// True means that the provider has the request, and CredentialsReceived will continue it; false
// leaves the answer to be delivered by the caller.
bool CHTTPSession::FirstAuthenticationAttempt(const std::string& challengeText, const SendDataPtr& sendData,
                                              const std::string& location, const std::string& responseURL)
{
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "FirstAuthenticationAttempt")
                 << "CMessagingLogUtils::HideSensitiveData(sWWWAuthenticateHeader)="
                 << MaskSensitiveLogData(challengeText) << " " << *sendData << " sLocationHeader=" << location;
    CHTTPRequest& request = sendData->Request();
    const auto tool = CreateAuthenticationTool(*sendData, challengeText, IsSecureScheme(request.m_EndpointInfo));
    CHTTPCredentialData& data = sendData->GetCredentialData();
    // Counted even when no tool can be made. ResendResponseHandler only needs to know whether this
    // is zero.
    ++data.m_ulAttempts;
    if (!tool) {
        return false;
    }
    // For a proxy the credential key serves as the host, so the challenge has a name for it even
    // when the answer carried no proxy information.
    const std::string host = sendData->GetAuthenticationTarget() == kProxyTarget ? GetCredentialKey(*sendData)
                                                                                  : data.m_sHost;
    data.m_Challenge = CChallenge(tool->GetRealm(), host, tool->AcceptsHa1(), tool->AcceptsNegotiateToken(),
                                  tool->AcceptsPortalUserToken(), tool->AcceptsAuthToken(), tool->AcceptsPassword(),
                                  location, ChallengeRealms(tool->GetRealmsByAuthMethod()));
    data.m_Challenge.SetNegotiateData(tool->GetNegotiateAuthData());
    // The URL keys the provider's token cache: the request's own when the answer names none.
    data.m_Challenge.SetRequestURL(responseURL.empty() ? request.m_EndpointInfo.GetURL() : responseURL);
    // The flag is cleared so that one token counts as one failure and not again in a later round.
    if (sendData->IsAuthorizedByAccessToken()) {
        data.m_Challenge.IncrementFailureCount();
        sendData->SetAuthorizedByAccessToken(false);
    }
    if (RequestCredentialsForData(sendData)) {
        return true;
    }
    ReleaseToolUse(*sendData);
    return false;
}

// Handles a refusal after credentials were tried. It updates the existing challenge, where the
// first attempt builds a new one, so that the failure count keeps growing across rounds.
bool CHTTPSession::NextAuthenticationAttempt(const std::string& challengeText, const SendDataPtr& sendData,
                                             const std::string& responseURL)
{
    CHTTPCredentialData& data = sendData->GetCredentialData();
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "NextAuthenticationAttempt") << *sendData
                 << " Challenge: " << data.m_Challenge;
    const bool secure = IsSecureScheme(sendData->Request().m_EndpointInfo);
    const auto tool = CreateAuthenticationTool(*sendData, challengeText, secure);
    ++data.m_ulAttempts;
    if (!tool) {
        return false;
    }
    // A stale challenge rejects the nonce, not the credentials. The last ones are sent again
    // without asking the provider and without raising the failure count.
    if (tool->IsStale() && data.m_pLastCredentials) {
        VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "NextAuthenticationAttempt")
                     << "Previous nonce has expired, re-using the last credentials: "
                     << "pCredentialData->m_pLastCredentials=" << data.m_pLastCredentials;
        SendRequestWithNewCredentials(sendData, data.m_pLastCredentials);
        return true;
    }
    // Checked before the count is raised. At exactly kMaxFailureCount the provider is asked once
    // more and the count goes one above the limit; the next refusal that is not stale ends here.
    if (data.m_Challenge.GetFailureCount() > kMaxFailureCount) {
        ReleaseToolUse(*sendData);
        CancelCredentialRequest(data.m_Challenge);
        return false;
    }
    data.m_Challenge.IncrementFailureCount();
    data.m_Challenge.SetNegotiateData(tool->GetNegotiateAuthData());
    data.m_Challenge.SetRequestURL(responseURL.empty() ? sendData->Request().m_EndpointInfo.GetURL() : responseURL);
    if (RequestCredentialsForData(sendData)) {
        return true;
    }
    ReleaseToolUse(*sendData);
    return false;
}

// Parks a request and returns the callback through which its credentials arrive. Three things can
// end the wait: an answer runs onAnswer, cancelling the task runs CancelCredentialRequestForData,
// and dropping every copy of the callback triggers the guard.
CredentialCallback CHTTPSession::WaitForCredentials(
    const SendDataPtr& sendData, bool releaseToolOnCancel,
    void (*onAnswer)(const WeakSession&, const std::shared_ptr<ICredential>&, const SendDataPtr&))
{
    const WeakSession weak = SharedSession();
    // The send data owns the waiting task through its mediator, so a strong reference in the task
    // would form a cycle. The callback holds a strong one and keeps the request alive while the
    // provider works.
    const std::weak_ptr<CHTTPSendData> weakData = sendData;
    auto waitTask = std::make_shared<CHTTPWaitForCredentialsTask>(sendData->Request(), [weak, weakData,
                                                                                        releaseToolOnCancel] {
        if (const auto data = weakData.lock()) {
            CancelCredentialRequestForData(weak, data, releaseToolOnCancel);
        }
    });
    // Current before the provider is asked: it may answer at once.
    sendData->UpdateTask(waitTask);
    // Should the request be dropped unanswered (its session went), the request ends.
    const std::weak_ptr<CHTTPTask> weakWait = waitTask;
    // Copies of the callback share one guard, which fires when the last of them goes. The check is
    // posted to the event loop because that may happen in the middle of other work, such as the
    // session's destruction. The core facilities are captured since the session may no longer
    // exist.
    auto guard = std::make_shared<CAbandonGuard>([facilities = GetCoreFacilities(), sendData, weakWait] {
        facilities->PostEventLoopMethod([sendData, weakWait] {
            const auto wait = weakWait.lock();
            // After a normal answer the waiting task has been replaced or cleared, so nothing
            // happens. Comparing with this particular task also leaves a later wait of the same
            // request alone.
            if (wait && sendData->Mediator()->GetCurrentTask() == wait) {
                CancelHTTPRequestForData(sendData);
            }
        });
    });
    // The guard is captured only for its lifetime; the call itself does not use it.
    return [weak, sendData, onAnswer, guard](const std::shared_ptr<ICredential>& credential) {
        onAnswer(weak, credential, sendData);
    };
}

bool CHTTPSession::RequestCredentialsForData(const SendDataPtr& sendData)
{
    CHTTPCredentialData& data = sendData->GetCredentialData();
    VT_LOG_DEBUG << VT_THIS_PREFIX(kClassName, "RequestCredentialsForData") << *sendData << " " << data.m_Challenge;
    // Fetched before WaitForCredentials replaces it. If the provider does not take the request, it
    // is put back, and the guard of the dropped callback then finds a different current task.
    const std::shared_ptr<CHTTPTask> previous = sendData->Mediator()->GetCurrentTask();
    // Here a tool use has been counted by CreateAuthenticationTool, so cancelling the wait has to
    // release it.
    CredentialCallback callback = WaitForCredentials(sendData, true, &CHTTPSession::CredentialsReceived);
    if (RequestCredentials(GetCredentialProvider(sendData->GetAuthenticationTarget()), data.m_Challenge,
                           std::move(callback))) {
        return true;
    }
    sendData->UpdateTask(previous);
    return false;
}

// Continues a request once the provider has answered. With a credential it is resent, without one
// it ends in an error whose type depends on the target, and without a session it is cancelled in
// either case.
void CHTTPSession::CredentialsReceived(const WeakSession& weakSession, const std::shared_ptr<ICredential>& credential,
                                       const SendDataPtr& sendData)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "CredentialsReceived") << credential << " " << *sendData;
    if (TaskAlreadyCleared(*sendData, "CredentialsReceived")) {
        return;
    }
    const auto session = weakSession.lock();
    CHTTPCredentialData& data = sendData->GetCredentialData();
    if (credential) {
        // Kept for a later stale challenge, which reuses it without asking the provider.
        data.m_pLastCredentials = credential;
        CHTTPRequest& request = sendData->Request();
        // The refused attempt may have read part of the body or written its error page to the
        // output stream. Both go back to the start so that the resend transfers everything and
        // does not append to old output.
        if (request.m_Data) {
            request.m_Data->Rewind();
        }
        if (request.m_pOutputStream) {
            request.m_pOutputStream->Rewind();
        }
        if (session) {
            session->SendRequestWithNewCredentials(sendData, credential);
        } else {
            CancelHTTPRequestForData(sendData);
        }
        return;
    }
    if (!session) {
        CancelHTTPRequestForData(sendData);
        return;
    }
    sendData->CleanPowerManagementHandles();
    sendData->ClearTask();
    if (sendData->ErrorHandler()) {
        CChannelError::etErrorType type = CChannelError::eUNKNOWN;
        switch (sendData->GetAuthenticationTarget()) {
        case kServerTarget:
            type = CChannelError::eINVALID_CREDENTIALS;
            break;
        case kProxyTarget:
            type = CChannelError::ePROXY_AUTHENTICATION_ERROR;
            break;
        default:
            VT_LOG_ERROR << VT_STATIC_PREFIX(kClassName, "CredentialsReceived")
                         << "Unknown credential data type: " << sendData->GetAuthenticationTarget();
            break;
        }
        const CChannelError error("Request rejected by credential provider", type);
        VT_LOG_WARNING << "[SECURITY] WARN " << VT_STATIC_PREFIX(kClassName, "CredentialsReceived")
                       << "HTTP authentication failed. Chanel error: " << error << ".";
        // The send data and the error are captured by value, since the handler may run after this
        // method has returned.
        session->RunOnCoreThread([sendData, error] { sendData->DeliverError(error); });
    }
    // No resend follows that would give up the use counted for this round, so it is released here.
    session->ReleaseToolUse(*sendData);
    session->CancelCredentialRequest(data.m_Challenge);
}

// Runs when the waiting task is cancelled. The tool and the challenge are found through the
// current target, which is still the one the wait began with. Without a session only the request
// itself is ended, and the caller is told of the cancellation through its error handler.
void CHTTPSession::CancelCredentialRequestForData(const WeakSession& weakSession, const SendDataPtr& sendData,
                                                  bool releaseTool)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "CancelCredentialRequestForData") << *sendData;
    if (const auto session = weakSession.lock()) {
        if (releaseTool) {
            session->ReleaseToolUse(*sendData);
        }
        session->CancelCredentialRequest(sendData->GetCredentialData().m_Challenge);
    }
    FinishWithError(sendData, CChannelError(kCancelledByUser, CChannelError::eCANCELLED));
}

// Puts the credential into the stored tool, lets ApplyStoredAuthentication turn it into a header
// and resends. If the entry has gone meanwhile, the request is sent without that header.
void CHTTPSession::SendRequestWithNewCredentials(const SendDataPtr& sendData,
                                                 const std::shared_ptr<ICredential>& credential)
{
    // A copy, because it is passed on by address and must not change while the request is being
    // sent.
    const CChallenge challenge = sendData->GetCredentialData().m_Challenge;
    ToolMap& tools = ToolsOf(sendData->GetAuthenticationTarget());
    const auto entry = tools.find(GetCredentialKey(*sendData));
    if (entry != tools.end() && entry->second.tool) {
        entry->second.tool->SetCredentials(credential);
    }
    sendData->Mediator()->SetChallenge(challenge);
    COutgoingRequest request(sendData->Request());
    ApplyStoredAuthentication(*sendData, request);
    PlatformSend(sendData, request.Get(), true, &challenge);
    // Only after the header has been made: without preemptive authentication this may erase the
    // entry together with its credentials.
    ReleaseToolUse(*sendData);
}

// Gives back one use counted by CreateAuthenticationTool for the current target. With preemptive
// authentication on, an idle entry stays, so that the next Send can use its credentials.
void CHTTPSession::ReleaseToolUse(CHTTPSendData& sendData)
{
    const std::int32_t target = sendData.GetAuthenticationTarget();
    ToolMap& tools = ToolsOf(target);
    const auto entry = tools.find(GetCredentialKey(sendData));
    if (entry == tools.end()) {
        return;
    }
    // Holds the count before the decrement. Going from 1 to 0 gives 1 and purges; going from 2 to
    // 1 gives 2 and leaves the entry to the other request.
    const std::int32_t before = entry->second.useCount--;
    // Releasing a proxy's tool does not start a purge, but a purge started by a server's removes
    // idle proxy entries too.
    if (before <= 1 && !m_bPreemptiveAuthentication && target != kProxyTarget) {
        PurgeIdleCredentialEntries();
    }
}

}  // namespace vantorkit
