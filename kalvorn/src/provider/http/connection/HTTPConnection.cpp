/*
 * Runs one client session with a calling service over HTTP: a generated state machine decides when
 * to connect, suspend, resume or release, and its entry actions do the work here. Connecting goes
 * through resource discovery, opening the notification channel, subscribing to telephony and
 * activating the calls service, each answer starting the next step. Calls live in a table under
 * m_Lock, with at most one current transaction each; service events are matched to a call and
 * handed to its transaction or listeners. Timers and requests reach the connection through a weak
 * lock, so a late one finds nothing once it is gone.
 */
#include "provider/http/connection/HTTPConnection.h"

#include <atomic>
#include <set>
#include <sstream>

#include "base/Assert.h"
#include "base/EventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/SystemServices.h"
#include "base/dns/DNSResolverFactory.h"
#include "base/http/CredentialProvider.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/UrlEncoding.h"
#include "provider/http/connection/HTTPConnectionTiming.h"
#include "provider/http/connection/transaction/HTTPEndCallTransaction.h"
#include "provider/http/connection/transaction/HTTPMediaTransactions.h"
#include "provider/http/connection/transaction/HTTPStartCallTransaction.h"
#include "provider/http/connection/transaction/HTTPTerminateSessionTransaction.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPConnectionRequest.h"
#include "provider/http/protocol/HTTPResources.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {
namespace {

// Pending ids of start calls, shared by every connection of the process.
std::atomic<std::uint64_t> g_ullNextPendingId{1};

// Lets an error be joined to other log text with +. It takes a reference, so callers that may hold
// a null error test the pointer first.
std::string Text(const CHTTPError& error)
{
    std::ostringstream text;
    text << error;
    return text.str();
}

// Stands in where no more precise reason is known: each loss that enters the disconnected state,
// and a release that left no error behind.
std::shared_ptr<CHTTPError> Disconnected()
{
    return std::make_shared<CHTTPError>(CHTTPError::CONNECTION_ERROR, "Disconnected");
}

// The telephony entry of a results list, if any.
template <typename TList>
auto TelephonyEntry(const TList& list) -> typename TList::value_type
{
    // The first match wins and null entries are skipped. A null result means the list says nothing
    // about telephony, which callers treat as neither success nor failure.
    for (const auto& pEntry : list) {
        if (pEntry && pEntry->GetServiceType() == eNOTIFICATION_SERVICE_TELEPHONY) {
            return pEntry;
        }
    }
    return nullptr;
}

}  // namespace

// A timeout of 0 seconds keeps the member's default; other values are turned into milliseconds, so
// 30 becomes 30000. The lock made here carries the raw this pointer and is what timers, requests
// and transactions are given instead of the connection itself.
CHTTPConnection::CHTTPConnection(std::shared_ptr<ICoreFacilities> coreFacilities,
                                 std::shared_ptr<ICredentialProviderInternal> credentialProvider,
                                 std::shared_ptr<CDNSResolverFactory> dnsResolverFactory,
                                 std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor,
                                 std::string sServerURL, std::string sUserId, std::string sDiscoveryName,
                                 std::string sToken, std::uint32_t unRequestTimeoutSeconds,
                                 std::uint32_t unCallResponseTimeoutSeconds, std::uint32_t unMediaAddressMode)
    : CDeferredDestructor(coreFacilities),
      m_sUserId(std::move(sUserId)),
      m_sDiscoveryName(std::move(sDiscoveryName)),
      m_sServerURL(std::move(sServerURL)),
      m_sToken(std::move(sToken)),
      m_unMediaAddressMode(unMediaAddressMode),
      m_pCredentialProvider(std::move(credentialProvider)),
      m_pDNSResolverFactory(std::move(dnsResolverFactory)),
      m_pNetworkConnectivityMonitor(std::move(networkConnectivityMonitor)),
      m_pLock(std::make_shared<CHTTPConnectionLock>(this)),
      m_pCookieStore(CreateHTTPCookieStore(1)),
      m_Context(*this)
{
    VT_ASSERT_MSG(m_pCoreFacilities != nullptr, "Core facilities pointer must not be null");
    if (unRequestTimeoutSeconds != 0) {
        m_unRequestTimeoutMs = unRequestTimeoutSeconds * 1000;
    }
    if (unCallResponseTimeoutSeconds != 0) {
        m_unCallResponseTimeoutMs = unCallResponseTimeoutSeconds * 1000;
    }
    // No refresh has happened yet, so the age that the refresh methods work out is counted from
    // construction.
    m_ullLastRefreshMs = NowMs();
}

// The proxy lookup was given a bare this pointer, so it has to be cancelled before the object
// goes. Cleanup may already have run through Destroy or OnEntryReleased; a second run finds empty
// maps and null pointers.
CHTTPConnection::~CHTTPConnection()
{
    CancelProxyResolution();
    Cleanup();
    m_pLock->Clear();
}

// ---- Helpers ----

std::string CHTTPConnection::Prefix(const char* sOperation) const
{
    // While a transition is under way there may be no current state, so the transition's name is
    // used instead. With a state named HTTPConnectionSM::X and the operation Send, the result is
    // CHTTPConnection[X]::Send().
    const statemap::State* pState = m_Context.GetState();
    std::string name = pState != nullptr ? pState->GetName() : m_Context.GetTransition();
    constexpr std::string_view kMachine = "HTTPConnectionSM::";
    if (name.rfind(kMachine, 0) == 0) {
        name = name.substr(kMachine.size());
    }
    return "CHTTPConnection[" + name + "]::" + sOperation + "()";
}

// Logs before raising the event, so the line names the state in which the event arrived. Entry
// actions can run inside this call: what they read, such as m_pLastError, must be set beforehand,
// and the state must be read again afterwards.
void CHTTPConnection::Fire(const char* sEvent, void (CHTTPConnectionContext::*event)())
{
    VT_LOG_DEBUG << Prefix(sEvent);
    (m_Context.*event)();
}

template <typename Notify>
void CHTTPConnection::NotifyObservers(Notify&& notify)
{
    NotifyRegisteredObservers(std::forward<Notify>(notify));
}

// Without an event loop the time is 0.
std::uint64_t CHTTPConnection::NowMs() const
{
    const auto pLoop = m_pCoreFacilities->GetEventLoop();
    return pLoop ? pLoop->GetCurrentTimeMs() : 0;
}

// Keeps the latest reason for a failure. OnEntryReleased hands it to the observers, so it has to
// be stored before the event that may release the connection.
void CHTTPConnection::KeepLastError(const std::shared_ptr<CHTTPError>& pError)
{
    m_pLastError = pError;
}

void CHTTPConnection::WithConnection(const HTTPConnectionLockWeakPtr& weakLock,
                                     const std::function<void(CHTTPConnection&)>& call)
{
    // Declared outside the condition so that the lock obtained is still held while call runs. If
    // the connection has gone, call is skipped without a word. The cast holds because the
    // constructor creates the lock with a CHTTPConnection.
    HTTPConnectionLockPtr pLock;
    if (IHTTPConnectionOperations* pConnection = LockConnection(weakLock, pLock)) {
        call(static_cast<CHTTPConnection&>(*pConnection));
    }
}

// The timer captures the weak lock and not this, so one that fires after Destroy does nothing. It
// is already running when it is returned, and the caller keeps the pointer in order to stop it.
std::shared_ptr<CTimer> CHTTPConnection::MakeTimer(const char* sName, std::uint64_t ullTimeoutMs,
                                                   void (CHTTPConnection::*action)())
{
    std::shared_ptr<CTimer> pTimer = m_pCoreFacilities->CreateTimer(sName);
    const HTTPConnectionLockWeakPtr weakLock = m_pLock;
    pTimer->Configure([weakLock, action] { WithConnection(weakLock, [action](CHTTPConnection& c) { (c.*action)(); }); },
                      ullTimeoutMs, false);
    pTimer->Start();
    return pTimer;
}

// ---- Life ----

void CHTTPConnection::Connect()
{
    Fire("Connect", &CHTTPConnectionContext::Connect);
}

void CHTTPConnection::Disconnect()
{
    Fire("Disconnect", &CHTTPConnectionContext::Disconnect);
}

void CHTTPConnection::Suspend()
{
    Fire("Suspend", &CHTTPConnectionContext::Suspend);
}

