// The query operations of CDNSResolver: NAPTR and SRV queries of class IN, the reading
// of their answers (RFC 1035, 2782, 3403) and the RFC 3263 procedure.
//
// Answers are outside input: reading stops at the received length (never past the
// buffer), every field is checked against the end of its record, and a record that does
// not fit is dropped.
#include <arpa/nameser.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "base/Log.h"
#include "base/SystemServices.h"
#include "base/dns/DNSResolver.h"

namespace vantorkit {

namespace {

constexpr int kClassIN = 1;
constexpr int kTypeSRV = 33;
constexpr int kTypeNAPTR = 35;
// At most kQueryLength bytes are given to the query; one more is kept in the buffer.
constexpr int kQueryLength = 1024;
constexpr std::size_t kAnswerBufferSize = kQueryLength + 1;
constexpr int kNameLimit = 255;
constexpr int kSRVQuestionNameLimit = 510;
constexpr std::size_t kHeaderLength = 12;
// Type, class, TTL, data length.
constexpr std::size_t kRecordFixedLength = 10;
constexpr std::size_t kQuestionFixedLength = 4;
constexpr std::size_t kMaxLabelLength = 63;
// Labels are added to a replacement name while it is at most this long.
constexpr std::size_t kReplacementCap = 509;

constexpr char kUDPService[] = "_sip._udp.";
constexpr char kTCPService[] = "_sip._tcp.";
constexpr char kTLSService[] = "_sips._tcp.";
constexpr std::uint16_t kDefaultPort = 5060;
constexpr std::uint16_t kDefaultTLSPort = 5061;

using AnswerBuffer = std::array<unsigned char, kAnswerBufferSize>;

// Runs one query of class IN; the length of the answer that is in the buffer, 0 when
// there is none.
std::size_t Query(IPlatformDNS& dns, const std::string& name, int type, AnswerBuffer& answer)
{
    if (name.empty()) {
        return 0;
    }
    const int length = dns.res_query(name.c_str(), kClassIN, type, answer.data(), kQueryLength);
    if (length < 1) {
        return 0;
    }
    // An answer longer than the buffer was cut: only what the buffer holds is read.
    return std::min<std::size_t>(static_cast<std::size_t>(length), kQueryLength);
}

// Calls onRecord(type, data offset, data length) for each answer record of the message,
// in order. A question or record that does not fit in the message ends the walk.
template <class OnRecord>
void ForEachAnswerRecord(IPlatformDNS& dns, const unsigned char* message, std::size_t end, int questionNameLimit,
                         OnRecord&& onRecord)
{
    if (end < kHeaderLength) {
        return;
    }
    const unsigned int questions = ns_get16(message + 4);
    const unsigned int answers = ns_get16(message + 6);
    std::size_t position = kHeaderLength;
    char name[kSRVQuestionNameLimit + 1];
    for (unsigned int i = 0; i < questions && position < end; ++i) {
        const int length = dns.dn_expand(message, message + end, message + position, name, questionNameLimit);
        if (length < 0 || position + static_cast<std::size_t>(length) + kQuestionFixedLength > end) {
            return;
        }
        position += static_cast<std::size_t>(length) + kQuestionFixedLength;
    }
    for (unsigned int i = 0; i < answers && position < end; ++i) {
        const int length = dns.dn_expand(message, message + end, message + position, name, kNameLimit);
        if (length < 0 || position + static_cast<std::size_t>(length) + kRecordFixedLength > end) {
            return;
        }
        position += static_cast<std::size_t>(length);
        const unsigned int type = ns_get16(message + position);
        const std::size_t dataLength = ns_get16(message + position + 8);
        const std::size_t data = position + kRecordFixedLength;
        if (data + dataLength > end) {
            return;
        }
        onRecord(type, data, dataLength);
        position = data + dataLength;
    }
}

// A character-string (a length byte and that many bytes) at the position; false when it
// does not fit.
bool ReadCharacterString(const unsigned char* data, std::size_t length, std::size_t& position, std::string* text)
{
    if (position >= length || position + 1 + data[position] > length) {
        return false;
    }
    if (text != nullptr) {
        text->assign(reinterpret_cast<const char*>(data + position + 1), data[position]);
    }
    position += 1 + data[position];
    return true;
}

std::int32_t NAPTRTransport(const std::string& services)
{
    if (services == "SIPS+D2T") {
        return CNAPTRRecord::eTLS;
    }
    if (services == "SIP+D2T") {
        return CNAPTRRecord::eTCP;
    }
    if (services == "SIP+D2U") {
        return CNAPTRRecord::eUDP;
    }
    return CNAPTRRecord::eNONE;
}

etTransportType AddressTransport(std::int32_t naptrTransport)
{
    switch (naptrTransport) {
    case CNAPTRRecord::eUDP:
        return eUDP;
    case CNAPTRRecord::eTCP:
        return eTCP;
    default:
        return eTLS;
    }
}

// The family comes from the address text.
void AppendAddress(std::vector<CTransportAddress>& addresses, const std::string& host, std::uint16_t port,
                   etTransportType transport, const std::string& name)
{
    CTransportAddress address;
    if (address.Set(host, port, transport, eIPv4)) {
        address.SetName(name);
        addresses.push_back(std::move(address));
    }
}

// RFC 2782: records are drawn one by one, each with a chance after its weight among the
// records left (the running sums are those of the records left). Each pass takes one
// record, so the loop ends after as many passes as the group has records.
void AppendInWeightedOrder(std::vector<CSRVRecord> group, std::vector<CSRVRecord>& ordered)
{
    SeedRandomOnce();
    while (!group.empty()) {
        std::uint64_t total = 0;
        for (const CSRVRecord& record : group) {
            total += record.m_unWeight;
        }
        // 0 to total: the generator gives total + 1 only at its maximum, which counts as total.
        const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(total + 1, UINT32_MAX));
        const std::uint64_t draw = std::min<std::uint64_t>(GetRandomInRange(0, limit), total);
        // The last record's running sum is the total, which no draw passes.
        auto chosen = std::prev(group.end());
        std::uint64_t runningSum = 0;
        for (auto record = group.begin(); record != chosen; ++record) {
            runningSum += record->m_unWeight;
            if (runningSum >= draw) {
                chosen = record;
                break;
            }
        }
        ordered.push_back(std::move(*chosen));
        group.erase(chosen);
    }
}

}  // namespace

