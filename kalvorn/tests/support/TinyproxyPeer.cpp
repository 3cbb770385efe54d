#include "support/TinyproxyPeer.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/TestCertificates.h"

namespace vantorkit::test {

CTinyproxyPeer::~CTinyproxyPeer()
{
    m_Process.Stop();
    if (!m_Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
}

bool CTinyproxyPeer::Start(const std::string& user, const std::string& password)
{
    std::string pattern = ::testing::TempDir() + "tinyproxy_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    m_Dir = pattern;
    m_Port = m_Process.StartOnFreePort(
        [&](std::uint16_t port) {
            std::ofstream config(m_Dir + "/tinyproxy.conf");
            config << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                   << "LogFile \"" << m_Dir << "/tinyproxy.log\"\nLogLevel Info\nMaxClients 10\n";
            if (!user.empty()) {
                config << "BasicAuth " << user << " " << password << "\n";
            }
            return std::vector<std::string>{kProgram, "-d", "-c", m_Dir + "/tinyproxy.conf"};
        },
        m_Dir + "/stderr.log", std::chrono::seconds(5));
    return m_Port != 0;
}

std::string CTinyproxyPeer::Log() const { return ReadTextFile(m_Dir + "/tinyproxy.log"); }

}  // namespace vantorkit::test
