#include "support/WebSocketPeer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "support/PythonOracle.h"
#include "support/TestCertificates.h"

namespace vantorkit::test {

CWebSocketPeer::~CWebSocketPeer() { Stop(); }

bool CWebSocketPeer::Start(const CWebSocketPeerOptions& options)
{
    std::string pattern = ::testing::TempDir() + "wspeer_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    m_Dir = pattern;
    m_bSecure = !options.certificate.empty();
    std::vector<std::string> arguments = {kPythonPath,
                                          std::string(KIT_SOURCE_DIR) + "/kalvorn/tests/support/websocket_peer.py",
                                          "--port",
                                          "{port}",
                                          "--mode",
                                          options.mode,
                                          "--log",
                                          m_Dir + "/requests.log",
                                          "--lifetime",
                                          "120"};
    if (m_bSecure) {
        arguments.insert(arguments.end(), {"--cert", options.certificate, "--key", options.key});
    }
    if (!options.clientAuthority.empty()) {
        arguments.insert(arguments.end(), {"--client-ca", options.clientAuthority});
    }
    if (!options.expectedAuthorization.empty()) {
        arguments.insert(arguments.end(), {"--expect", options.expectedAuthorization});
    }
    m_Port = m_Process.StartOnFreePort(arguments, m_Dir + "/peer.log", std::chrono::seconds(10));
    return m_Port != 0;
}

void CWebSocketPeer::Stop()
{
    m_Process.Stop();
    if (!m_Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
        m_Dir.clear();
    }
}

std::string CWebSocketPeer::Url(const std::string& path) const
{
    return std::string(m_bSecure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_Port) + path;
}

std::vector<std::string> CWebSocketPeer::Requests() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadTextFile(m_Dir + "/requests.log"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string CWebSocketPeer::PeerLog() const { return ReadTextFile(m_Dir + "/peer.log"); }

}  // namespace vantorkit::test