void CHTTPConnection::Resume()
{
    // The HTTP channel is woken here whatever the state is; OnEntryResuming does it again when the
    // machine really enters that state, and that method also reopens the notification channel.
    if (m_pHttpChannel) {
        m_pHttpChannel->Resume();
    }
    Fire("Resume", &CHTTPConnectionContext::Resume);
}

void CHTTPConnection::GracefulShutdown()
{
    Fire("GracefulShutdown", &CHTTPConnectionContext::GracefulShutdown);
}

void CHTTPConnection::Destroy()
{
    // Observers hear first, while the connection is still whole. Cleanup then ends the calls, and
    // clearing the lock cuts off timers and answers still on their way. The base's Destroy goes
    // last, as nothing here may touch the object after it.
    VT_LOG_DEBUG << Prefix("Destroy") << ": Connection instance = " << static_cast<const void*>(this);
    NotifyObservers([this](IHTTPConnectionObserver& observer) { observer.OnConnectionDestroyed(this); });
    Cleanup();
    m_pLock->Clear();
    CDeferredDestructor::Destroy();
}

void CHTTPConnection::ReleaseUse()
{
    // The count stops at 0 instead of wrapping round. With two uses the first release leaves 1 and
    // the second destroys; a release with no use counted destroys at once. The caller must not use
    // the connection after the last one.
    if (m_unUseCount > 0) {
        --m_unUseCount;
    }
    if (m_unUseCount == 0) {
        Destroy();
    }
}

// ---- Call operations ----

bool CHTTPConnection::StartCall(const std::shared_ptr<CHTTPCallPreferences_v1>& pPreferences,
                                const std::shared_ptr<IHTTPCallListener>& pCallListener)
{
    // A new call has no call id yet, so its transaction waits in m_PendingStartCalls under a
    // number of its own until RemovePendingTransaction takes it out. True means that the attempt
    // has begun; how it ends is told to the listener, which the set holds weakly.
    VT_LOG_DEBUG << Prefix("StartCall");
    VT_ASSERT_MSG(pCallListener != nullptr, "pCallListener must not be null");
    if (!IsConnected()) {
        VT_LOG_ERROR << Prefix("StartCall") << ": Failed: Not connected";
        return false;
    }
    // The atomic increment gives two connections starting calls at the same moment different
    // numbers.
    const std::uint64_t ullPendingId = g_ullNextPendingId.fetch_add(1);
    auto pListeners = std::make_shared<CHTTPCallListeners>(pCallListener);
    auto pTransaction = std::make_shared<CHTTPStartCallTransaction>(ullPendingId, m_pLock, pListeners, pPreferences);
    {
        // The transaction is registered before it starts, so that Cleanup can find it and an early
        // answer can remove it. The lock ends before Start, which keeps transaction code from
        // running under m_Lock.
        CAutoSyncLock lock(m_Lock);
        m_PendingStartCalls[pTransaction->GetPendingId()] = pTransaction;
    }
    pTransaction->Start();
    return true;
}

// Puts the transaction in the call's slot and then starts it outside the lock. An earlier
// transaction in the slot is replaced, which ending a call relies on; callers that must not
// displace one check the slot first. If the call has gone since the caller looked it up, the
// transaction is dropped unstarted.
void CHTTPConnection::StartTransaction(const std::string& sCallId,
                                       const std::shared_ptr<CHTTPCallTransaction>& pTransaction)
{
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            return;
        }
        found->second.transaction = pTransaction;
    }
    pTransaction->Start();
}

// Refuses the offer when disconnected, for an unknown call, while another transaction holds the
// slot, or when the offer is null. The slot stays taken until ResetCallTransaction frees it, so a
// second offer sent too early gets false. True reports the start of the exchange, not its success.
bool CHTTPConnection::SendMediaOffer(const std::string& sCallId, const std::shared_ptr<CHTTPCallAction>& pOffer)
{
    VT_LOG_DEBUG << Prefix("SendMediaOffer") << ": callId=" << sCallId;
    if (!IsConnected()) {
        VT_LOG_WARNING << Prefix("SendMediaOffer") << ": Failed: Disconnected.";
        return false;
    }
    std::shared_ptr<CHTTPCallListeners> pListeners;
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            VT_LOG_ERROR << Prefix("SendMediaOffer") << ": Failed: Call entry not found.";
            return false;
        }
        if (found->second.transaction) {
            VT_LOG_WARNING << Prefix("SendMediaOffer") << ": Failed: There is another transaction in progress.";
            return false;
        }
        // Copying the pointer under the lock keeps the listener set alive even if another thread
        // removes the call before the transaction is built.
        pListeners = found->second.listeners;
    }
    if (!pOffer) {
        VT_LOG_WARNING << Prefix("SendMediaOffer") << ": Failed: Media offer is empty.";
        return false;
    }
    // The type is set here whatever the caller left in it, since the same action class also
    // carries answers.
    pOffer->SetSdpType(eHTTP_SDP_OFFER);
    StartTransaction(sCallId, std::make_shared<CHTTPOutgoingMediaTransaction>(sCallId, m_pLock, pListeners, pOffer));
    return true;
}

// An answer starts nothing new: it continues the transaction that the service's offer opened in
// SetArrivingTelephonyTransaction. So an empty slot, or one holding a transaction begun on this
// side, is refused.
bool CHTTPConnection::SendMediaAnswer(const std::string& sCallId, const std::shared_ptr<CHTTPCallAction>& pAnswer)
{
    VT_LOG_DEBUG << Prefix("SendMediaAnswer") << ": callId=" << sCallId;
    if (!IsConnected()) {
        VT_LOG_WARNING << Prefix("SendMediaAnswer") << ": Failed: Disconnected.";
        return false;
    }
    std::shared_ptr<CHTTPCallTransaction> pTransaction;
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            VT_LOG_WARNING << Prefix("SendMediaAnswer") << ": Failed: Call entry not found.";
            return false;
        }
        // Only the lookup is locked. The shared pointer keeps the transaction alive through the
        // checks and the send, even if the slot is reset meanwhile.
        pTransaction = found->second.transaction;
    }
    if (!pTransaction || pTransaction->IsClientInitiated()) {
        VT_LOG_WARNING << Prefix("SendMediaAnswer") << ": Failed: Transaction not found.";
        return false;
    }
    if (!pAnswer) {
        VT_LOG_WARNING << Prefix("SendMediaAnswer") << ": Failed: Media answer is empty.";
        return false;
    }
    pAnswer->SetSdpType(eHTTP_SDP_ANSWER);
    if (const auto pIncoming = std::dynamic_pointer_cast<CHTTPIncomingMediaTransaction>(pTransaction)) {
        pIncoming->SendMediaAnswer(pAnswer);
    }
    return true;
}

// Sends an offer that the service asked for. In a slow start the service requests an offer instead
// of sending one, so the offer goes into that open transaction, whereas SendMediaOffer needs an
// empty slot and opens its own.
bool CHTTPConnection::SendMediaReOffer(const std::string& sCallId, const std::shared_ptr<CHTTPCallAction>& pOffer)
{
    VT_LOG_DEBUG << Prefix("SendMediaReOffer") << ": callId=" << sCallId;
    if (!IsConnected()) {
        VT_LOG_WARNING << Prefix("SendMediaReOffer") << ": Failed: Disconnected.";
        return false;
    }
    std::shared_ptr<CHTTPCallTransaction> pTransaction;
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            VT_LOG_WARNING << Prefix("SendMediaReOffer") << ": Failed: Call entry not found.";
            return false;
        }
        pTransaction = found->second.transaction;
    }
    if (!pTransaction || pTransaction->IsClientInitiated()) {
        VT_LOG_WARNING << Prefix("SendMediaReOffer") << ": Failed: Transaction not found.";
        return false;
    }
    if (!pOffer) {
        VT_LOG_WARNING << Prefix("SendMediaReOffer") << ": Failed: Media offer is empty.";
        return false;
    }
    // An incoming media transaction is also begun by the service but awaits an answer, so being
    // service-initiated is not enough and the kind is compared as well.
    if (pTransaction->GetKind() != CHTTPCallTransaction::eKIND_SLOW_START) {
        VT_LOG_WARNING << Prefix("SendMediaReOffer") << ": Failed: Invalid transaction type:" << pTransaction->GetKind();
        return false;
    }
    pOffer->SetSdpType(eHTTP_SDP_OFFER);
    if (const auto pSlowStart = std::dynamic_pointer_cast<CHTTPIncomingSlowStartTransaction>(pTransaction)) {
        pSlowStart->SendMediaOffer(pOffer);
    }
    return true;
}

