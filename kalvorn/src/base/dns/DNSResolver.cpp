/*
 * Keeps one DNS request current at a time, with the blocking lookup on a worker and the answer
 * handled on the event loop. A request method checks its arguments and calls BeginRequest, which
 * replaces the current context, starts the timer and launches LookupWorker. The worker chooses the
 * lookup by the context's kind string and posts a closure that calls the matching Report method.
 * That method accepts the result only if its context is still m_spCurrentContext, so late answers
 * are dropped. Context and resolver own each other until m_spCurrentContext is reset, which breaks
 * the cycle.
 */
#include "base/dns/DNSResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "base/ICoreFacilities.h"
#include "base/Log.h"

namespace vantorkit {

namespace {

// Passed to CThread::End when a context is destroyed on a thread other than its own worker.
constexpr std::uint32_t kContextEndWaitMs = 2000;

// Perform3263Resolution packs this word into the context's name, and TransportFromText reads it
// back in the worker, so both functions must use the same words.
const char* TransportText(std::uint32_t transport)
{
    switch (transport) {
    case eDNS_TRANSPORT_UDP:
        return "UDP";
    case eDNS_TRANSPORT_TCP:
        return "TCP";
    case eDNS_TRANSPORT_TLS:
        return "TLS";
    case eDNS_TRANSPORT_AUTO:
        return "AUTO";
    default:
        return "UNKNOWN";
    }
}

std::uint32_t TransportFromText(const std::string& text)
{
    if (text == "AUTO") {
        return eDNS_TRANSPORT_AUTO;
    }
    if (text == "TLS") {
        return eDNS_TRANSPORT_TLS;
    }
    if (text == "TCP") {
        return eDNS_TRANSPORT_TCP;
    }
    if (text == "UDP") {
        return eDNS_TRANSPORT_UDP;
    }
    // Text that matches no transport, such as the "UNKNOWN" of TransportText, becomes the refused
    // value.
    return eDNS_TRANSPORT_REFUSED;
}

}  // namespace

// ---- Request context ----

CDNSResolver::CDNSResolverAsyncContext::CDNSResolverAsyncContext(std::string kind, std::string name,
                                                                 std::shared_ptr<CDNSResolver> resolver)
    : m_sKind(std::move(kind)), m_sName(std::move(name)), m_spResolver(std::move(resolver))
{
}

// Runs on whichever thread drops the last reference: the worker itself, or one that held the
// context or its posted closure.
CDNSResolver::CDNSResolverAsyncContext::~CDNSResolverAsyncContext()
{
    // The worker may hold the last reference: it ends on its own then.
    if (!pthread_equal(m_Thread.GetThreadId(), pthread_self())) {
        m_Thread.End(kContextEndWaitMs);
    }
}

void CDNSResolver::CDNSResolverAsyncContext::Cancel()
{
    // LookupWorker holds this lock from its test of the flag until its post is done, so a cancel
    // either comes first and prevents the post or waits for it to finish. A report that was
    // already posted is caught later by IsCurrentResult.
    CAutoSyncLock lock(m_Lock);
    m_bCancelled = true;
}

// ---- Resolver ----

CDNSResolver::CDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS,
                           IPlatformDNS* platformDNS)
    : IDNSResolver(std::move(coreFacilities), allowTLS),
      m_pPlatformDNS(platformDNS != nullptr ? platformDNS : new IPlatformDNS())
{
    VT_LOG_DEBUG << "CDNSResolver::CDNSResolver()[" << static_cast<const void*>(this) << "]";
}

// Each context holds a shared reference to the resolver, so this runs only once no context is
// left; an observer still recorded is told of the cancellation here.
CDNSResolver::~CDNSResolver()
{
    VT_LOG_DEBUG << "CDNSResolver::~CDNSResolver()[" << static_cast<const void*>(this) << "]";
    CancelRequest();
    m_spCurrentContext.reset();
}

