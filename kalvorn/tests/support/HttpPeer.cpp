#include "support/HttpPeer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ProgramRequirement.h"
#include "support/PythonOracle.h"
#include "support/TestCertificates.h"

namespace vantorkit::test {

bool HasPythonModule(const std::string& module)
{
    return IsPythonAvailable() && RunProgram({kPythonPath, "-c", "import " + module}).has_value();
}

CHttpPeer::~CHttpPeer()
{
    Stop();
}

bool CHttpPeer::IsAvailable()
{
    return HasPythonModule("aiohttp");
}

bool CHttpPeer::Start(const CHttpPeerOptions& options)
{
    std::string pattern = ::testing::TempDir() + "peer_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    m_Dir = pattern;
    m_bSecure = !options.certificate.empty();
    std::vector<std::string> arguments = {kPythonPath,
                                          std::string(KIT_SOURCE_DIR) + "/kalvorn/tests/support/http_peer.py",
                                          "--port",
                                          "{port}",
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
    if (options.tls13Only) {
        arguments.push_back("--tls13-only");
    }
    m_Port = m_Process.StartOnFreePort(arguments, m_Dir + "/server.log", std::chrono::seconds(10));
    return m_Port != 0;
}

void CHttpPeer::Stop()
{
    m_Process.Stop();
    if (!m_Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
        m_Dir.clear();
    }
}

std::string CHttpPeer::Url(const std::string& path) const
{
    return std::string(m_bSecure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_Port) + path;
}

std::vector<std::string> CHttpPeer::Requests() const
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

std::string CHttpPeer::ServerLog() const
{
    return ReadTextFile(m_Dir + "/server.log");
}

}  // namespace vantorkit::test
