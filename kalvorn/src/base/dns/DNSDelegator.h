// The resolver that hands each lookup to the host application and takes the answer
// back through a host-facing reporter. A lookup handed over gets a request handle: the
// identity of the reporter through which the host answers. The reporter names its
// delegator by a token, which the delegator's registry maps to the live delegator, so
// an answer after the delegator has gone reaches nothing.
//
// Nothing in the system hands a lookup over (no hand-over is set), so a delegated
// request is never answered: it ends by its time-out or its cancellation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/dns/IDNSResolver.h"

namespace vantorkit {

class CDNSDelegator;

// How lookups reach the host: each operation gives the handle of the request, 0 when
// nothing was handed over.
class IDNSHostHandOver {
public:
    virtual ~IDNSHostHandOver() = default;

    virtual std::uint64_t RequestHostARecords(const std::string& hostName, std::uint32_t timeoutMs,
                                              std::uint64_t delegatorToken) = 0;
    virtual std::uint64_t RequestHostNAPTRRecords(const std::string& domainName, std::uint32_t timeoutMs,
                                                  std::uint64_t delegatorToken) = 0;
    virtual std::uint64_t RequestHostSRVRecords(const std::string& serviceName, std::uint32_t timeoutMs,
                                                std::uint64_t delegatorToken) = 0;
    virtual std::uint64_t RequestHost3263Resolution(const std::string& serverName, std::uint32_t transport,
                                                    std::uint32_t timeoutMs, std::uint64_t delegatorToken) = 0;
};

// The process-wide hand-over; none (the system's state) hands nothing over.
void SetDNSHostHandOver(std::shared_ptr<IDNSHostHandOver> handOver);

std::uint64_t RequestHostARecords(const std::string& hostName, std::uint32_t timeoutMs, CDNSDelegator& delegator);
std::uint64_t RequestHostNAPTRRecords(const std::string& domainName, std::uint32_t timeoutMs,
                                      CDNSDelegator& delegator);
std::uint64_t RequestHostSRVRecords(const std::string& serviceName, std::uint32_t timeoutMs,
                                    CDNSDelegator& delegator);
std::uint64_t RequestHost3263Resolution(const std::string& serverName, std::uint32_t transport,
                                        std::uint32_t timeoutMs, CDNSDelegator& delegator);

class CDNSDelegator : public IDNSResolver {
public:
    CDNSDelegator(std::shared_ptr<ICoreFacilities> coreFacilities, bool allowTLS);
    ~CDNSDelegator() override;

    // The live delegator of the token; null when it has gone (or never was).
    static std::shared_ptr<CDNSDelegator> FromToken(std::uint64_t token);
    // Never 0, never reused.
    std::uint64_t GetToken() const { return m_ullToken; }

    // ---- Requests (event-loop thread); true when the host took the request ----
    void CancelRequest() override;
    using IDNSResolver::GetARecs;
    bool GetARecs(const std::string& hostName, IDNSResolverObserver* observer, std::uint32_t timeoutMs) override;
    bool GetNAPTRRecs(const std::string& domainName, IDNSResolverObserver* observer, std::uint32_t timeoutMs) override;
    bool GetSRVRecs(const std::string& serviceName, IDNSResolverObserver* observer, std::uint32_t timeoutMs) override;
    using IDNSResolver::Perform3263Resolution;
    bool Perform3263Resolution(const std::string& serverName, std::uint32_t transport, IDNSResolverObserver* observer,
                               std::uint32_t timeoutMs) override;
    // Always empty: the host answers asynchronously.
    virtual std::vector<std::string> GetHostAddresses(const std::string& hostName);

    // ---- Answers of the host (any thread), matched on the event loop by handle ----
    void ReportARecs(std::uint64_t handle, int error, std::vector<std::string> addresses);
    void ReportNAPTRRecs(std::uint64_t handle, int error, std::vector<CNAPTRRecord> records);
    void ReportSRVRecs(std::uint64_t handle, int error, std::vector<CSRVRecord> records);
    void Report3263Addrs(std::uint64_t handle, int error, std::vector<CTransportAddress> addresses);

protected:
    void OnLookupTimerExpired() override;

private:
    // Records the request and hands it over; whether the host took it.
    bool BeginRequest(IDNSResolverObserver* observer, std::uint32_t timeoutMs,
                      const std::function<std::uint64_t()>& handOver);
    // Moves the answer to the event loop, where it is matched (timers and the request
    // slot belong to the loop); answers of handle 0 are ignored.
    void PostAnswer(std::uint64_t handle, const char* operation, bool preferShared, Report report);
    void MatchAnswer(std::uint64_t handle, const char* operation, bool preferShared, Report report);

    const std::uint64_t m_ullToken;
    std::uint64_t m_unRequestHandle = 0;
    bool m_bRequestCancelled = false;
};

}  // namespace vantorkit