bool CDNSResolver::GetARecs(const std::string& hostName, IDNSResolverObserver* observer, std::uint32_t timeoutMs)
{
    VT_LOG_DEBUG << "CDNSResolver::GetARecs(): hostname= " << hostName;
    // A refused request returns false without calling the observer and leaves the running one
    // untouched.
    if (IsPending() || hostName.empty()) {
        return false;
    }
    // An in6_addr is large enough for the binary form of either family, so one buffer serves both
    // tests; only the return value is used.
    in6_addr numeric;
    // This path needs no worker, timer or context. It also leaves a running request that has no
    // observer in place, as BeginRequest is not reached.
    if (m_pPlatformDNS->inet_pton(AF_INET, hostName.c_str(), &numeric) == 1 ||
        m_pPlatformDNS->inet_pton(AF_INET6, hostName.c_str(), &numeric) == 1) {
        if (observer != nullptr) {
            observer->ARecsAvail(this, 0, {hostName});
        }
        return true;
    }
    BeginRequest("GetARecs", hostName, observer, timeoutMs);
    return true;
}

bool CDNSResolver::GetNAPTRRecs(const std::string& domainName, IDNSResolverObserver* observer,
                                std::uint32_t timeoutMs)
{
    VT_LOG_DEBUG << "CDNSResolver::GetNAPTRRecs(): hostname= " << domainName;
    if (IsPending() || domainName.empty()) {
        return false;
    }
    BeginRequest("GetNAPTRRecs", domainName, observer, timeoutMs);
    return true;
}

bool CDNSResolver::GetSRVRecs(const std::string& serviceName, IDNSResolverObserver* observer,
                              std::uint32_t timeoutMs)
{
    VT_LOG_DEBUG << "CDNSResolver::GetSRVRecs(): target = " << serviceName;
    if (IsPending() || serviceName.empty()) {
        return false;
    }
    BeginRequest("GetSRVRecs", serviceName, observer, timeoutMs);
    return true;
}

bool CDNSResolver::Perform3263Resolution(const std::string& serverName, std::uint32_t transport,
                                         IDNSResolverObserver* observer, std::uint32_t timeoutMs)
{
    VT_LOG_DEBUG << "CDNSResolver::Perform3263Resolution(): name = " << serverName;
    // The refused transport is rejected here, before it could be turned into text for the worker.
    if (IsPending() || transport == eDNS_TRANSPORT_REFUSED || serverName.empty()) {
        return false;
    }
    // A context carries a single name string, so the transport travels behind a comma:
    // "example.com" with TLS becomes "example.com,TLS".
    BeginRequest("Perform3263Resolution", serverName + "," + TransportText(transport), observer, timeoutMs);
    return true;
}

void CDNSResolver::BeginRequest(const char* kind, const std::string& name, IDNSResolverObserver* observer,
                                std::uint32_t timeoutMs)
{
    // The old context goes first, so its worker can no longer post and a report already queued no
    // longer matches.
    DropCurrentContext();
    StopLookupTimer();
    m_pObserver = observer;
    StartLookupTimer(timeoutMs);
    // The worker may finish before this assignment, but its report is queued for the event loop,
    // the thread running this code. It therefore runs after the new context is in place and
    // matches it.
    m_spCurrentContext = StartRequestContext(kind, name);
    VT_LOG_DEBUG << "CDNSResolver::" << kind << "()" << "The resolver instance = " << static_cast<const void*>(this)
                 << " , Current Request context = " << static_cast<const void*>(m_spCurrentContext.get());
}

void CDNSResolver::DropCurrentContext()
{
    if (m_spCurrentContext) {
        // Cancel comes before the reset, because the worker holds its own reference and would
        // otherwise go on to post.
        m_spCurrentContext->Cancel();
        m_spCurrentContext.reset();
    }
}

void CDNSResolver::CancelRequest()
{
    VT_LOG_DEBUG << "CDNSResolver::CancelRequest()";
    // Queued reports, timer and context are cleared before the observer is taken, so nothing of
    // the old request is left when the observer hears of the cancellation.
    DropPostedReports();
    StopLookupTimer();
    if (m_spCurrentContext) {
        VT_LOG_DEBUG << "CDNSResolver::CancelRequest(), Current Request context = "
                     << static_cast<const void*>(m_spCurrentContext.get()) << " is being set to NULL.";
        DropCurrentContext();
    }
    // Cleared before the call: the observer may start its next request from it.
    if (const ObserverRef observer = TakeObserver(true)) {
        observer.get()->RequestCancelled(this);
    }
}

