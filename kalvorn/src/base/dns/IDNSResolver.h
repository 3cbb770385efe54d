// The one interface through which the core looks names up, and the observer that
// hears the results. A resolver carries at most one request at a time: A records,
// NAPTR records, SRV records or the RFC 3263 procedure. The request's observer hears
// exactly one of: its result, LookupTimedOut or RequestCancelled; reports are posted
// to the event loop. Requests, CancelRequest and every report belong on the
// event-loop thread.
//
// A report that is posted but not delivered yet is dropped when the resolver is
// cancelled or destroyed meanwhile, so an observer given as a plain pointer may go
// away once it has cancelled (or let go of) its resolver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/SyncLock.h"
#include "base/TransportAddress.h"
#include "base/dns/DNSRecords.h"

namespace vantorkit {

class CTimer;
class ICoreFacilities;
class IDNSResolver;

// Transport selectors of an RFC 3263 request; other values up to 0xFFFFFFFE are
// carried as "UNKNOWN".
enum etDNSTransportSelector : std::uint32_t {
    eDNS_TRANSPORT_UDP = 0,
    eDNS_TRANSPORT_TCP = 1,
    eDNS_TRANSPORT_TLS = 2,
    eDNS_TRANSPORT_AUTO = 3,
    eDNS_TRANSPORT_REFUSED = 0xFFFFFFFF,
};

class IDNSResolverObserver {
public:
    virtual ~IDNSResolverObserver() = default;

    // Error code 0 with an answer (possibly empty); -1 when the host reported a failure.
    virtual void ARecsAvail(const IDNSResolver* resolver, int error, std::vector<std::string> addresses) = 0;
    virtual void NAPTRRecsAvail(const IDNSResolver* /*resolver*/, int /*error*/, std::vector<CNAPTRRecord> /*records*/)
    {
    }
    virtual void SRVRecsAvail(const IDNSResolver* /*resolver*/, int /*error*/, std::vector<CSRVRecord> /*records*/) {}
    virtual void TransportAddrsAvail(const IDNSResolver* /*resolver*/, int /*error*/,
                                     std::vector<CTransportAddress> /*addresses*/)
    {
    }
    virtual void RequestCancelled(const IDNSResolver* /*resolver*/) {}
    virtual void LookupTimedOut(const IDNSResolver* /*resolver*/) {}
};

class IDNSResolver : public std::enable_shared_from_this<IDNSResolver> {
public:
    static constexpr char kLookupTimerName[] = "DNS Lookup Timer";

    virtual ~IDNSResolver();

    IDNSResolver(const IDNSResolver&) = delete;
    IDNSResolver& operator=(const IDNSResolver&) = delete;

    virtual void CancelRequest() = 0;
    // Time-outs in ms; 0: no time limit. False: refused (empty name, or a request is pending).
    virtual bool GetARecs(const std::string& hostName, IDNSResolverObserver* observer, std::uint32_t timeoutMs) = 0;
    // The observer is kept, and reports go to it, only while its request is pending.
    virtual bool GetARecs(const std::string& hostName, const std::shared_ptr<IDNSResolverObserver>& observer,
                          std::uint32_t timeoutMs);
    virtual bool GetNAPTRRecs(const std::string& domainName, IDNSResolverObserver* observer,
                              std::uint32_t timeoutMs) = 0;
    virtual bool GetSRVRecs(const std::string& serviceName, IDNSResolverObserver* observer,
                            std::uint32_t timeoutMs) = 0;
    virtual bool Perform3263Resolution(const std::string& serverName, std::uint32_t transport,
                                       IDNSResolverObserver* observer, std::uint32_t timeoutMs) = 0;
    virtual bool Perform3263Resolution(const std::string& serverName, std::uint32_t transport,
                                       const std::shared_ptr<IDNSResolverObserver>& observer,
                                       std::uint32_t timeoutMs);

    bool IsTLSAllowed() const { return m_bAllowTLS; }

protected:
    // Core facilities may be empty for a resolver used only synchronously.
    IDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS);

    // A time-out of 0, or no timer from the core facilities: false, and no time limit.
    virtual bool StartLookupTimer(std::uint32_t timeoutMs);
    virtual void StopLookupTimer();
    // Tells the observer that the request timed out, then cancels the lookup.
    virtual void OnLookupTimerExpired();

    // The observer a report goes to: the shared one, or else the plain one.
    struct ObserverRef {
        std::shared_ptr<IDNSResolverObserver> shared;
        IDNSResolverObserver* plain = nullptr;
        explicit operator bool() const { return get() != nullptr; }
        IDNSResolverObserver* get() const { return shared ? shared.get() : plain; }
    };
    using Report = std::function<void(IDNSResolverObserver& observer, const IDNSResolver* resolver)>;

    // A result report: the observer's operation with the error code and the list.
    template <class List>
    static Report ResultReport(void (IDNSResolverObserver::*operation)(const IDNSResolver*, int, List), int error,
                               List list)
    {
        return [operation, error, list = std::move(list)](IDNSResolverObserver& observer,
                                                          const IDNSResolver* resolver) {
            (observer.*operation)(resolver, error, list);
        };
    }

    // Ends the request: the observer to report to (the shared one only when preferShared
    // and set), with both observer fields cleared.
    ObserverRef TakeObserver(bool preferShared);
    // Posts the report to the event loop. It is dropped when it comes to run after the
    // resolver has been cancelled or destroyed.
    void PostReport(ObserverRef observer, Report report);
    // Reports posted before this are dropped: called when a request is cancelled.
    void DropPostedReports() { m_ullReportGeneration.fetch_add(1, std::memory_order_acq_rel); }

    bool IsPending() const { return m_pObserver != nullptr; }

    std::shared_ptr<ICoreFacilities> m_spCoreFacilities;
    const bool m_bAllowTLS;
    IDNSResolverObserver* m_pObserver = nullptr;
    std::shared_ptr<IDNSResolverObserver> m_spObserver;
    std::unique_ptr<CTimer> m_pLookupTimer;
    // Held by the delegator around its operations.
    CSyncLock m_Lock;

private:
    // Stores the shared observer for a request that the plain form records.
    bool WithSharedObserver(const std::shared_ptr<IDNSResolverObserver>& observer,
                            const std::function<bool()>& request);

    std::atomic<std::uint64_t> m_ullReportGeneration{0};
};

}  // namespace vantorkit