// The request takes the call's transaction slot like an offer does, so it is refused during a
// media exchange and holds off a new offer until the slot is free again.
bool CHTTPConnection::SendOutgoingKeyFrameRequest(const std::string& sCallId)
{
    VT_LOG_DEBUG << Prefix("SendOutgoingKeyFrameRequest") << ": callId=" << sCallId;
    if (!IsConnected()) {
        VT_LOG_WARNING << Prefix("SendOutgoingKeyFrameRequest") << ": Failed: Disconnected.";
        return false;
    }
    std::shared_ptr<CHTTPCallListeners> pListeners;
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            VT_LOG_ERROR << Prefix("SendOutgoingKeyFrameRequest") << ": Failed: Call entry not found.";
            return false;
        }
        if (found->second.transaction) {
            VT_LOG_WARNING << Prefix("SendOutgoingKeyFrameRequest")
                           << ": Failed: There is another transaction in progress.";
            return false;
        }
        pListeners = found->second.listeners;
    }
    StartTransaction(sCallId, std::make_shared<CHTTPOutgoingKeyFrameRequestTransaction>(sCallId, m_pLock, pListeners));
    return true;
}

// Ends a call from this side. Unlike the media operations it does not wait for a free slot: the
// ending transaction takes the place of whatever is running.
bool CHTTPConnection::EndCall(const std::string& sCallId)
{
    VT_LOG_DEBUG << Prefix("EndCall") << ": callId=" << sCallId;
    std::shared_ptr<CHTTPCallListeners> pListeners;
    std::shared_ptr<CHTTPCallTransaction> pCurrent;
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            VT_LOG_WARNING << Prefix("EndCall") << ": Call entry not found.";
            return false;
        }
        // Without a connection there is nobody to tell, so just the local entry goes. The result
        // is false because no request was sent, and no listener is called. Erasing makes the
        // iterator invalid, hence the immediate return.
        if (!IsConnected()) {
            VT_LOG_WARNING << Prefix("EndCall") << ": End call locally while disconnected.";
            m_Calls.erase(found);
            return false;
        }
        pListeners = found->second.listeners;
        pCurrent = found->second.transaction;
    }
    // Asking twice is harmless: the second request reports true and leaves the first transaction
    // to finish.
    if (pCurrent && pCurrent->GetKind() == CHTTPCallTransaction::eKIND_END_CALL) {
        VT_LOG_DEBUG << Prefix("EndCall") << ": EndCallTransaction is already in progress.";
        return true;
    }
    if (pCurrent) {
        VT_LOG_WARNING << Prefix("EndCall") << ": Call being ended while there is another active transaction.";
    }
    // The last argument is true for an end asked for here; the handling of an end reported by the
    // service passes false.
    StartTransaction(sCallId, std::make_shared<CHTTPEndCallTransaction>(sCallId, m_pLock, pListeners, true));
    return true;
}

// False has two meanings, no open transaction or no such call; the log tells them apart.
bool CHTTPConnection::IsTransactionInProgress(const std::string& sCallId)
{
    CAutoSyncLock lock(m_Lock);
    const auto found = m_Calls.find(sCallId);
    if (found == m_Calls.end()) {
        VT_LOG_ERROR << Prefix("IsTransactionInProgress") << ": Call entry not found.";
        return false;
    }
    const bool inProgress = found->second.transaction != nullptr;
    VT_LOG_DEBUG << Prefix("IsTransactionInProgress") << ": callId=" << sCallId << " returns " << (inProgress ? 1 : 0);
    return inProgress;
}

// ---- Bookkeeping of the transactions ----

void CHTTPConnection::AddCallEntry(const std::string& sCallId, const std::shared_ptr<CHTTPCallListeners>& pListeners,
                                   const std::shared_ptr<CHTTPCallTransaction>& pTransaction)
{
    CAutoSyncLock lock(m_Lock);
    // emplace leaves an existing entry alone, so adding the same call id twice keeps the first
    // listeners and transaction.
    m_Calls.emplace(sCallId, CallEntry{pListeners, pTransaction});
}

void CHTTPConnection::RemoveCallEntry(const std::string& sCallId)
{
    CAutoSyncLock lock(m_Lock);
    m_Calls.erase(sCallId);
}

// Empties the slot and keeps the call, which is what lets the next offer or key frame request
// through. A call already removed is no error.
void CHTTPConnection::ResetCallTransaction(const std::string& sCallId)
{
    CAutoSyncLock lock(m_Lock);
    const auto found = m_Calls.find(sCallId);
    if (found != m_Calls.end()) {
        found->second.transaction.reset();
    }
}

// Once removed here, a start call no longer hears of a lost connection from Cleanup, and it no
// longer counts as pending when an early media request arrives.
void CHTTPConnection::RemovePendingTransaction(std::uint64_t ullPendingId)
{
    CAutoSyncLock lock(m_Lock);
    m_PendingStartCalls.erase(ullPendingId);
}

// Gives the media request that overtook the answer to a start call, stored by
// OnNotificationChannelNotificationReceived, or null if there was none. It stays stored until
// RemoveArrivingTelephonyRequest.
std::shared_ptr<CHTTPTelephonyNotification> CHTTPConnection::FindArrivingTelephonyRequest(const std::string& sCallId)
{
    const auto found = m_ArrivingRequests.find(sCallId);
    return found == m_ArrivingRequests.end() ? nullptr : found->second;
}

void CHTTPConnection::RemoveArrivingTelephonyRequest(const std::string& sCallId)
{
    m_ArrivingRequests.erase(sCallId);
}

std::shared_ptr<CHTTPTelephonyNotification_v1> CHTTPConnection::CreateTelephonyNotification()
{
    return CHTTPTelephonyNotification_v1::Create();
}

std::shared_ptr<CHTTPNotificationNotify> CHTTPConnection::BuildNotifyRequest(
    const std::shared_ptr<CHTTPTelephonyNotification>& pContents, const std::string& sOperation,
    const std::string& sCallId)
{
    // The counter goes up for each request, so repeating an operation on the same call still
    // passes a new number. Operation and call id go in too, because the reply is matched to its
    // call by SplitNotifyRequestId from the request id alone.
    auto pNotify = BuildTelephonyNotify(++m_ullNotifyCounter, m_pResources ? m_pResources->GetCallsURL() : "",
                                        pContents, sOperation, sCallId);
    const HTTPConnectionLockWeakPtr weakLock = m_pLock;
    // No answer in time ends in the same method as a refusal from the service, so a transaction
    // has one failure path to handle.
    pNotify->SetTimeoutHandler([weakLock](const std::string& sId, const std::shared_ptr<CHTTPNotificationError>& pError) {
        WithConnection(weakLock, [&](CHTTPConnection& c) { c.OnNotificationFailed(sId, pError); });
    });
    return pNotify;
}

// True means the message was handed to the channel. Whether the service took it is learnt later,
// from OnNotificationChannelNotifiedReceived or from the timeout handler set in
// BuildNotifyRequest.
bool CHTTPConnection::SendNotification(const std::shared_ptr<CHTTPNotificationNotify>& pNotify)
{
    if (!IsConnected() || !m_pNotificationChannel) {
        VT_LOG_ERROR << Prefix("SendNotification") << ": Failed: Not connected.";
        return false;
    }
    m_pNotificationChannel->Send(pNotify);
    return true;
}

// ---- Requests ----

