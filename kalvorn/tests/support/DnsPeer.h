// DNS servers of the resolver tests on 127.0.0.1 and a free port, for the test's life:
// Debian's dnsmasq answering from a configuration file of records (no upstream, no hosts
// file), or the scripted server dns_peer.py (python3-dnslib) that gives odd and
// malformed answers. CLoopbackPlatformDNS points the resolver's queries at one of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/dns/PlatformDNS.h"
#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test {

class CDnsPeer {
public:
    static constexpr char kDnsmasq[] = "/usr/sbin/dnsmasq";

    CDnsPeer() = default;
    ~CDnsPeer();
    CDnsPeer(const CDnsPeer&) = delete;
    CDnsPeer& operator=(const CDnsPeer&) = delete;

    // dnsmasq with the records of the configuration file.
    bool StartDnsmasq(const std::string& configurationFile);
    // dns_peer.py: UDP and TCP on one port.
    bool StartScripted();
    std::uint16_t Port() const { return m_Port; }
    std::string Log() const;

private:
    // The arguments are made once the port is chosen.
    bool Start(const std::function<std::vector<std::string>()>& arguments);

    CChildProcess m_Process;
    CScratchDirectory m_Dir;
    std::uint16_t m_Port = 0;
};

// The platform's resolver calls with every query sent to 127.0.0.1:port, one try with
// a 2 s wait; addresses (getaddrinfo) come from A and then AAAA queries to that server.
class CLoopbackPlatformDNS : public IPlatformDNS {
public:
    explicit CLoopbackPlatformDNS(std::uint16_t port) : m_Port(port) {}

    int getaddrinfo(const char* hostName, addrinfo** result) override;
    void freeaddrinfo(addrinfo* result) override;

protected:
    void PrepareResolverState(struct __res_state* state) override;

private:
    std::uint16_t m_Port;
};

}  // namespace vantorkit::test
