/*
 * Runs a DNS server as a child process on a loopback port and steers resolver calls to it. Start
 * stores each port it tries in m_Port, where the argument makers of StartDnsmasq and StartScripted
 * read it. CLoopbackPlatformDNS, built with that port, writes it into the resolver state and turns
 * the A and AAAA answers into one address chain.
 */
#include "support/DnsPeer.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "UdpPort.h"
#include "support/PythonOracle.h"
#include "support/ScriptedPlatformDNS.h"
#include "support/TestCertificates.h"

namespace vantorkit::test {

// m_Dir is declared after m_Process and so is destroyed before it; stopping here ends the server
// while its log directory object still exists.
CDnsPeer::~CDnsPeer() { m_Process.Stop(); }

bool CDnsPeer::Start(const std::function<std::vector<std::string>()>& arguments)
{
    if (m_Dir.Path().empty()) {
        return false;
    }
    // The server takes the UDP port as well as the TCP one.
    m_Port = m_Process.StartOnFreePort(
        [&](std::uint16_t port) {
            // Must be set before arguments() runs, because the argument makers take no port and
            // read m_Port.
            m_Port = port;
            // A port free for TCP may be taken for UDP; the empty list makes StartOnFreePort try
            // another.
            return kit_test::CanBindUdpPort(port) ? arguments() : std::vector<std::string>{};
        },
        m_Dir.File("peer.log"), std::chrono::seconds(10));
    return m_Port != 0;
}

bool CDnsPeer::StartDnsmasq(const std::string& configurationFile)
{
    return Start([&] {
        // Without --keep-in-foreground dnsmasq would fork away, and m_Process would be left with a
        // parent that has exited.
        return std::vector<std::string>{kDnsmasq,
                                        "--keep-in-foreground",
                                        "--conf-file=" + configurationFile,
                                        "--no-resolv",
                                        "--no-hosts",
                                        "--port=" + std::to_string(m_Port),
                                        "--listen-address=127.0.0.1",
                                        "--bind-interfaces",
                                        "--pid-file=",
                                        "--user=root",
                                        "--log-queries",
                                        "--log-facility=" + m_Dir.File("dnsmasq.log")};
    });
}

bool CDnsPeer::StartScripted()
{
    return Start([&] {
        return std::vector<std::string>{kPythonPath, std::string(KIT_SOURCE_DIR) + "/kalvorn/tests/support/dns_peer.py",
                                        std::to_string(m_Port)};
    });
}

std::string CDnsPeer::Log() const
{
    return ReadTextFile(m_Dir.File("peer.log")) + ReadTextFile(m_Dir.File("dnsmasq.log"));
}

void CLoopbackPlatformDNS::PrepareResolverState(struct __res_state* state)
{
    state->nscount = 1;
    state->nsaddr_list[0].sin_family = AF_INET;
    state->nsaddr_list[0].sin_port = htons(m_Port);
    state->nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    state->retry = 1;
    state->retrans = 2;
}

int CLoopbackPlatformDNS::getaddrinfo(const char* hostName, addrinfo** result)
{
    std::vector<std::string> addresses;
    for (const int type : {ns_t_a, ns_t_aaaa}) {
        unsigned char answer[1024];
        const int length = res_query(hostName, ns_c_in, type, answer, sizeof(answer));
        ns_msg message;
        // A failed query returns -1 and only skips its type, so a host with just A records still
        // resolves. The length can exceed the buffer for a cut-off answer, hence the limit of
        // 1024.
        if (length < 1 || ns_initparse(answer, std::min<int>(length, sizeof(answer)), &message) != 0) {
            continue;
        }
        for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
            ns_rr record;
            char text[INET6_ADDRSTRLEN];
            const int family = type == ns_t_a ? AF_INET : AF_INET6;
            // Drops other records in the answer, such as a CNAME, and makes sure inet_ntop has the
            // 4 or 16 bytes it reads.
            if (ns_parserr(&message, ns_s_an, i, &record) == 0 && ns_rr_type(record) == type &&
                ns_rr_rdlen(record) == (type == ns_t_a ? 4 : 16) &&
                inet_ntop(family, ns_rr_rdata(record), text, sizeof(text)) != nullptr) {
                addresses.emplace_back(text);
            }
        }
    }
    // A failed query and an empty answer end alike here, and *result is left untouched.
    if (addresses.empty()) {
        return EAI_NONAME;
    }
    *result = NewAddressChain(addresses);
    return 0;
}

void CLoopbackPlatformDNS::freeaddrinfo(addrinfo* result) { DeleteAddressChain(result); }

}  // namespace vantorkit::test