std::shared_ptr<CHTTPTask> CHTTPConnection::Send(const std::shared_ptr<CHTTPConnectionRequest>& pRequest)
{
    // Sends one request and leads its answer back to it. With no channel the error is reported to
    // the request before this returns null, so callers must be ready for a failure that arrives
    // during the call.
    VT_LOG_DEBUG << Prefix("Send") << ":" << pRequest->GetLogText(true);
    if (!m_pHttpChannel) {
        VT_LOG_ERROR << Prefix("Send") << ": No HTTP channel.";
        pRequest->OnChannelError(CChannelError("No HTTP channel", CChannelError::eCHANNEL_NOT_CONNECTED));
        return nullptr;
    }
    CHTTPRequest request(pRequest->GetURL(), pRequest->GetMethod(), pRequest->GetBody(), CHTTPMessage::eVERSION_1_1);
    request.m_unTimeout = m_unRequestTimeoutMs;
    // Requests without a content type or a token go out without those headers; the accept header
    // is always added.
    if (!pRequest->GetContentType().empty()) {
        request.AddHeader(kHTTPHeaderContentType, pRequest->GetContentType());
    }
    request.AddHeader(kHTTPHeaderAccept, pRequest->GetAcceptHeader());
    if (!pRequest->GetToken().empty()) {
        request.AddHeader(kHTTPHeaderAuthorization, "YBQToken " + pRequest->GetToken());
    }
    // Both callbacks hold the request by shared pointer. Many callers create a request and send it
    // in one expression without keeping it, and these captures are what keep it alive until the
    // answer.
    return m_pHttpChannel->GetPollingManager()->GetSendingSession()->Send(
        std::move(request), [pRequest](const CHTTPResponse& response) { pRequest->OnResponse(response); },
        [pRequest](const CChannelError& error) { pRequest->OnChannelError(error); }, nullptr);
}

// The proxy that carried an answer is kept, and a new proxy host is looked up.
void CHTTPConnection::SetProxyInfo(const CProxyInfo& proxyInfo)
{
    // Compared before m_ProxyInfo is overwritten; afterwards the hosts would always match and no
    // lookup would start.
    const bool sameHost = proxyInfo.GetHost() == m_ProxyInfo.GetHost();
    m_ProxyInfo = proxyInfo;
    if (sameHost) {
        return;
    }
    // The address belonged to the former host, so it is dropped before the new lookup. With an
    // empty host, meaning no proxy, or without a resolver factory, it stays empty.
    m_ResolvedProxyAddress.Reset();
    if (!m_pDNSResolverFactory || proxyInfo.GetHost().empty()) {
        return;
    }
    VT_LOG_DEBUG << Prefix("SetProxyInfo") << ": Requesting proxy host resolution for " << proxyInfo.GetHost();
    CancelProxyResolution();
    // Kept here too: a numeric host is reported, and the lookup dropped, inside GetARecs.
    const std::shared_ptr<IDNSResolver> resolver =
        m_pDNSResolverFactory->CreateDNSResolver(m_pCoreFacilities, true, nullptr);
    // Stored before GetARecs, since ARecsAvail accepts an answer from this resolver alone and may
    // be called before GetARecs returns.
    m_pProxyResolver = resolver;
    resolver->GetARecs(proxyInfo.GetHost(), this, kProxyLookupTimeoutMs);
}

void CHTTPConnection::ARecsAvail(const IDNSResolver* resolver, int, std::vector<std::string> addresses)
{
    // An answer from a lookup that was replaced or cancelled no longer matches the stored resolver
    // and is ignored, so an old host's address cannot be set for the new one.
    if (resolver == nullptr || resolver != m_pProxyResolver.get()) {
        return;
    }
    m_pProxyResolver.reset();
    for (const std::string& address : addresses) {
        VT_LOG_DEBUG << Prefix("ARecsAvail") << ": resolved address = " << address;
    }
    // The first address that Set accepts is taken and the others are left. If none is accepted,
    // the resolved address stays empty, as SetProxyInfo left it.
    for (const std::string& address : addresses) {
        if (m_ResolvedProxyAddress.Set(address, m_ProxyInfo.GetPort(), eTLS, eIPv4)) {
            VT_LOG_DEBUG << Prefix("ARecsAvail") << ": Setting resolved proxy address: " << address;
            return;
        }
    }
}

// Resetting the pointer as well as cancelling makes ARecsAvail turn away an answer that still
// slips through.
void CHTTPConnection::CancelProxyResolution()
{
    if (m_pProxyResolver) {
        m_pProxyResolver->CancelRequest();
        m_pProxyResolver.reset();
    }
}

// ---- Connect sequence ----

void CHTTPConnection::OnEntryConnecting()
{
    // Entered for a full connect, which starts at resource discovery. The HTTP channel is made
    // once and reused until Cleanup drops it. It shares its cookie store with the notification
    // channel, so cookies set in one are there for the other.
    NotifyObservers([this](IHTTPConnectionObserver& observer) { observer.OnConnectionInProgress(this); });
    if (!m_pHttpChannel) {
        m_pHttpChannel = std::make_shared<HttpChannel>(m_pCoreFacilities, m_pCredentialProvider, nullptr, nullptr,
                                                       nullptr, "HTTPUASession", -1, false);
        m_pHttpChannel->SetCookieStore(m_pCookieStore);
    }
    SendResourcesDiscoveryRequest();
}

void CHTTPConnection::SendResourcesDiscoveryRequest()
{
    std::string sURL = m_sServerURL;
    if (!m_sDiscoveryName.empty()) {
        QueryParameterList parameters;
        AddQueryParameter(parameters, "name", m_sDiscoveryName);
        // The name joins the query the URL already has: after a URL ending in ?a=1 it is added
        // with &, after one without a question mark with ?. An empty name leaves the URL as
        // configured.
        sURL += (sURL.find('?') == std::string::npos ? "?" : "&") + BuildQueryString(parameters, false);
    }
    std::make_shared<CHTTPDiscoverResourcesRequest>(m_pLock, sURL, m_sToken)->Send();
}

void CHTTPConnection::OnResourceDiscoverySuccessful(const std::shared_ptr<CHTTPResources>& pResources)
{
    m_pResources = pResources;
    // The hrefs come from the service: one missing or not secure (the session's cookie and
    // documents would go in clear) is refused, with the reason.
    const std::string sRefused = RefusedResourceHref(*pResources);
    if (!sRefused.empty()) {
        VT_LOG_ERROR << Prefix("OnResourceDiscoverySuccessful") << ": No server resources to activate calls. "
                     << sRefused;
        // Kept before the event, so that a release which follows at once reports the refused link
        // and not a bare disconnect.
        KeepLastError(std::make_shared<CHTTPError>(CHTTPError::INVALID_RESPONSE, sRefused));
        Fire("OnConnectionFailed", &CHTTPConnectionContext::OnConnectionFailed);
        return;
    }
    // The refresh interval comes from the resources just received, so the timer cannot start
    // earlier. It does not wait for the notification channel, whose set-up may take several more
    // exchanges.
    StartSessionRefreshTimer();
    OpenNotificationChannel();
}

void CHTTPConnection::OnResourceDiscoveryFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << Prefix("OnResourceDiscoveryFailed") << ": " << *pError;
    KeepLastError(pError);
    Fire("OnConnectionFailed", &CHTTPConnectionContext::OnConnectionFailed);
}

void CHTTPConnection::OpenNotificationChannel()
{
    // Serves the first connect, a resume and each retry by the recovery timer. The latter two skip
    // discovery and work from the resources already held.
    const std::string sWebsocket = m_pResources ? m_pResources->GetWebSocketURL() : "";
    const std::string sSSE = m_pResources ? m_pResources->GetSSEURL() : "";
    VT_LOG_DEBUG << Prefix("OpenNotificationChannel") << ": Opening channel to notification resource:\nWebsocket "
                 << "resource URL: " << sWebsocket << "\nWebsocket fallback SSE resource URL: " << sSSE << "\n";
    // The channel object and its endpoints are set up once and survive closing, so a retry opens
    // the same object again.
    if (!m_pNotificationChannel) {
        m_pNotificationChannel = std::make_shared<CHTTPNotificationChannel>(
            m_pCoreFacilities, m_pCredentialProvider, "HTTPNotificationFallbackSession", "HTTPNotificationSession",
            m_pCookieStore, m_unRequestTimeoutMs);
        m_pNotificationChannel->SetWebsocketEndpoint(CEndpointInfo(sWebsocket));
        // The fallback endpoint is set when the service offers one; otherwise the channel has the
        // websocket alone.
        if (!sSSE.empty()) {
            m_pNotificationChannel->SetHttpEndpoint(CEndpointInfo(sSSE));
        }
    }
    // CloseNotificationChannel took the observer off, so it is added at each opening, and before
    // Open so that no early report is missed.
    m_pNotificationChannel->AddObserver(this);
    m_pNotificationChannel->Open();
}