CDNSResolver::ContextPtr CDNSResolver::StartRequestContext(const std::string& kind, const std::string& name)
{
    // The context needs shared ownership of the resolver to keep it alive during the lookup. The
    // lock gives null if no shared_ptr owns the resolver or its destruction has begun, and then no
    // worker is started.
    const auto self = std::static_pointer_cast<CDNSResolver>(weak_from_this().lock());
    if (!self) {
        VT_LOG_ERROR << "CDNSResolver::StartRequestContext(): the resolver is not shared; " << kind
                     << " is not started";
        return nullptr;
    }
    auto context = std::make_shared<CDNSResolverAsyncContext>(kind, name, self);
    // The worker takes the holder; it stays here only when no thread was made.
    auto* holder = new ContextPtr(context);
    // The thread takes a plain void pointer, so a heap-allocated shared_ptr carries the worker's
    // own reference to the context across.
    if (!context->m_Thread.Start(kind + "(" + name + ")", &CDNSResolver::LookupWorker, holder)) {
        VT_LOG_ERROR << "CDNSResolver::StartRequestContext(): no worker for " << kind << "(" << name << ")";
        // With a thread id set, a worker exists and deletes the holder itself; deleting it here as
        // well would free it twice.
        if (context->m_Thread.GetThreadId() == CThread::ThreadId{}) {
            delete holder;
        }
    }
    return context;
}

void* CDNSResolver::LookupWorker(void* argument)
{
    auto* holder = static_cast<ContextPtr*>(argument);
    // Declared first and so destroyed last: the lock taken below lives inside the context and must
    // be released before this reference goes. If it is the last one, the context's destructor runs
    // on this thread.
    const ContextPtr context = std::move(*holder);
    delete holder;
    const std::shared_ptr<CDNSResolver> resolver = context->m_spResolver;
    const std::shared_ptr<ICoreFacilities> facilities = resolver->m_spCoreFacilities;

    std::function<void()> report;
    const std::string& kind = context->m_sKind;
    if (kind == "GetARecs") {
        // The list is computed while the closure is being built, so the blocking lookup runs here
        // on the worker; only the body runs on the event loop. The closure is mutable so that the
        // body can move the list out. The error passed is 0 even when the lookup finds nothing, so
        // an empty list is what tells the observer. The branches below work the same way.
        report = [resolver, context, list = resolver->GetHostAddresses(context->m_sName)]() mutable {
            resolver->ReportARecs(context, 0, std::move(list));
        };
    } else if (kind == "GetNAPTRRecs") {
        report = [resolver, context, list = resolver->QueryNAPTRRecords(context->m_sName)]() mutable {
            resolver->ReportNAPTRRecs(context, 0, std::move(list));
        };
    } else if (kind == "GetSRVRecs") {
        report = [resolver, context, list = resolver->QuerySRVRecords(context->m_sName)]() mutable {
            resolver->ReportSRVRecs(context, 0, std::move(list));
        };
    } else if (kind == "Perform3263Resolution") {
        // "server,TRANSPORT": split at the last ',', so a name may hold one.
        std::string serverName = context->m_sName;
        std::string transportText = context->m_sName;
        // For "example.com,TLS" the comma is at index 11: the text after it gives "TLS", and the
        // resize leaves "example.com". The transport must be copied out before the name is cut.
        if (const std::size_t comma = serverName.rfind(','); comma != std::string::npos) {
            transportText = serverName.substr(comma + 1);
            serverName.resize(comma);
        }
        report = [resolver, context,
                  list = resolver->Do3263Resolution(serverName, TransportFromText(transportText))]() mutable {
            resolver->Report3263Addrs(context, 0, std::move(list));
        };
    }

    // Taken only after the lookup, so Cancel never waits for a slow query, just for the short test
    // and post. An unknown kind leaves the report empty, and nothing is posted.
    CAutoSyncLock lock(context->m_Lock);
    if (report && !context->m_bCancelled && facilities) {
        facilities->PostEventLoopMethod(std::move(report));
    }
    return nullptr;
}

