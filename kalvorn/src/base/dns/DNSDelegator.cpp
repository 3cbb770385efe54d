#include "base/dns/DNSDelegator.h"

#include <atomic>
#include <map>
#include <mutex>

#include "base/ICoreFacilities.h"
#include "base/Log.h"

namespace vantorkit {

namespace {

std::mutex g_HandOverLock;
std::shared_ptr<IDNSHostHandOver>& g_pHandOver = *new std::shared_ptr<IDNSHostHandOver>();

std::shared_ptr<IDNSHostHandOver> CurrentHandOver()
{
    std::lock_guard<std::mutex> lock(g_HandOverLock);
    return g_pHandOver;
}

// Token → live delegator. A delegator leaves the registry first thing in its destructor.
std::mutex g_RegistryLock;
std::map<std::uint64_t, CDNSDelegator*>& g_Registry = *new std::map<std::uint64_t, CDNSDelegator*>();
std::atomic<std::uint64_t> g_ullNextToken{1};

std::uint64_t Register(CDNSDelegator* delegator)
{
    const std::uint64_t token = g_ullNextToken.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_RegistryLock);
    g_Registry[token] = delegator;
    return token;
}

}  // namespace

void SetDNSHostHandOver(std::shared_ptr<IDNSHostHandOver> handOver)
{
    std::lock_guard<std::mutex> lock(g_HandOverLock);
    g_pHandOver = std::move(handOver);
}

std::uint64_t RequestHostARecords(const std::string& hostName, std::uint32_t timeoutMs, CDNSDelegator& delegator)
{
    const auto handOver = CurrentHandOver();
    return handOver ? handOver->RequestHostARecords(hostName, timeoutMs, delegator.GetToken()) : 0;
}

std::uint64_t RequestHostNAPTRRecords(const std::string& domainName, std::uint32_t timeoutMs,
                                      CDNSDelegator& delegator)
{
    const auto handOver = CurrentHandOver();
    return handOver ? handOver->RequestHostNAPTRRecords(domainName, timeoutMs, delegator.GetToken()) : 0;
}

std::uint64_t RequestHostSRVRecords(const std::string& serviceName, std::uint32_t timeoutMs, CDNSDelegator& delegator)
{
    const auto handOver = CurrentHandOver();
    return handOver ? handOver->RequestHostSRVRecords(serviceName, timeoutMs, delegator.GetToken()) : 0;
}

std::uint64_t RequestHost3263Resolution(const std::string& serverName, std::uint32_t transport,
                                        std::uint32_t timeoutMs, CDNSDelegator& delegator)
{
    const auto handOver = CurrentHandOver();
    return handOver ? handOver->RequestHost3263Resolution(serverName, transport, timeoutMs, delegator.GetToken())
                    : 0;
}

CDNSDelegator::CDNSDelegator(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS)
    : IDNSResolver(std::move(coreFacilities), allowTLS), m_ullToken(Register(this))
{
}

CDNSDelegator::~CDNSDelegator()
{
    {
        std::lock_guard<std::mutex> lock(g_RegistryLock);
        g_Registry.erase(m_ullToken);
    }
    CancelRequest();
}

std::shared_ptr<CDNSDelegator> CDNSDelegator::FromToken(std::uint64_t token)
{
    std::lock_guard<std::mutex> lock(g_RegistryLock);
    const auto found = g_Registry.find(token);
    if (found == g_Registry.end()) {
        return nullptr;
    }
    // Empty while the delegator is being destroyed.
    return std::static_pointer_cast<CDNSDelegator>(found->second->weak_from_this().lock());
}

bool CDNSDelegator::BeginRequest(IDNSResolverObserver* observer, std::uint32_t timeoutMs,
                                 const std::function<std::uint64_t()>& handOver)
{
    StopLookupTimer();
    m_pObserver = observer;
    StartLookupTimer(timeoutMs);
    // A new request: a cancellation of an earlier one no longer counts.
    m_bRequestCancelled = false;
    m_unRequestHandle = handOver();
    return m_unRequestHandle != 0;
}

bool CDNSDelegator::GetARecs(const std::string& hostName, IDNSResolverObserver* observer, std::uint32_t timeoutMs)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CDNSDelegator::GetARecs(): hostname= " << hostName;
    if (IsPending() || hostName.empty()) {
        return false;
    }
    return BeginRequest(observer, timeoutMs, [&] { return RequestHostARecords(hostName, timeoutMs, *this); });
}