void CHTTPConnection::CloseNotificationChannel()
{
    if (m_pNotificationChannel) {
        // The observer goes first: a close made here would otherwise come back through
        // OnNotificationChannelClosed and be taken for a loss, starting recovery.
        m_pNotificationChannel->RemoveObserver(this);
        m_pNotificationChannel->Close();
    }
}

void CHTTPConnection::OnNotificationChannelDiscoveryReceived(const std::shared_ptr<CHTTPNotificationDiscovery>& p)
{
    // Each opening of the channel brings a new list of services, so the one found in an earlier
    // round must not be used if telephony is missing now.
    m_pTelephonyService.reset();
    for (const auto& pService : p->GetServices()) {
        if (pService->GetServiceType() == eNOTIFICATION_SERVICE_TELEPHONY) {
            m_pTelephonyService = pService;
            break;
        }
    }
    // Both capabilities are needed: subscribing to receive call events, notifying to send them. A
    // service lacking one is as useless as a closed channel and is handled the same way.
    if (!m_pTelephonyService || !m_pTelephonyService->HasCapability(eNOTIFICATION_CAPABILITY_SUBSCRIBE) ||
        !m_pTelephonyService->HasCapability(eNOTIFICATION_CAPABILITY_NOTIFY)) {
        VT_LOG_ERROR << Prefix("OnNotificationChannelDiscoveryReceived")
                     << ": Telephony service is unavailable or missing required capabilities.";
        OnChannelFailed(true);
        return;
    }
    // The running number sets apart the subscriptions of successive reconnects.
    const std::string sRequestId = "subscribeTelephony" + std::to_string(++m_ullSubscribeCounter);
    auto pSubscribe = std::make_shared<CHTTPNotificationSubscribe_v1>(
        sRequestId, std::vector<std::shared_ptr<CHTTPNotificationResource>>{std::make_shared<CHTTPNotificationResource_v1>(
                        eNOTIFICATION_SERVICE_TELEPHONY, m_pResources ? m_pResources->GetCallsURL() : "")});
    const HTTPConnectionLockWeakPtr weakLock = m_pLock;
    // A subscription that gets no answer counts as refused, as connecting would otherwise wait for
    // it forever.
    pSubscribe->SetTimeoutHandler([weakLock](const std::string& sId, const std::shared_ptr<CHTTPNotificationError>& e) {
        WithConnection(weakLock, [&](CHTTPConnection& c) { c.OnSubscriptionFailed(sId, e); });
    });
    m_pNotificationChannel->Send(pSubscribe);
}

void CHTTPConnection::OnNotificationChannelSubscribedReceived(const std::shared_ptr<CHTTPNotificationSubscribed>& p)
{
    // Failure is looked at first, so a reply that lists telephony as both failed and successful
    // counts as failed. One that does not mention telephony is passed over, and the connection
    // goes on waiting.
    if (const auto pFailed = TelephonyEntry(p->GetFailed())) {
        OnSubscriptionFailed(p->GetRequestId(), pFailed->GetError());
        return;
    }
    if (!TelephonyEntry(p->GetSuccessful())) {
        return;
    }
    VT_LOG_DEBUG << Prefix("OnNotificationChannelSubscribedReceived") << ": Telephony subscription succeeded.";
    // Activating the calls service belongs to the first connect. After a suspension or a loss the
    // subscription completes the return, and the connection is reported as successful directly.
    if (IsConnecting()) {
        std::make_shared<CHTTPActivateCallsServiceRequest>(m_pLock, m_pResources->GetServicesURL())->Send();
    } else {
        Fire("OnConnectionSuccessful", &CHTTPConnectionContext::OnConnectionSuccessful);
    }
}

void CHTTPConnection::OnSubscriptionFailed(const std::string&, const std::shared_ptr<CHTTPError>& pError)
{
    // The error can be missing here, unlike in the other failure handlers, so it is tested before
    // it is printed.
    VT_LOG_ERROR << Prefix("OnSubscriptionFailed") << ": " << (pError ? Text(*pError) : std::string());
    OnChannelFailed(true);
}

void CHTTPConnection::OnCallsServiceActivationSuccessful()
{
    Fire("OnConnectionSuccessful", &CHTTPConnectionContext::OnConnectionSuccessful);
}

void CHTTPConnection::OnCallsServiceActivationFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << Prefix("OnCallsServiceActivationFailed") << ": " << *pError;
    KeepLastError(pError);
    Fire("OnConnectionFailed", &CHTTPConnectionContext::OnConnectionFailed);
}

void CHTTPConnection::OnEntryConnected()
{
    // The connection is back, so a retry still scheduled would reopen a channel that already
    // works.
    StopRecoveryTimer();
    const bool hasIPv6 = m_pNetworkConnectivityMonitor && m_pNetworkConnectivityMonitor->HasIPv6Address();
    // Worked out at each connect, since the network may have changed since the last one. The
    // service's websocket URL is passed as the far end towards which a local address is needed.
    m_sLocalIPAddress =
        m_pCoreFacilities->ResolveLocalIP(m_pResources ? m_pResources->GetWebSocketURL() : "", hasIPv6,
                                          m_unMediaAddressMode == 1);
    // The state left behind tells the cases apart: from resuming, observers hear of a resume;
    // otherwise of an established connection. Calls are compared with the service after a resume
    // or a loss, but not on a first connect, which has no earlier calls. The value -1 stands for
    // no previous state.
    const statemap::State* pPrevious = m_Context.GetPreviousState();
    const int previous = pPrevious != nullptr ? pPrevious->GetId() : -1;
    if (previous == HTTPConnectionSM::eRESUMING) {
        NotifyObservers([this](IHTTPConnectionObserver& observer) { observer.OnConnectionResumed(this); });
        Resynchronise();
        return;
    }
    NotifyObservers([this](IHTTPConnectionObserver& observer) { observer.OnConnectionEstablished(this); });
    if (previous == HTTPConnectionSM::eDISCONNECTED) {
        Resynchronise();
    }
}

void CHTTPConnection::Resynchronise()
{
    // The answer of an earlier return no longer counts.
    if (m_pGetCallsRequest) {
        m_pGetCallsRequest->Drop();
    }
    m_pGetCallsRequest = std::make_shared<CHTTPGetCallsRequest>(m_pLock, m_pResources->GetCallsURL());
    // The extra pointer keeps the request alive during Send. A request that fails at once can lead
    // to OnGetCallsFailed, which resets the member.
    const auto pRequest = m_pGetCallsRequest;
    pRequest->Send();
    // After an absence the session's age is checked right away and not at the timer's next turn.
    // SendRefreshRequest either sends a refresh or, if the last one is recent, starts the timer
    // anew.
    if (m_pRefreshTimer) {
        StopRefreshTimer();
        SendRefreshRequest();
    }
}

void CHTTPConnection::OnGetCallsSuccessful(const std::shared_ptr<CHTTPCalls>& pCalls)
{
    // Removes the calls that ended while the connection was away. If A, B and C are held here and
    // the service lists A and C, then B is erased and its listeners hear that the call ended.
    // Calls that the service lists but this table lacks are passed over.
    m_pGetCallsRequest.reset();
    const std::vector<std::string> listed = pCalls->GetCallIds();
    const std::set<std::string> known(listed.begin(), listed.end());
    CAutoSyncLock lock(m_Lock);
    for (auto it = m_Calls.begin(); it != m_Calls.end();) {
        if (known.count(it->first) != 0) {
            ++it;
            continue;
        }
        // Taken out before the erase, which destroys the entry and moves the iterator on to the
        // next one.
        const auto pListeners = it->second.listeners;
        it = m_Calls.erase(it);
        if (pListeners) {
            pListeners->NotifyEndRemote();
        }
    }
}

void CHTTPConnection::OnGetCallsFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << Prefix("OnGetCallsFailed") << ": " << *pError;
    KeepLastError(pError);
    m_pGetCallsRequest.reset();
    // The return is not complete without the calls the service holds: it is tried
    // again, further back, like any other failed attempt.
    if (IsConnected()) {
        // Passing false keeps the retry count. The channel itself did open, so restarting the
        // count would have a service that fails on this request tried again at the shortest delay
        // each time.
        OnChannelFailed(false);
    }
}

// ---- Session refresh ----

void CHTTPConnection::StopRefreshTimer()
{
    StopTimer(m_pRefreshTimer);
}