bool CDNSResolver::IsCurrentResult(const char* operation, const ContextPtr& context)
{
    if (m_spCurrentContext) {
        VT_LOG_DEBUG << "CDNSResolver::" << operation << "(), Current Request context = "
                     << static_cast<const void*>(m_spCurrentContext.get());
    } else {
        VT_LOG_DEBUG << "CDNSResolver::" << operation << "(), Current Request context = NULL";
    }
    // Tested on its own because a null context would equal an empty m_spCurrentContext and pass as
    // current.
    if (!context) {
        return false;
    }
    // Contexts are compared by identity, not by name, so a repeated request for the same host does
    // not accept the answer of the earlier one.
    if (context != m_spCurrentContext) {
        VT_LOG_DEBUG << "CDNSResolver::" << operation << "(), Ignored the response for context = "
                     << static_cast<const void*>(context.get());
        return false;
    }
    // Stopped only for the current request; a stale result must not stop the timer of the request
    // that replaced it.
    StopLookupTimer();
    return true;
}

void CDNSResolver::ReportARecs(const ContextPtr& context, int error, std::vector<std::string> addresses)
{
    if (IsCurrentResult("ReportARecs", context)) {
        ReportResult(true, ResultReport(&IDNSResolverObserver::ARecsAvail, error, std::move(addresses)));
    }
}

void CDNSResolver::ReportNAPTRRecs(const ContextPtr& context, int error, std::vector<CNAPTRRecord> records)
{
    if (IsCurrentResult("ReportNAPTRRecs", context)) {
        ReportResult(false, ResultReport(&IDNSResolverObserver::NAPTRRecsAvail, error, std::move(records)));
    }
}

void CDNSResolver::ReportSRVRecs(const ContextPtr& context, int error, std::vector<CSRVRecord> records)
{
    if (IsCurrentResult("ReportSRVRecs", context)) {
        ReportResult(false, ResultReport(&IDNSResolverObserver::SRVRecsAvail, error, std::move(records)));
    }
}

void CDNSResolver::Report3263Addrs(const ContextPtr& context, int error, std::vector<CTransportAddress> addresses)
{
    if (IsCurrentResult("Report3263Addrs", context)) {
        ReportResult(true, ResultReport(&IDNSResolverObserver::TransportAddrsAvail, error, std::move(addresses)));
    }
}

// Called only after IsCurrentResult has accepted the context. The posted closure still holds the
// context and resolver, so the reset below destroys neither of them during the call.
void CDNSResolver::ReportResult(bool preferShared, Report report)
{
    PostReport(TakeObserver(preferShared), std::move(report));
    m_spCurrentContext.reset();
}

// ---- Synchronous address lookup ----

std::vector<std::string> CDNSResolver::GetHostAddresses(const std::string& hostName)
{
    if (hostName.empty()) {
        return {};
    }
    in6_addr numeric;
    if (m_pPlatformDNS->inet_pton(AF_INET, hostName.c_str(), &numeric) == 1 ||
        m_pPlatformDNS->inet_pton(AF_INET6, hostName.c_str(), &numeric) == 1) {
        return {hostName};
    }
    addrinfo* result = nullptr;
    // A failed lookup returns before the free, since there is no chain to release.
    if (m_pPlatformDNS->getaddrinfo(hostName.c_str(), &result) != 0) {
        return {};
    }
    // The texts are copied into strings, so the chain can be freed before they are returned.
    std::vector<std::string> addresses = AddrInfoToAddressStrings(result);
    m_pPlatformDNS->freeaddrinfo(result);
    return addresses;
}

std::vector<std::string> CDNSResolver::AddrInfoToAddressStrings(const addrinfo* result)
{
    std::vector<std::string> addresses;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        // inet_ntop needs the bare address, which sits at a different place in each family's
        // socket structure, so the family decides the cast.
        const void* rawAddress;
        if (entry->ai_family == AF_INET6 && entry->ai_addr != nullptr) {
            rawAddress = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        } else if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            rawAddress = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        } else {
            continue;
        }
        // Sized for the longest IPv6 text, which also covers IPv4.
        char text[INET6_ADDRSTRLEN];
        if (m_pPlatformDNS->inet_ntop(entry->ai_family, rawAddress, text, sizeof(text)) == nullptr) {
            continue;
        }
        // A chain can list one address several times, for instance once per socket type. Searching
        // the list keeps the first occurrence and the order: A, A, B gives A, B.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    return addresses;
}

}  // namespace vantorkit
