// An observer of DNS requests that writes down what it hears, one text per report:
// "A 0 10.0.0.1,10.0.0.2", "NAPTR 0 target/transport/order/preference,...",
// "SRV 0 target:port/priority/weight,...", "3263 0 tls://192.0.2.1:5061 IPv4 name,...",
// "cancelled", "timed out". Reports may come on any thread.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/dns/IDNSResolver.h"

namespace vantorkit::test {

// Each record callback formats its list through Write, which passes one finished text to Add. Add
// extends both lists under one lock, so entry i of Events() was reported by entry i of From(). The
// two getters lock separately, so a report arriving between the calls can make the second list
// longer.
class CRecordingDNSObserver : public IDNSResolverObserver {
public:
    void ARecsAvail(const IDNSResolver* resolver, int error, std::vector<std::string> addresses) override
    {
        Write(resolver, "A", error, addresses, [](std::ostream& os, const std::string& a) { os << a; });
    }
    void NAPTRRecsAvail(const IDNSResolver* resolver, int error, std::vector<CNAPTRRecord> records) override
    {
        Write(resolver, "NAPTR", error, records, [](std::ostream& os, const CNAPTRRecord& r) {
            os << r.m_sTarget << '/' << r.m_nTransport << '/' << r.m_unOrder << '/' << r.m_unPreference;
        });
    }
    void SRVRecsAvail(const IDNSResolver* resolver, int error, std::vector<CSRVRecord> records) override
    {
        // Port comes first, then priority and weight: port 5060, priority 10 and weight 20 on host
        // a give "a:5060/10/20".
        Write(resolver, "SRV", error, records, [](std::ostream& os, const CSRVRecord& r) {
            os << r.m_sTarget << ':' << r.m_unPort << '/' << r.m_unPriority << '/' << r.m_unWeight;
        });
    }
    void TransportAddrsAvail(const IDNSResolver* resolver, int error, std::vector<CTransportAddress> addresses) override
    {
        Write(resolver, "3263", error, addresses, [](std::ostream& os, const CTransportAddress& a) {
            os << a << ' ' << a.GetNetworkType() << ' ' << a.GetName();
        });
    }
    void RequestCancelled(const IDNSResolver* resolver) override { Add(resolver, "cancelled"); }
    void LookupTimedOut(const IDNSResolver* resolver) override { Add(resolver, "timed out"); }

    // Returns a copy, so a test can go through it while other threads still report.
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Events;
    }
    // The resolvers that reported, in order.
    std::vector<const IDNSResolver*> From() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_From;
    }

private:
    // Builds the text in a local stream, before any lock is taken. The item callable writes one
    // element and the commas go between elements. An empty list still leaves the space after the
    // error, so error 3 with no addresses gives "A 3 " with a trailing space.
    template <class List, class Item>
    void Write(const IDNSResolver* resolver, const char* kind, int error, const List& list, Item item)
    {
        std::ostringstream text;
        text << kind << ' ' << error << ' ';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                text << ',';
            }
            item(text, list[i]);
        }
        Add(resolver, text.str());
    }
    void Add(const IDNSResolver* resolver, std::string event)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Events.push_back(std::move(event));
        m_From.push_back(resolver);
    }

    mutable std::mutex m_Lock;
    std::vector<std::string> m_Events;
    // Kept to compare identities; the observer does not own these resolvers.
    std::vector<const IDNSResolver*> m_From;
};

}  // namespace vantorkit::test