int CDNSResolver::ParseNAPTRRecordData(const unsigned char* data, std::size_t length, CNAPTRRecord& record)
{
    if (length < 4) {
        return -1;
    }
    record.m_unOrder = ns_get16(data);
    record.m_unPreference = ns_get16(data + 2);
    std::size_t position = 4;
    std::string services;
    if (!ReadCharacterString(data, length, position, nullptr) ||  // flags
        !ReadCharacterString(data, length, position, &services) ||
        !ReadCharacterString(data, length, position, nullptr)) {  // regular expression
        return -1;
    }
    record.m_nTransport = NAPTRTransport(services);
    // The replacement: an uncompressed name, labels up to a zero byte.
    std::string target;
    for (;;) {
        if (position >= length) {
            return -1;
        }
        const std::size_t labelLength = data[position++];
        if (labelLength == 0) {
            break;
        }
        if (labelLength > kMaxLabelLength || position + labelLength > length) {
            return -1;
        }
        if (target.size() <= kReplacementCap) {
            if (!target.empty()) {
                target += '.';
            }
            target.append(reinterpret_cast<const char*>(data + position), labelLength);
        }
        position += labelLength;
    }
    record.m_sTarget = std::move(target);
    return static_cast<int>(position);
}

std::vector<CNAPTRRecord> CDNSResolver::RunNAPTRQuery(const std::string& domainName)
{
    AnswerBuffer answer{};
    const std::size_t end = Query(*m_pPlatformDNS, domainName, kTypeNAPTR, answer);
    std::vector<CNAPTRRecord> records;
    ForEachAnswerRecord(*m_pPlatformDNS, answer.data(), end, kNameLimit,
                        [&](unsigned int type, std::size_t data, std::size_t dataLength) {
                            if (type != kTypeNAPTR) {
                                return;
                            }
                            CNAPTRRecord record;
                            if (ParseNAPTRRecordData(answer.data() + data, dataLength, record) >= 0 &&
                                record.m_nTransport != CNAPTRRecord::eNONE && !record.m_sTarget.empty()) {
                                records.push_back(std::move(record));
                            }
                        });
    return records;
}

