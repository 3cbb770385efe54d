// A program serving on 127.0.0.1 and a free port for the test's life, with a
// scratch directory of its own for its files and its output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test {

class CLocalPeer {
public:
    // "{port}" and "{dir}" in the arguments stand for the port and the directory;
    // true once the port takes connections.
    bool Start(std::vector<std::string> arguments);
    void Stop() { m_Process.Stop(); }
    std::uint16_t Port() const { return m_Port; }
    std::string File(const std::string& name) const { return m_Directory.File(name); }

private:
    CScratchDirectory m_Directory;
    CChildProcess m_Process;
    std::uint16_t m_Port = 0;
};

// A TCP peer that sends back what it receives (echo_peer.py), over TLS when given a certificate and key.
class CEchoPeer {
public:
    bool Start(const std::string& certificate = {}, const std::string& key = {});
    void Stop() { m_Peer.Stop(); }
    std::uint16_t Port() const { return m_Peer.Port(); }

private:
    CLocalPeer m_Peer;
};

// microsocks, a SOCKS5 proxy, asking for a user and password when given them.
class CMicrosocksPeer {
public:
    static constexpr char kProgram[] = "/usr/bin/microsocks";

    bool Start(const std::string& user = {}, const std::string& password = {});
    std::uint16_t Port() const { return m_Peer.Port(); }

private:
    CLocalPeer m_Peer;
};

// An HTTP proxy that answers CONNECT requests from a script (scripted_proxy.py): "407 <challenge>",
// "200" (a tunnel to the target) or another status, one answer per request.
class CScriptedProxyPeer {
public:
    bool Start(const std::vector<std::string>& answers);
    std::uint16_t Port() const { return m_Peer.Port(); }
    // The requests received so far, in order.
    std::vector<std::string> Requests() const;

private:
    CLocalPeer m_Peer;
};

}  // namespace vantorkit::test