void CHTTPConnection::StopRecoveryTimer()
{
    StopTimer(m_pRecoveryTimer);
}

void CHTTPConnection::StartSessionRefreshTimer()
{
    // Stopping first means that one refresh timer at most is running, however often a start is
    // asked for. Without resources the default timeout sets the interval.
    StopRefreshTimer();
    const std::uint32_t unTimeout =
        m_pResources ? m_pResources->GetClientManagementTimeout() : CHTTPResources_v1::kDefaultTimeoutSeconds;
    const std::uint64_t intervalMs = SessionRefreshIntervalMs(unTimeout);
    VT_LOG_DEBUG << Prefix("StartSessionRefreshTimer") << ": Refresh HTTP session after " << intervalMs / 1000
                 << " seconds.";
    m_pRefreshTimer = MakeTimer(kRefreshTimerName, intervalMs, &CHTTPConnection::OnSessionRefreshTimeout);
}

void CHTTPConnection::OnSessionRefreshTimeout()
{
    // While suspended no request can go out, so the expiry is treated as a failed refresh.
    // OnSessionRefreshFailed then decides by the session's age whether to wait another round or
    // give the session up.
    if (IsSuspended()) {
        VT_LOG_WARNING << Prefix("OnSessionRefreshTimeout") << ": Session refresh timer expired in SUSPENDED state.";
        StopRecoveryTimer();
        OnSessionRefreshFailed(std::make_shared<CHTTPError>(CHTTPError::CONNECTION_ERROR,
                                                            "Client session refresh timer expired during network loss."));
        return;
    }
    SendRefreshRequest();
}

void CHTTPConnection::SendRefreshRequest()
{
    // Whole seconds since the last success, rounded down: 59,999 ms count as 59. Below the minimum
    // no request is sent and the timer starts a full interval again, which keeps repeated
    // reconnects from flooding the service.
    const std::uint64_t seconds = (NowMs() - m_ullLastRefreshMs) / 1000;
    if (seconds >= kMinSecondsBetweenRefreshes) {
        VT_LOG_DEBUG << Prefix("SendRefreshRequest") << ": Sending session refresh request...";
        // The timer is not restarted here: the success and failure handlers do that when the
        // answer comes.
        std::make_shared<CHTTPSessionRefreshRequest>(m_pLock, m_pResources ? m_pResources->GetRefreshClientURL() : "")
            ->Send();
        return;
    }
    VT_LOG_DEBUG << Prefix("SendRefreshRequest") << ": Last successful refresh was " << seconds << " seconds ago.";
    StartSessionRefreshTimer();
}

void CHTTPConnection::OnSessionRefreshSuccessful()
{
    // The one place that renews the session's age after construction. It is set before the timer
    // starts again.
    m_ullLastRefreshMs = NowMs();
    StartSessionRefreshTimer();
}

void CHTTPConnection::OnSessionRefreshFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << Prefix("OnSessionRefreshFailed") << ": " << *pError;
    KeepLastError(pError);
    // One failed refresh does not end the session while the last success still lies within the
    // service's timeout. With a timeout of 120 seconds, a failure at 120 starts the timer again,
    // and one at 121 expires the session.
    const std::uint64_t seconds = (NowMs() - m_ullLastRefreshMs) / 1000;
    const std::uint32_t unTimeout =
        m_pResources ? m_pResources->GetClientManagementTimeout() : CHTTPResources_v1::kDefaultTimeoutSeconds;
    if (seconds <= unTimeout) {
        StartSessionRefreshTimer();
        return;
    }
    OnSessionExpired();
}

void CHTTPConnection::OnSessionExpired()
{
    VT_LOG_WARNING << Prefix("OnSessionExpired") << ": Client session expired.";
    StopRecoveryTimer();
    std::map<std::string, CallEntry> calls;
    {
        CAutoSyncLock lock(m_Lock);
        // Swapping empties the table in one step under the lock. The transactions are then told
        // without it, and whatever they remove or reset in m_Calls cannot disturb the map being
        // walked here.
        calls.swap(m_Calls);
    }
    for (const auto& [sCallId, entry] : calls) {
        if (entry.transaction) {
            entry.transaction->OnConnectionLost();
        }
    }
    Fire("OnSessionRefreshFailed", &CHTTPConnectionContext::OnSessionRefreshFailed);
}

// ---- Suspend, resume, loss ----

void CHTTPConnection::TellTransactionsConnectionLost()
{
    // Collected first and told afterwards, because a transaction that hears of the loss may reset
    // its slot or remove its call, which would change the map during the walk. The calls
    // themselves stay, to be compared with the service on return.
    std::vector<std::shared_ptr<CHTTPCallTransaction>> transactions;
    {
        CAutoSyncLock lock(m_Lock);
        for (const auto& [sCallId, entry] : m_Calls) {
            if (entry.transaction) {
                transactions.push_back(entry.transaction);
            }
        }
    }
    for (const auto& pTransaction : transactions) {
        pTransaction->OnConnectionLost();
    }
}

void CHTTPConnection::OnEntrySuspended()
{
    // Retries stop first so that none reopens the channel during the suspension, and observers
    // hear last, when everything is at rest. The refresh timer keeps running;
    // OnSessionRefreshTimeout has a branch for expiring in this state.
    StopRecoveryTimer();
    if (m_pHttpChannel) {
        m_pHttpChannel->Suspend();
    }
    CloseNotificationChannel();
    TellTransactionsConnectionLost();
    NotifyObservers([this](IHTTPConnectionObserver& observer) { observer.OnConnectionSuspended(this); });
}

void CHTTPConnection::OnEntryResuming()
{
    // Unlike connecting, this goes straight to the notification channel. The subscription that
    // follows brings the connection back to the connected state.
    if (m_pHttpChannel) {
        m_pHttpChannel->Resume();
    }
    OpenNotificationChannel();
}

void CHTTPConnection::OnEntryDisconnected()
{
    // Calls are kept, as recovery may bring them back. Observers get a plain disconnect error
    // here; the kept reason is given out when the connection is released. A loss during a resume
    // is reported as a failed resume, so that observers can match it to the suspension.
    CloseNotificationChannel();
    TellTransactionsConnectionLost();
    const statemap::State* pPrevious = m_Context.GetPreviousState();
    const auto pError = Disconnected();
    if (pPrevious != nullptr && pPrevious->GetId() == HTTPConnectionSM::eRESUMING) {
        NotifyObservers([this, &pError](IHTTPConnectionObserver& observer) { observer.OnConnectionResumeFailed(this, pError); });
    } else {
        NotifyObservers([this, &pError](IHTTPConnectionObserver& observer) { observer.OnConnectionFailed(this, pError); });
    }
}

void CHTTPConnection::OnEntryReleased()
{
    // Channels, timers and calls are gone before observers hear, so one that reacts at once finds
    // nothing still running.
    Cleanup();
    if (!m_pLastError) {
        m_pLastError = Disconnected();
    }
    const statemap::State* pPrevious = m_Context.GetPreviousState();
    const int previous = pPrevious != nullptr ? pPrevious->GetId() : -1;
    // A copy, so that each observer is given the same error even if one of them causes
    // m_pLastError to change.
    const auto pError = m_pLastError;
    if (previous == HTTPConnectionSM::eRESUMING) {
        NotifyObservers([this, &pError](IHTTPConnectionObserver& observer) { observer.OnConnectionResumeFailed(this, pError); });
    } else if (previous != HTTPConnectionSM::eDISCONNECTED) {
        NotifyObservers([this, &pError](IHTTPConnectionObserver& observer) { observer.OnConnectionFailed(this, pError); });
    }
}

// ---- Notification channel ----

void CHTTPConnection::OnNotificationChannelConnected()
{
    VT_LOG_DEBUG << Prefix("OnNotificationChannelConnected");
}

void CHTTPConnection::OnNotificationChannelReconnected()
{
    VT_LOG_DEBUG << Prefix("OnNotificationChannelReconnected");
}

void CHTTPConnection::OnNotificationChannelErrorReceived(const std::shared_ptr<CHTTPNotificationError>& p)
{
    VT_LOG_WARNING << Prefix("OnNotificationChannelErrorReceived") << ": " << *p;
}

void CHTTPConnection::OnNotificationChannelClosed()
{
    // This is a loss from outside, because closing from this side takes the observer off first. It
    // therefore counts as a new loss and the back-off starts over.
    VT_LOG_ERROR << Prefix("OnNotificationChannelClosed");
    OnChannelFailed(true);
}

