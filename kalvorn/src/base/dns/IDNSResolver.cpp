#include "base/dns/IDNSResolver.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Timer.h"

namespace vantorkit {

IDNSResolver::IDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS)
    : m_spCoreFacilities(std::move(coreFacilities)), m_bAllowTLS(allowTLS)
{
}

IDNSResolver::~IDNSResolver()
{
    VT_LOG_DEBUG << "IDNSResolver::~IDNSResolver()[" << static_cast<const void*>(this) << "]";
}

// A refused request leaves the observer of the pending one in place; the shared
// observer stays only while the request that it belongs to is pending.
bool IDNSResolver::WithSharedObserver(const std::shared_ptr<IDNSResolverObserver>& observer,
                                      const std::function<bool()>& request)
{
    CAutoSyncLock lock(m_Lock);
    if (IsPending()) {
        return request();
    }
    m_spObserver = observer;
    const bool accepted = request();
    if (m_pObserver == nullptr || m_pObserver != observer.get()) {
        m_spObserver.reset();
    }
    return accepted;
}

bool IDNSResolver::GetARecs(const std::string& hostName, const std::shared_ptr<IDNSResolverObserver>& observer,
                            std::uint32_t timeoutMs)
{
    return WithSharedObserver(observer, [&] { return GetARecs(hostName, observer.get(), timeoutMs); });
}

bool IDNSResolver::Perform3263Resolution(const std::string& serverName, std::uint32_t transport,
                                         const std::shared_ptr<IDNSResolverObserver>& observer,
                                         std::uint32_t timeoutMs)
{
    return WithSharedObserver(
        observer, [&] { return Perform3263Resolution(serverName, transport, observer.get(), timeoutMs); });
}

bool IDNSResolver::StartLookupTimer(std::uint32_t timeoutMs)
{
    if (timeoutMs == 0) {
        return false;
    }
    if (m_pLookupTimer) {
        StopLookupTimer();
    }
    // The armed timer keeps the resolver.
    const std::shared_ptr<IDNSResolver> self = weak_from_this().lock();
    if (!m_spCoreFacilities || !self) {
        return false;
    }
    std::unique_ptr<CTimer> timer = m_spCoreFacilities->CreateTimer(kLookupTimerName);
    if (!timer) {
        return false;
    }
    timer->Configure([self] { self->OnLookupTimerExpired(); }, timeoutMs, false);
    m_pLookupTimer = std::move(timer);
    m_pLookupTimer->Start(kLookupTimerName);
    return true;
}

void IDNSResolver::StopLookupTimer()
{
    if (m_pLookupTimer) {
        m_pLookupTimer->Stop();
        m_pLookupTimer.reset();
    }
}

void IDNSResolver::OnLookupTimerExpired()
{
    // The observers are cleared first, so the cancellation tells nobody; the time-out
    // is posted after it, so the cancellation does not drop it.
    ObserverRef observer = TakeObserver(true);
    CancelRequest();
    if (observer) {
        PostReport(std::move(observer),
                   [](IDNSResolverObserver& target, const IDNSResolver* resolver) { target.LookupTimedOut(resolver); });
    }
}

IDNSResolver::ObserverRef IDNSResolver::TakeObserver(bool preferShared)
{
    ObserverRef observer;
    if (preferShared && m_spObserver) {
        observer.shared = std::move(m_spObserver);
    } else {
        observer.plain = m_pObserver;
    }
    m_spObserver.reset();
    m_pObserver = nullptr;
    return observer;
}

void IDNSResolver::PostReport(ObserverRef observer, Report report)
{
    if (!observer || !m_spCoreFacilities) {
        return;
    }
    const std::uint64_t generation = m_ullReportGeneration.load(std::memory_order_acquire);
    m_spCoreFacilities->PostEventLoopMethod(
        [weakSelf = weak_from_this(), generation, observer = std::move(observer), report = std::move(report)] {
            const std::shared_ptr<IDNSResolver> self = weakSelf.lock();
            if (!self || self->m_ullReportGeneration.load(std::memory_order_acquire) != generation) {
                VT_LOG_DEBUG << "IDNSResolver: a report for a cancelled request is dropped";
                return;
            }
            report(*observer.get(), self.get());
        });
}

}  // namespace vantorkit