bool CDNSDelegator::GetNAPTRRecs(const std::string& domainName, IDNSResolverObserver* observer,
                                 std::uint32_t timeoutMs)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CDNSDelegator::GetNAPTRRecs(): hostname= " << domainName;
    if (IsPending() || domainName.empty()) {
        return false;
    }
    return BeginRequest(observer, timeoutMs, [&] { return RequestHostNAPTRRecords(domainName, timeoutMs, *this); });
}

bool CDNSDelegator::GetSRVRecs(const std::string& serviceName, IDNSResolverObserver* observer,
                               std::uint32_t timeoutMs)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CDNSDelegator::GetSRVRecs(): target= " << serviceName;
    if (IsPending() || serviceName.empty()) {
        return false;
    }
    return BeginRequest(observer, timeoutMs, [&] { return RequestHostSRVRecords(serviceName, timeoutMs, *this); });
}

bool CDNSDelegator::Perform3263Resolution(const std::string& serverName, std::uint32_t transport,
                                          IDNSResolverObserver* observer, std::uint32_t timeoutMs)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CDNSDelegator::Perform3263Resolution(): name= " << serverName;
    if (IsPending() || transport == eDNS_TRANSPORT_REFUSED || serverName.empty()) {
        return false;
    }
    return BeginRequest(observer, timeoutMs,
                        [&] { return RequestHost3263Resolution(serverName, transport, timeoutMs, *this); });
}

std::vector<std::string> CDNSDelegator::GetHostAddresses(const std::string&) { return {}; }

void CDNSDelegator::CancelRequest()
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CDNSDelegator::CancelRequest(): m_unRequestHandle = " << m_unRequestHandle;
    DropPostedReports();
    StopLookupTimer();
    // The handle stays, so that the late answer finds it and clears it.
    if (m_unRequestHandle != 0) {
        m_bRequestCancelled = true;
    }
    if (ObserverRef observer = TakeObserver(true)) {
        PostReport(std::move(observer), [](IDNSResolverObserver& target, const IDNSResolver* resolver) {
            target.RequestCancelled(resolver);
        });
    }
}

void CDNSDelegator::OnLookupTimerExpired()
{
    CAutoSyncLock lock(m_Lock);
    IDNSResolver::OnLookupTimerExpired();
}

void CDNSDelegator::ReportARecs(std::uint64_t handle, int error, std::vector<std::string> addresses)
{
    PostAnswer(handle, "ReportARecs", true,
               ResultReport(&IDNSResolverObserver::ARecsAvail, error, std::move(addresses)));
}

void CDNSDelegator::ReportNAPTRRecs(std::uint64_t handle, int error, std::vector<CNAPTRRecord> records)
{
    PostAnswer(handle, "ReportNAPTRRecs", false,
               ResultReport(&IDNSResolverObserver::NAPTRRecsAvail, error, std::move(records)));
}

void CDNSDelegator::ReportSRVRecs(std::uint64_t handle, int error, std::vector<CSRVRecord> records)
{
    PostAnswer(handle, "ReportSRVRecs", false,
               ResultReport(&IDNSResolverObserver::SRVRecsAvail, error, std::move(records)));
}

void CDNSDelegator::Report3263Addrs(std::uint64_t handle, int error, std::vector<CTransportAddress> addresses)
{
    PostAnswer(handle, "Report3263Addrs", true,
               ResultReport(&IDNSResolverObserver::TransportAddrsAvail, error, std::move(addresses)));
}

void CDNSDelegator::PostAnswer(std::uint64_t handle, const char* operation, bool preferShared, Report report)
{
    if (handle == 0 || !m_spCoreFacilities) {
        return;
    }
    m_spCoreFacilities->PostEventLoopMethod(
        [weakSelf = weak_from_this(), handle, operation, preferShared, report = std::move(report)] {
            if (const auto self = std::static_pointer_cast<CDNSDelegator>(weakSelf.lock())) {
                self->MatchAnswer(handle, operation, preferShared, report);
            }
        });
}

void CDNSDelegator::MatchAnswer(std::uint64_t handle, const char* operation, bool preferShared, Report report)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CDNSDelegator::" << operation << "(" << handle << "): m_unRequestHandle = " << m_unRequestHandle;
    if (handle != m_unRequestHandle) {
        return;
    }
    // The answer of a cancelled (or timed-out) request is taken and dropped.
    if (!m_bRequestCancelled) {
        StopLookupTimer();
        PostReport(TakeObserver(preferShared), std::move(report));
    }
    m_unRequestHandle = 0;
}

}  // namespace vantorkit
