#include "support/DnsPeer.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "UdpPort.h"
#include "support/PythonOracle.h"
#include "support/TestCertificates.h"

namespace vantorkit::test {

CDnsPeer::~CDnsPeer()
{
    m_Process.Stop();
    if (!m_Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
}

bool CDnsPeer::Start(const std::function<std::vector<std::string>()>& arguments)
{
    std::string pattern = ::testing::TempDir() + "dns_peer_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    m_Dir = pattern;
    // The TCP port was free; the server needs the UDP port too.
    for (int attempt = 0; attempt < 5 && m_Port == 0; ++attempt) {
        const std::uint16_t port = FindFreeLoopbackPort();
        if (port != 0 && kit_test::CanBindUdpPort(port)) {
            m_Port = port;
        }
    }
    return m_Port != 0 && m_Process.Start(arguments(), m_Dir + "/peer.log") &&
           WaitForLoopbackPort(m_Port, std::chrono::seconds(10));
}

bool CDnsPeer::StartDnsmasq(const std::string& configurationFile)
{
    return Start([&] {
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
                                        "--log-facility=" + m_Dir + "/dnsmasq.log"};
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
    return ReadTextFile(m_Dir + "/peer.log") + ReadTextFile(m_Dir + "/dnsmasq.log");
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
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (const int type : {ns_t_a, ns_t_aaaa}) {
        unsigned char answer[1024];
        const int length = res_query(hostName, ns_c_in, type, answer, sizeof(answer));
        ns_msg message;
        if (length < 1 || ns_initparse(answer, std::min<int>(length, sizeof(answer)), &message) != 0) {
            continue;
        }
        for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
            ns_rr record;
            if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != type) {
                continue;
            }
            auto* entry = new addrinfo{};
            auto* address = new sockaddr_storage{};
            entry->ai_addr = reinterpret_cast<sockaddr*>(address);
            if (type == ns_t_a && ns_rr_rdlen(record) == 4) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(address);
                v4->sin_family = AF_INET;
                std::memcpy(&v4->sin_addr, ns_rr_rdata(record), 4);
                entry->ai_family = AF_INET;
                entry->ai_addrlen = sizeof(sockaddr_in);
            } else if (type == ns_t_aaaa && ns_rr_rdlen(record) == 16) {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
                v6->sin6_family = AF_INET6;
                std::memcpy(&v6->sin6_addr, ns_rr_rdata(record), 16);
                entry->ai_family = AF_INET6;
                entry->ai_addrlen = sizeof(sockaddr_in6);
            }
            entry->ai_socktype = SOCK_DGRAM;
            *tail = entry;
            tail = &entry->ai_next;
        }
    }
    if (head == nullptr) {
        return EAI_NONAME;
    }
    *result = head;
    return 0;
}

void CLoopbackPlatformDNS::freeaddrinfo(addrinfo* result)
{
    while (result != nullptr) {
        addrinfo* next = result->ai_next;
        delete reinterpret_cast<sockaddr_storage*>(result->ai_addr);
        delete result;
        result = next;
    }
}

}  // namespace vantorkit::test
