// The resolver on the platform's resolver library. Each request runs on a worker
// thread of its own ("GetARecs(name)", ...), which queries synchronously through the
// platform wrapper and posts its result to the event loop; there the resolver reports
// it when the request is still the current one. The synchronous lookups and the
// query operations (NAPTR, SRV, RFC 3263) keep no state and run on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "base/dns/IDNSResolver.h"
#include "base/dns/PlatformDNS.h"

namespace vantorkit {

class CDNSResolver : public IDNSResolver {
public:
    // One per request; it keeps the resolver while its worker runs.
    class CDNSResolverAsyncContext {
    public:
        CDNSResolverAsyncContext(std::string kind, std::string name, std::shared_ptr<CDNSResolver> resolver);
        virtual ~CDNSResolverAsyncContext();
        CDNSResolverAsyncContext(const CDNSResolverAsyncContext&) = delete;
        CDNSResolverAsyncContext& operator=(const CDNSResolverAsyncContext&) = delete;

        // Once it returns, the worker posts nothing.
        virtual void Cancel();

    private:
        friend class CDNSResolver;

        std::string m_sKind;
        std::string m_sName;
        std::shared_ptr<CDNSResolver> m_spResolver;
        CThread m_Thread{false};
        bool m_bCancelled = false;
        CSyncLock m_Lock;
    };
    using ContextPtr = std::shared_ptr<CDNSResolverAsyncContext>;

    // Owns the wrapper; a null wrapper means the platform's own calls.
    CDNSResolver(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS, IPlatformDNS* platformDNS);
    ~CDNSResolver() override;

    // ---- Requests (event-loop thread) ----
    // Tells the observer of the pending request at once, on the caller's thread.
    void CancelRequest() override;
    using IDNSResolver::GetARecs;
    // A numeric address is its own answer, reported at once on the caller's thread.
    bool GetARecs(const std::string& hostName, IDNSResolverObserver* observer, std::uint32_t timeoutMs) override;
    bool GetNAPTRRecs(const std::string& domainName, IDNSResolverObserver* observer, std::uint32_t timeoutMs) override;
    bool GetSRVRecs(const std::string& serviceName, IDNSResolverObserver* observer, std::uint32_t timeoutMs) override;
    using IDNSResolver::Perform3263Resolution;
    // Without an observer the resolver stays free: the next request cancels this one.
    bool Perform3263Resolution(const std::string& serverName, std::uint32_t transport, IDNSResolverObserver* observer,
                               std::uint32_t timeoutMs) override;

    // ---- Synchronous lookups and queries (any thread) ----
    // Distinct numeric address texts of the host in the platform's order: a numeric
    // address as it is, a name through getaddrinfo; empty on failure or for an empty host.
    virtual std::vector<std::string> GetHostAddresses(const std::string& hostName);
    // Sorted by order, then preference; only records of the three SIP services.
    virtual std::vector<CNAPTRRecord> QueryNAPTRRecords(const std::string& domainName);
    // In the order to try them (RFC 2782): by priority, weighted random within a priority.
    virtual std::vector<CSRVRecord> QuerySRVRecords(const std::string& serviceName);
    // The RFC 3263 procedure: the addresses of the SRV targets of the NAPTR (or chosen)
    // services, else the server's own addresses on the default ports.
    virtual std::vector<CTransportAddress> Do3263Resolution(const std::string& serverName, std::uint32_t transport);

    // Distinct numeric IPv4 and IPv6 texts of the chain, in chain order; other families skipped.
    std::vector<std::string> AddrInfoToAddressStrings(const addrinfo* result);

    // ---- Results of the workers (event-loop thread) ----
    void ReportARecs(const ContextPtr& context, int error, std::vector<std::string> addresses);
    void ReportNAPTRRecs(const ContextPtr& context, int error, std::vector<CNAPTRRecord> records);
    void ReportSRVRecs(const ContextPtr& context, int error, std::vector<CSRVRecord> records);
    void Report3263Addrs(const ContextPtr& context, int error, std::vector<CTransportAddress> addresses);

private:
    // The request slot's steps: the running lookup cancelled, the observer recorded, the
    // lookup timer started and a worker launched for the kind and name.
    void BeginRequest(const char* kind, const std::string& name, IDNSResolverObserver* observer,
                      std::uint32_t timeoutMs);
    ContextPtr StartRequestContext(const std::string& kind, const std::string& name);
    void DropCurrentContext();
    // True when the context is the current one, whose lookup timer is then stopped;
    // otherwise its result is logged as ignored.
    bool IsCurrentResult(const char* operation, const ContextPtr& context);
    // Ends the current request with the report to its observer.
    void ReportResult(bool preferShared, Report report);
    static void* LookupWorker(void* holder);

    std::vector<CNAPTRRecord> RunNAPTRQuery(const std::string& domainName);
    std::vector<CSRVRecord> RunSRVQuery(const std::string& serviceName);
    // Reads the data of one NAPTR record; the bytes consumed, or -1 when a field does
    // not fit in the data.
    static int ParseNAPTRRecordData(const unsigned char* data, std::size_t length, CNAPTRRecord& record);

    std::unique_ptr<IPlatformDNS> m_pPlatformDNS;
    ContextPtr m_spCurrentContext;
};

}  // namespace vantorkit