std::vector<CSRVRecord> CDNSResolver::RunSRVQuery(const std::string& serviceName)
{
    AnswerBuffer answer{};
    const std::size_t end = Query(*m_pPlatformDNS, serviceName, kTypeSRV, answer);
    std::vector<CSRVRecord> records;
    ForEachAnswerRecord(
        *m_pPlatformDNS, answer.data(), end, kSRVQuestionNameLimit,
        [&](unsigned int type, std::size_t data, std::size_t dataLength) {
            // Priority, weight and port, then the target, which may be compressed.
            if (type != kTypeSRV || dataLength < 7) {
                return;
            }
            const unsigned char* fields = answer.data() + data;
            char target[kNameLimit + 1];
            const int length = m_pPlatformDNS->dn_expand(answer.data(), answer.data() + end, fields + 6, target,
                                                         kNameLimit);
            if (length < 0 || 6 + static_cast<std::size_t>(length) > dataLength) {
                return;
            }
            // The resolver library writes the root name as an empty text.
            records.push_back(CSRVRecord{target[0] != '\0' ? target : ".", ns_get16(fields + 4), ns_get16(fields),
                                         ns_get16(fields + 2)});
        });
    return records;
}

std::vector<CNAPTRRecord> CDNSResolver::QueryNAPTRRecords(const std::string& domainName)
{
    std::vector<CNAPTRRecord> records = RunNAPTRQuery(domainName);
    std::stable_sort(records.begin(), records.end(), [](const CNAPTRRecord& a, const CNAPTRRecord& b) {
        return a.m_unOrder != b.m_unOrder ? a.m_unOrder < b.m_unOrder : a.m_unPreference < b.m_unPreference;
    });
    return records;
}

std::vector<CSRVRecord> CDNSResolver::QuerySRVRecords(const std::string& serviceName)
{
    std::vector<CSRVRecord> records = RunSRVQuery(serviceName);
    // A single target "." declares the service unavailable.
    if (records.size() == 1 && records.front().m_sTarget == ".") {
        return {};
    }
    std::stable_sort(records.begin(), records.end(), [](const CSRVRecord& a, const CSRVRecord& b) {
        return a.m_unPriority != b.m_unPriority ? a.m_unPriority < b.m_unPriority : a.m_unWeight < b.m_unWeight;
    });
    std::vector<CSRVRecord> ordered;
    ordered.reserve(records.size());
    for (auto group = records.begin(); group != records.end();) {
        const auto groupEnd = std::find_if(group, records.end(), [&](const CSRVRecord& record) {
            return record.m_unPriority != group->m_unPriority;
        });
        AppendInWeightedOrder({group, groupEnd}, ordered);
        group = groupEnd;
    }
    return ordered;
}

std::vector<CTransportAddress> CDNSResolver::Do3263Resolution(const std::string& serverName, std::uint32_t transport)
{
    std::vector<CNAPTRRecord> candidates;
    if (transport == eDNS_TRANSPORT_AUTO) {
        candidates = QueryNAPTRRecords(serverName);
        if (candidates.empty()) {
            if (m_bAllowTLS) {
                candidates.push_back({kTLSService + serverName, CNAPTRRecord::eTLS, 0, 0});
            }
            candidates.push_back({kTCPService + serverName, CNAPTRRecord::eTCP, 0, 0});
            candidates.push_back({kUDPService + serverName, CNAPTRRecord::eUDP, 0, 0});
        }
    } else {
        const char* service = transport == eDNS_TRANSPORT_UDP   ? kUDPService
                              : transport == eDNS_TRANSPORT_TCP ? kTCPService
                                                                : kTLSService;
        candidates.push_back({service + serverName, static_cast<std::int32_t>(transport), 0, 0});
    }

    std::vector<CTransportAddress> addresses;
    for (const CNAPTRRecord& candidate : candidates) {
        for (const CSRVRecord& srv : QuerySRVRecords(candidate.m_sTarget)) {
            for (const std::string& host : GetHostAddresses(srv.m_sTarget)) {
                AppendAddress(addresses, host, static_cast<std::uint16_t>(srv.m_unPort),
                              AddressTransport(candidate.m_nTransport), srv.m_sTarget);
            }
        }
    }
    if (!addresses.empty()) {
        return addresses;
    }

    for (const std::string& host : GetHostAddresses(serverName)) {
        switch (transport) {
        case eDNS_TRANSPORT_UDP:
            AppendAddress(addresses, host, kDefaultPort, eUDP, serverName);
            break;
        case eDNS_TRANSPORT_TCP:
            AppendAddress(addresses, host, kDefaultPort, eTCP, serverName);
            break;
        case eDNS_TRANSPORT_TLS:
            AppendAddress(addresses, host, kDefaultTLSPort, eTLS, serverName);
            break;
        default:
            if (m_bAllowTLS) {
                AppendAddress(addresses, host, kDefaultTLSPort, eTLS, serverName);
            }
            AppendAddress(addresses, host, kDefaultPort, eTCP, serverName);
            AppendAddress(addresses, host, kDefaultPort, eUDP, serverName);
            break;
        }
    }
    return addresses;
}

}  // namespace vantorkit
