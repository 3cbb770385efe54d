/*
 * Does a WebSocket session's work around the connection itself: it finds an access token before
 * opening, passes messages and state changes to observers, and holds power handles. An opening
 * goes out at once with the caller's headers or a cached token, or waits for the provider's
 * refresh and continues in CredentialsRefreshed. The challenge of that refresh is kept so that
 * OnConnected or OnError can tell the provider how the opening ended. Outcomes come in through the
 * Post methods, which queue the matching On method on the event loop and then release the power
 * handles.
 */
#include "base/http/WebsocketSession.h"

#include <algorithm>
#include <utility>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/Credential.h"
#include "base/http/CredentialProvider.h"
#include "base/http/CredentialReceiver.h"
#include "base/http/WWWAuthenticateBearer.h"

namespace vantorkit {

std::ostream& operator<<(std::ostream& os, const CWebsocketSessionLogPrefix& prefix)
{
    return os << prefix.signature << ":" << prefix.line << " [this=" << prefix.session << "] ";
}
namespace {

// One spelling for both the look-up in the caller's headers and the entry written here, so a value
// the caller supplied is found before a token is added.
constexpr char kAuthorizationHeader[] = "Authorization";

// "CWebsocketSession::<method>() [this = 0x...]: "
struct SessionPrefix {
    const char* method;
    const void* session;
};

std::ostream& operator<<(std::ostream& os, const SessionPrefix& prefix)
{
    return os << "CWebsocketSession::" << prefix.method << "() [this = " << prefix.session << "]: ";
}

// Uses a Bearer tool made for this one value. The opening handshake of a WebSocket is a GET
// without a body, hence the method and the empty-body hash. The result is copied into a string
// because the view ends with the temporary it looks into.
std::string BearerValue(const std::shared_ptr<ICredential>& credential, const CEndpointInfo& endpoint)
{
    internal::CWWWAuthenticateBearer bearer("");
    bearer.SetCredentials(credential);
    return std::string(bearer.NextAuthorizationHeader("GET", endpoint.GetPath(), EmptyEntityBodyMD5).View());
}

}  // namespace

CWebsocketSession::CWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CCommonSession(coreFacilities)
{
    VT_LOG_DEBUG << SessionPrefix{"CWebsocketSession", this};
}

CWebsocketSession::~CWebsocketSession()
{
    VT_LOG_DEBUG << SessionPrefix{"~CWebsocketSession", this};
    // Ends handles still held when no outcome was ever posted; after a posted outcome they are
    // normally gone and this does nothing.
    ReleasePowerHandles();
}

std::shared_ptr<CWebsocketSession> CWebsocketSession::SharedSession()
{
    // Needs a session already owned by a shared_ptr, so it must not be called from the constructor
    // or the destructor.
    return std::static_pointer_cast<CWebsocketSession>(shared_from_this());
}

// ---- Observers ----

void CWebsocketSession::AddDataObserver(IWebsocketSessionDataObserver* observer)
{
    // The session has one observable base for data and another for state, with the same method
    // names; the qualified name picks the set.
    CObservable<IWebsocketSessionDataObserver>::AddObserver(observer);
}

void CWebsocketSession::RemoveDataObserver(IWebsocketSessionDataObserver* observer)
{
    CObservable<IWebsocketSessionDataObserver>::RemoveObserver(observer);
}

void CWebsocketSession::AddStateObserver(IWebsocketSessionStateObserver* observer)
{
    CObservable<IWebsocketSessionStateObserver>::AddObserver(observer);
}

void CWebsocketSession::RemoveStateObserver(IWebsocketSessionStateObserver* observer)
{
    CObservable<IWebsocketSessionStateObserver>::RemoveObserver(observer);
}

// Observers may add or remove observers while being called, so the loop walks a copy of the
// pointers and checks each later one against the live set. With A, B and C registered, if A
// removes C, then B is still called and C is skipped. One added during the loop first hears the
// next message.
template <class Notify>
void CWebsocketSession::NotifyDataObservers(Notify&& notify)
{
    // As NotifyRegisteredObservers, with the snapshot on the stack while it is small:
    // no allocation per message.
    using Observers = CObservable<IWebsocketSessionDataObserver>;
    // A reference, not a copy: the look-ups in the loop must see removals made by the observers
    // already called.
    const Observers::ObserverSet& current = Observers::m_Observers;
    constexpr std::size_t kOnStack = 8;
    IWebsocketSessionDataObserver* onStack[kOnStack];
    std::vector<IWebsocketSessionDataObserver*> onHeap;
    IWebsocketSessionDataObserver** snapshot = onStack;
    // Eight observers still fit on the stack; the ninth moves the whole snapshot to the heap.
    if (current.size() > kOnStack) {
        onHeap.assign(current.begin(), current.end());
        snapshot = onHeap.data();
    } else {
        std::copy(current.begin(), current.end(), onStack);
    }
    // Taken before the first call, because the live set may change size while the snapshot does
    // not.
    const std::size_t count = current.size();
    // Nothing has run since the snapshot when the first is called: no look-up for it.
    for (std::size_t i = 0; i < count; ++i) {
        if (i == 0 || current.find(snapshot[i]) != current.end()) {
            notify(*snapshot[i]);
        }
    }
}

void CWebsocketSession::NotifyTextReceived(const std::string& text)
{
    NotifyDataObservers(
        [&text](IWebsocketSessionDataObserver& observer) { observer.OnWebsocketSessionTextReceived(text); });
}

void CWebsocketSession::NotifyDataReceived(const std::vector<std::uint8_t>& data)
{
    NotifyDataObservers(
        [&data](IWebsocketSessionDataObserver& observer) { observer.OnWebsocketSessionDataReceived(data); });
}

void CWebsocketSession::SetBandwidthSendStream(const std::shared_ptr<media::CBandwidthSendStream>& stream)
{
    // The pointer and its flag change under one lock, so a reader that takes the lock sees the
    // stream that belongs to the latest completed change.
    CAutoSyncLock lock(m_StreamLock);
    m_pBandwidthSendStream = stream;
    m_bHasBandwidthSendStream = stream != nullptr;
}

std::shared_ptr<media::CBandwidthSendStream> CWebsocketSession::GetBandwidthSendStream() const
{
    // Asked for each message: no lock while there is none.
    if (!m_bHasBandwidthSendStream.load()) {
        return nullptr;
    }
    // The stream may have been cleared between the flag check and this lock, so the result can be
    // null even here.
    CAutoSyncLock lock(m_StreamLock);
    return m_pBandwidthSendStream;
}

// ---- Opening with credentials ----

void CWebsocketSession::TryProvideCredentialsAndOpen(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers)
{
    const std::shared_ptr<ICredentialProvider> provider = GetCredentialProvider();
    const auto tokens = std::dynamic_pointer_cast<ICredentialProviderInternal>(provider);
    // Casting a null provider gives null too, so this covers both no provider and one without the
    // internal interface. A caller's own Authorization value is left as it is.
    if (!tokens || headers.find(kAuthorizationHeader) != headers.end()) {
        Open(endpoint, headers);
        return;
    }

    CChallenge challenge("", endpoint.GetHost(), false, false, false, false, false, "", {});
    // The provider keeps tokens per scheme, host and port of the request.
    challenge.SetRequestURL(endpoint.GetURL());
    const std::shared_ptr<ICredential> cached = tokens->GetCachedCredentials(&challenge);
    if (cached && !cached->GetAccessToken().empty()) {
        VT_LOG_DEBUG << SessionPrefix{"TryProvideCredentialsAndOpen", this}
                     << "Setting 'Authorization' header with cached access token.";
        HTTPHeaderMap withToken(headers);
        withToken[kAuthorizationHeader] = BearerValue(cached, endpoint);
        Open(endpoint, withToken);
        return;
    }

    // The callback holds the session weakly, so a refresh that is never answered does not keep it
    // alive. The endpoint and headers are captured by value because this method returns before a
    // later answer.
    std::weak_ptr<CWebsocketSession> weakSession = SharedSession();
    auto receiver = std::make_shared<CCredentialReceiver>(
        challenge, [weakSession, endpoint, headers](const std::shared_ptr<ICredential>& credential) {
            CredentialsRefreshed(weakSession, credential, endpoint, headers);
        });
    const std::shared_ptr<CCredentialChallengeRequest> pending = tokens->RefreshExpiredCredential(&challenge, receiver);
    if (!pending) {
        // No refresh is under way, so a challenge left from an earlier opening must not be
        // reported with the outcome of this one.
        m_pPendingChallenge.reset();
        Open(endpoint, headers);
        return;
    }
    VT_LOG_DEBUG << SessionPrefix{"TryProvideCredentialsAndOpen", this} << "Waiting for refreshed credentials.";
    // Copied from the request the provider returned, not from the local challenge, so the later
    // report names the provider's own request.
    m_pPendingChallenge = std::make_shared<CChallenge>(pending->GetChallenge());
    m_pPendingCredentialRequest = std::move(receiver);
}

// Finishes an opening that waited for a refresh; if the session is gone by then, nothing is
// opened. A null credential or an empty token still opens, with the caller's headers unchanged.
void CWebsocketSession::CredentialsRefreshed(const std::weak_ptr<CWebsocketSession>& weakSession,
                                             const std::shared_ptr<ICredential>& credential,
                                             const CEndpointInfo& endpoint, HTTPHeaderMap headers)
{
    VT_LOG_DEBUG << "CWebsocketSession::CredentialsRefreshed(): pCredential["
                 << static_cast<const void*>(credential.get()) << "]  url=" << endpoint.GetURL();
    const std::shared_ptr<CWebsocketSession> session = weakSession.lock();
    if (!session) {
        return;
    }
    // The provider holds the receiver while it answers through it.
    const std::shared_ptr<CCredentialReceiver> answered = std::move(session->m_pPendingCredentialRequest);
    if (credential && !credential->GetAccessToken().empty()) {
        VT_LOG_DEBUG << "CWebsocketSession::CredentialsRefreshed(): "
                        "Setting 'Authorization' header with refreshed access token.";
        headers[kAuthorizationHeader] = BearerValue(credential, endpoint);
    }
    session->Open(endpoint, headers);
}

// ---- Outcome of an opening ----

void CWebsocketSession::OnConnected()
{
    VT_LOG_INFO << SessionPrefix{"OnConnected", this};
    // Set only when this opening waited for a refresh. The provider hears of the success before
    // the observers do.
    if (m_pPendingChallenge) {
        if (const std::shared_ptr<ICredentialProvider> provider = GetCredentialProvider()) {
            provider->OnCredentialAccepted(*m_pPendingChallenge);
        }
        // Cleared so that an error later in the connection is not reported as the end of this
        // credential request.
        m_pPendingChallenge.reset();
    }
    CObservable<IWebsocketSessionStateObserver>::NotifyRegisteredObservers(
        [](IWebsocketSessionStateObserver& observer) { observer.OnWebsocketSessionConnected(); });
}

void CWebsocketSession::OnClosed()
{
    VT_LOG_INFO << SessionPrefix{"OnClosed", this};
    CObservable<IWebsocketSessionStateObserver>::NotifyRegisteredObservers(
        [](IWebsocketSessionStateObserver& observer) { observer.OnWebsocketSessionClosed(); });
}

void CWebsocketSession::OnError(const CChannelError& error)
{
    VT_LOG_ERROR << SessionPrefix{"OnError", this} << error;
    if (m_pPendingChallenge) {
        const std::shared_ptr<ICredentialProvider> provider = GetCredentialProvider();
        // Rejected credentials are not reported as a cancelled challenge; any other error is,
        // since the opening ended without a verdict on them. The challenge is dropped in both
        // cases.
        if (provider && error.GetType() != CChannelError::eINVALID_CREDENTIALS) {
            provider->OnAuthenticationChallengeCancelled(*m_pPendingChallenge);
        }
        m_pPendingChallenge.reset();
    }
    CObservable<IWebsocketSessionStateObserver>::NotifyRegisteredObservers(
        [&error](IWebsocketSessionStateObserver& observer) { observer.OnWebsocketSessionError(error); });
}

// ---- Posting from the engine's threads ----

void CWebsocketSession::PostConnected()
{
    // The captured shared pointer keeps the session alive until the call has run. The handles are
    // released straight after queuing, without waiting for the observers.
    PostToEventLoop([session = SharedSession()] { session->OnConnected(); });
    ReleasePowerHandles();
}

void CWebsocketSession::PostClosed()
{
    PostToEventLoop([session = SharedSession()] { session->OnClosed(); });
    ReleasePowerHandles();
}

void CWebsocketSession::PostError(const CChannelError& error)
{
    // The error is captured by value, since the caller's object may be gone when the event loop
    // gets to it.
    PostToEventLoop([session = SharedSession(), error] { session->OnError(error); });
    ReleasePowerHandles();
}

void CWebsocketSession::PostToEventLoop(std::function<void()> call)
{
    PostCounted(GetCoreFacilities(), m_pPostsWaiting, std::move(call));
}

void CWebsocketSession::PostCounted(const std::shared_ptr<ICoreFacilities>& core, const PostCount& waiting,
                                    std::function<void()> call)
{
    // Raised before posting, because the event loop may run the method before the post returns and
    // would otherwise lower the count first.
    waiting->fetch_add(1, std::memory_order_relaxed);
    core->PostEventLoopMethod([waiting, call = std::move(call)] {
        // Lowered before the call, so the call does not count itself: with two posts waiting, the
        // first one runs while the count is 1. The count is captured on its own and does not
        // depend on the session.
        waiting->fetch_sub(1, std::memory_order_release);
        call();
    });
}

// ---- Power handles ----

void CWebsocketSession::AcquirePowerHandles()
{
    const std::shared_ptr<CPowerManagement> power = GetCoreFacilities()->GetPowerManagement();
    if (!power) {
        return;
    }
    // Each handle is taken only while its ID is the invalid one, so a repeated call does not take
    // a second handle that nobody would end.
    if (m_unPowerRequirementID.load() == kInvalidPowerRequirementId) {
        m_unPowerRequirementID.store(power->AddNetworkPowerRequirement(0, kPowerHandleName));
    }
    if (m_unBackgroundTaskLockID.load() == kInvalidBackgroundTaskId) {
        m_unBackgroundTaskLockID.store(power->StartBackgroundTask(kPowerHandleName));
    }
}

// May be called repeatedly: whoever exchanges a valid ID out ends that handle, and later callers
// find the invalid ID and do nothing.
void CWebsocketSession::ReleasePowerHandles()
{
    const std::shared_ptr<CPowerManagement> power = GetCoreFacilities()->GetPowerManagement();
    if (!power) {
        return;
    }
    // Exchanged, so that two threads releasing at once end each handle once.
    const BackgroundTaskId task = m_unBackgroundTaskLockID.exchange(kInvalidBackgroundTaskId);
    if (task != kInvalidBackgroundTaskId) {
        power->EndBackgroundTask(task);
    }
    const PowerRequirementId requirement = m_unPowerRequirementID.exchange(kInvalidPowerRequirementId);
    if (requirement != kInvalidPowerRequirementId) {
        power->RemoveNetworkPowerRequirement(requirement);
    }
}

}  // namespace vantorkit
