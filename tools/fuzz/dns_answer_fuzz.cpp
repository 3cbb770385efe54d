// fuzz-lib: kalvorn_static
// Raw DNS answers into the resolver's NAPTR and SRV readers and the RFC 3263 procedure: the
// input is every answer the resolver library hands over (its whole length returned, as the
// library does for an answer longer than the buffer); address lookups find nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/dns/DNSResolver.h"

using namespace vantorkit;

namespace {

class CFuzzedAnswers : public IPlatformDNS {
public:
    CFuzzedAnswers(const std::uint8_t* data, std::size_t size) : m_pData(data), m_Size(size) {}

    int getaddrinfo(const char*, addrinfo**) override { return EAI_NONAME; }
    int res_query(const char*, int, int, unsigned char* answer, int answerLength) override
    {
        if (answerLength < 0) {
            return -1;
        }
        std::memcpy(answer, m_pData, std::min(m_Size, static_cast<std::size_t>(answerLength)));
        return static_cast<int>(m_Size);
    }

private:
    const std::uint8_t* m_pData;
    std::size_t m_Size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65535) {
        return 0;
    }
    CDNSResolver resolver(nullptr, true, new CFuzzedAnswers(data, size));
    resolver.QueryNAPTRRecords("fuzz.test");
    resolver.QuerySRVRecords("_sip._udp.fuzz.test");
    for (const CTransportAddress& address : resolver.Do3263Resolution("fuzz.test", eDNS_TRANSPORT_AUTO)) {
        address.ToString();
    }
    return 0;
}