void CHTTPConnection::OnNotificationChannelError(const CChannelError& error)
{
    // In most states an error is just noted, and the close that follows it moves the machine.
    // While disconnected, a failed retry has to schedule the next one from here too, in case no
    // close comes.
    VT_LOG_ERROR << Prefix("OnNotificationChannelError") << ": " << CHTTPError(error);
    if (IsConnecting() && !m_pLastError) {
        // The reason a connection that fails now gives: the channel's first error (an untrusted
        // certificate, say), not the connection service's giving up after it.
        KeepLastError(std::make_shared<CHTTPError>(error));
    }
    if (m_Context.GetStateId() == HTTPConnectionSM::eDISCONNECTED) {
        OnChannelFailed(false);
    }
}

// A loss of a working channel starts the back-off from its first step; a failed
// attempt keeps counting, so a service that stays away is tried less and less
// often (up to the cap). Every failed attempt schedules the next one, until the
// connection is released (session expiry, deactivation, the last use let go).
void CHTTPConnection::OnChannelFailed(bool bRestartBackOff)
{
    CloseNotificationChannel();
    // Read before the event, since the event changes it and the decision below depends on where
    // the failure struck.
    const int state = m_Context.GetStateId();
    if (state == HTTPConnectionSM::eDISCONNECTED) {
        // One failed attempt can be reported more than once (an error, then the close).
        if (!IsRecoveryScheduled()) {
            StartNotificationChannelRecoveryTimer();
        }
        return;
    }
    // A failure from connected or resuming leads to retries. One during the first connect does
    // not: no session worked yet, and the observers are left to decide.
    const bool recover = state == HTTPConnectionSM::eCONNECTED || state == HTTPConnectionSM::eRESUMING;
    if (recover && bRestartBackOff) {
        // Example: a loss while connected sets the count to 0 and the first delay is worked out
        // with 0. If that retry fails, the state is already disconnected, this line is not
        // reached, and the next delay uses 1.
        m_unRecoveryAttempts = 0;
    }
    Fire("OnConnectionFailed", &CHTTPConnectionContext::OnConnectionFailed);
    // An observer that heard of the loss may have let the connection go meanwhile.
    if (recover && m_Context.GetStateId() == HTTPConnectionSM::eDISCONNECTED) {
        StartNotificationChannelRecoveryTimer();
    }
}

bool CHTTPConnection::IsRecoveryScheduled() const
{
    // The pointer stays set after the timer has fired, so its presence alone does not show that a
    // retry is still to come.
    return m_pRecoveryTimer && m_pRecoveryTimer->IsRunning();
}

void CHTTPConnection::StartNotificationChannelRecoveryTimer()
{
    StopRecoveryTimer();
    // The random part, from 500 to 1000, keeps clients that lost the same service from all
    // returning at the same moment.
    const std::uint64_t delayMs =
        RecoveryDelayMs(m_unRecoveryAttempts, GetRandomInRange(500, 1000), m_RecoveryBackOff);
    // The count stops at its maximum; wrapping to 0 would bring back the shortest delay.
    if (m_unRecoveryAttempts < UINT32_MAX) {
        ++m_unRecoveryAttempts;
    }
    VT_LOG_DEBUG << Prefix("StartNotificationChannelRecoveryTimer") << " Notification channel will try to reconnect in "
                 << delayMs << " miliseconds.";
    // The timer opens the channel and does not touch the state machine. The state stays
    // disconnected during the attempt, and a successful subscription ends it.
    m_pRecoveryTimer = MakeTimer(kRecoveryTimerName, delayMs, &CHTTPConnection::OpenNotificationChannel);
    NotifyObservers([this, delayMs](IHTTPConnectionObserver& observer) {
        observer.OnConnectionRecoveryScheduled(this, delayMs);
    });
}

// ---- Telephony events ----

void CHTTPConnection::OnNotificationChannelNotificationReceived(const std::shared_ptr<CHTTPNotificationNotification>& p)
{
    // Sorts an event by type and by what is known of its call: first the service as a whole, then
    // calls unknown here, then news for listeners, then the call's transaction.
    const auto pEvent = std::dynamic_pointer_cast<CHTTPTelephonyNotification>(p->GetContents());
    if (!pEvent || !pEvent->IsSupported()) {
        VT_LOG_ERROR << Prefix("OnNotificationChannelNotificationReceived") << ": Empty or unsupported notification contents.";
        return;
    }
    const etTelephonyMessageType eType = pEvent->GetMessageType();
    // This concerns the whole service and no single call, so it is handled before the call is
    // looked up.
    if (eType == eTELEPHONY_SERVICE_STATUS_CHANGED && pEvent->GetServiceType() == eTELEPHONY_SERVICE_CALLS &&
        pEvent->GetStatus() == eTELEPHONY_STATUS_DEACTIVATED) {
        VT_LOG_WARNING << Prefix("OnNotificationChannelNotificationReceived")
                       << ": Calls service deactivated. Release connection.";
        Disconnect();
        return;
    }
    const std::string sCallId = pEvent->GetCallId();
    // Copied out under the lock, so that listeners and transactions are called without it and stay
    // alive even if the call is removed meanwhile.
    CallEntry entry;
    bool found = false;
    bool startPending = false;
    {
        CAutoSyncLock lock(m_Lock);
        const auto it = m_Calls.find(sCallId);
        if (it != m_Calls.end()) {
            entry = it->second;
            found = true;
        }
        startPending = !m_PendingStartCalls.empty();
    }
    if (!found) {
        // The service can ask for media before its answer to the start call arrives, so the call
        // id is still unknown here. The event is kept for FindArrivingTelephonyRequest while a
        // start call is pending; a second one with the same id is ignored.
        if (startPending && eType == eTELEPHONY_CREATE_MEDIA_REQUEST) {
            VT_LOG_DEBUG << Prefix("OnNotificationChannelNotificationReceived")
                         << ": Received CreateMediaRequest before pending CreateCall request was responded.";
            if (!sCallId.empty()) {
                m_ArrivingRequests.emplace(sCallId, pEvent);
            }
            return;
        }
        VT_LOG_WARNING << Prefix("OnNotificationChannelNotificationReceived") << ": No call entry found for callId="
                       << sCallId << ". Ignoring notification";
        return;
    }
    // Key frame requests and changed call data go straight to the listeners. They take no
    // transaction slot, so they get through in the middle of a media exchange without disturbing
    // it.
    if (eType == eTELEPHONY_VIDEO_KEY_FRAME_REQUEST) {
        entry.listeners->NotifyIncomingVideoKeyFrameRequest();
        return;
    }
    if (eType == eTELEPHONY_UPDATE_CALL_DATA) {
        if (const auto pAction = CallActionOf(pEvent)) {
            entry.listeners->NotifyCallDetailsChanged(pAction);
        }
        return;
    }
    // With the slot free, the event may itself open a transaction. With one running, it is taken
    // as a step of that transaction.
    if (!entry.transaction) {
        SetArrivingTelephonyTransaction(pEvent);
        return;
    }
    switch (eType) {
    case eTELEPHONY_CALL_ESTABLISHED:
    case eTELEPHONY_CALL_RINGING:
    case eTELEPHONY_CALL_FAILURE:
    case eTELEPHONY_CREATE_MEDIA_REQUEST:
    case eTELEPHONY_PROCESS_MEDIA_REQUEST:
    case eTELEPHONY_PROCESS_MEDIA_RESPONSE:
        entry.transaction->OnIncomingNotification(pEvent);
        break;
    case eTELEPHONY_CALL_ENDED:
        // If this side is already ending the call, the event is the confirmation its transaction
        // awaits. Otherwise the far side hung up during something else, and an ending transaction
        // takes over the slot.
        if (entry.transaction->GetKind() == CHTTPCallTransaction::eKIND_END_CALL) {
            entry.transaction->OnIncomingNotification(pEvent);
        } else {
            VT_LOG_WARNING << Prefix("OnNotificationChannelNotificationReceived")
                           << ": Call ended remotely during another active transaction.";
            StartTransaction(sCallId, std::make_shared<CHTTPEndCallTransaction>(sCallId, m_pLock, entry.listeners, false));
        }
        break;
    // Other types are dropped while a transaction runs; a request for a media offer, for example,
    // opens a slow start only when the slot is free.
    default:
        break;
    }
}

void CHTTPConnection::SetArrivingTelephonyTransaction(const std::shared_ptr<CHTTPTelephonyNotification>& pEvent)
{
    const std::string sCallId = pEvent->GetCallId();
    std::shared_ptr<CHTTPCallListeners> pListeners;
    {
        CAutoSyncLock lock(m_Lock);
        // Looked up again because the caller has released the lock since, and the call may have
        // been removed in between.
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            return;
        }
        pListeners = found->second.listeners;
    }
    // May be null. The end of a call needs no action data, so each of the two media cases checks
    // for itself.
    const auto pAction = CallActionOf(pEvent);
    switch (pEvent->GetMessageType()) {
    case eTELEPHONY_PROCESS_MEDIA_REQUEST:
        if (!pAction) {
            VT_LOG_WARNING << Prefix("SetArrivingTelephonyTransaction")
                           << ": Missing or unexpected message data. Ignoring request.";
            return;
        }
        // Only an offer opens an exchange. An answer arriving without a transaction has nothing to
        // answer and is ignored.
        if (pAction->GetSdpType() == eHTTP_SDP_OFFER) {
            StartTransaction(sCallId,
                             std::make_shared<CHTTPIncomingMediaTransaction>(sCallId, m_pLock, pListeners, pAction));
        }
        break;
    case eTELEPHONY_CALL_ENDED:
        StartTransaction(sCallId, std::make_shared<CHTTPEndCallTransaction>(sCallId, m_pLock, pListeners, false));
        break;
    case eTELEPHONY_CREATE_MEDIA_OFFER_REQUEST:
        if (!pAction) {
            VT_LOG_WARNING << Prefix("SetArrivingTelephonyTransaction")
                           << ": Missing or unexpected message data. Ignoring request.";
            return;
        }
        // The service asks for an offer, so this transaction stays open until SendMediaReOffer
        // supplies one.
        StartTransaction(sCallId,
                         std::make_shared<CHTTPIncomingSlowStartTransaction>(sCallId, m_pLock, pListeners, pAction));
        break;
    default:
        break;
    }
}

void CHTTPConnection::OnNotificationChannelNotifiedReceived(const std::shared_ptr<CHTTPNotificationNotified>& p)
{
    // As with subscriptions, a failed entry outweighs a successful one, and a reply without a
    // telephony entry is ignored.
    if (const auto pFailed = TelephonyEntry(p->GetFailed())) {
        const auto pError = pFailed->GetError();
        VT_LOG_ERROR << Prefix("OnNotificationChannelNotifiedReceived") << ": Telephony notification failed: " << *pError;
        OnNotificationFailed(p->GetRequestId(), pError);
        return;
    }
    if (!TelephonyEntry(p->GetSuccessful())) {
        return;
    }
    VT_LOG_DEBUG << Prefix("OnNotificationChannelNotifiedReceived") << ": Telephony notification succeeded.";
    std::string sOperation;
    std::string sCallId;
    // The reply names just the request id, so operation and call are read back from the id that
    // BuildNotifyRequest had made. An id that does not split belongs to no call.
    if (!SplitNotifyRequestId(p->GetRequestId(), sOperation, sCallId)) {
        return;
    }
    std::shared_ptr<CHTTPCallTransaction> pTransaction;
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            VT_LOG_WARNING << Prefix("OnNotificationChannelNotifiedReceived") << ": Call not found. Ignore.";
            return;
        }
        pTransaction = found->second.transaction;
    }
    if (!pTransaction) {
        VT_LOG_WARNING << Prefix("OnNotificationChannelNotifiedReceived") << ": Transaction not found. Ignore.";
        return;
    }
    // The operation is passed on because a transaction may send several kinds of message and has
    // to know which one arrived.
    pTransaction->OnSendNotificationSuccessful(sOperation);
}

void CHTTPConnection::OnNotificationFailed(const std::string& sRequestId, const std::shared_ptr<CHTTPError>& pError)
{
    // Reached both by a refusal from the service and by a timeout, so the error may be missing. A
    // call that ended meanwhile, or whose transaction is done, has nobody left to tell.
    std::string sOperation;
    std::string sCallId;
    if (!SplitNotifyRequestId(sRequestId, sOperation, sCallId)) {
        return;
    }
    VT_LOG_WARNING << Prefix("OnNotificationFailed") << ": callId=" << sCallId << ": "
                   << (pError ? Text(*pError) : std::string());
    std::shared_ptr<CHTTPCallTransaction> pTransaction;
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = m_Calls.find(sCallId);
        if (found == m_Calls.end()) {
            VT_LOG_WARNING << Prefix("OnNotificationFailed") << ": Call not found. Ignoring notification failure.";
            return;
        }
        pTransaction = found->second.transaction;
    }
    if (!pTransaction) {
        VT_LOG_WARNING << Prefix("OnNotificationFailed") << ": No active transaction found. Ignoring notification failure.";
        return;
    }
    pTransaction->OnSendNotificationFailed(sOperation, pError);
}

// ---- Termination and cleanup ----

void CHTTPConnection::SendTerminateSessionRequest()
{
    // Kept in the member so that it lives until the answer, and stored before Start, since a
    // result that comes at once resets it.
    m_pTerminateTransaction = std::make_shared<CHTTPTerminateSessionTransaction>(m_pLock);
    m_pTerminateTransaction->Start();
}

void CHTTPConnection::OnTerminateSessionSuccessful(const std::shared_ptr<IHTTPChannelData>&)
{
    m_pTerminateTransaction.reset();
    // The observer may let the connection go in response, so this stays the last step.
    NotifyObservers([this](IHTTPConnectionObserver& observer) { observer.ReleaseConnection(this); });
}

void CHTTPConnection::OnTerminateSessionFailed(const std::shared_ptr<CHTTPError>& pError)
{
    VT_LOG_ERROR << Prefix("OnTerminateSessionFailed") << ": " << *pError;
    // A refused termination leads to the same release as a successful one; otherwise a service
    // that does not answer properly could keep the connection from ever closing.
    m_pTerminateTransaction.reset();
    NotifyObservers([this](IHTTPConnectionObserver& observer) { observer.ReleaseConnection(this); });
}

// Runs on release, on Destroy and in the destructor, so each step has to cope with what an earlier
// run has already emptied. Calls still being placed and calls already set up are ended separately,
// as the former have a transaction but no entry in m_Calls.
void CHTTPConnection::Cleanup()
{
    std::map<std::uint64_t, std::shared_ptr<CHTTPCallTransaction>> pending;
    {
        CAutoSyncLock lock(m_Lock);
        // Swapped out so that a transaction can call RemovePendingTransaction while it is being
        // told: it then finds an empty map and does not alter the one being walked.
        pending.swap(m_PendingStartCalls);
    }
    m_ArrivingRequests.clear();
    if (m_pGetCallsRequest) {
        // Dropped so that a late list of calls is not compared with a table that is being emptied.
        m_pGetCallsRequest->Drop();
        m_pGetCallsRequest.reset();
    }
    StopRefreshTimer();
    StopRecoveryTimer();
    if (m_pNotificationChannel) {
        CloseNotificationChannel();
        m_pNotificationChannel.reset();
    }
    // Gone before the transactions hear of the loss, so a request they try to send now gets the
    // missing channel error from Send at once.
    m_pHttpChannel.reset();
    // A call still being placed ends once, with the lost connection's error.
    for (const auto& [ullId, pTransaction] : pending) {
        pTransaction->OnConnectionLost();
    }
    // Gathered and cleared under the lock, told after it. A listener that reacts by ending its
    // call finds no entry and gets false, and nothing is sent.
    std::vector<std::shared_ptr<CHTTPCallListeners>> listeners;
    {
        CAutoSyncLock lock(m_Lock);
        if (!m_Calls.empty()) {
            VT_LOG_WARNING << Prefix("Cleanup") << ": There are active calls on connection being released.";
        }
        for (const auto& [sCallId, entry] : m_Calls) {
            listeners.push_back(entry.listeners);
        }
        m_Calls.clear();
    }
    for (const auto& pListeners : listeners) {
        if (pListeners) {
            pListeners->NotifyEndRemote();
        }
    }
}

}  // namespace vantorkit
