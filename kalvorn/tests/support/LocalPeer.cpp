#include "support/LocalPeer.h"

#include <chrono>

#include "support/PythonOracle.h"
#include "support/TestCertificates.h"

namespace vantorkit::test {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string Script(const std::string& name) { return std::string(KIT_SOURCE_DIR) + "/kalvorn/tests/support/" + name; }

}  // namespace

bool CLocalPeer::Start(std::vector<std::string> arguments)
{
    if (m_Directory.Path().empty()) {
        return false;
    }
    for (std::string& argument : arguments) {
        ReplaceAll(argument, "{dir}", m_Directory.Path().string());
    }
    m_Port = m_Process.StartOnFreePort(arguments, File("output.log"), std::chrono::seconds(10));
    return m_Port != 0;
}

bool CEchoPeer::Start(const std::string& certificate, const std::string& key)
{
    std::vector<std::string> arguments = {kPythonPath, Script("echo_peer.py"), "--port", "{port}"};
    if (!certificate.empty()) {
        arguments.insert(arguments.end(), {"--cert", certificate, "--key", key});
    }
    return m_Peer.Start(arguments);
}

bool CMicrosocksPeer::Start(const std::string& user, const std::string& password)
{
    std::vector<std::string> arguments = {kProgram, "-i", "127.0.0.1", "-p", "{port}"};
    if (!user.empty()) {
        arguments.insert(arguments.end(), {"-u", user, "-P", password});
    }
    return m_Peer.Start(arguments);
}

bool CScriptedProxyPeer::Start(const std::vector<std::string>& answers)
{
    std::vector<std::string> arguments = {kPythonPath, Script("scripted_proxy.py"), "--port", "{port}", "--log",
                                          "{dir}/requests.log"};
    for (const std::string& answer : answers) {
        arguments.insert(arguments.end(), {"--answer", answer});
    }
    return m_Peer.Start(arguments);
}

std::vector<std::string> CScriptedProxyPeer::Requests() const
{
    std::vector<std::string> requests;
    const std::string log = ReadTextFile(m_Peer.File("requests.log"));
    std::size_t start = 0;
    for (std::size_t end = log.find("----\n"); end != std::string::npos; end = log.find("----\n", start)) {
        requests.push_back(log.substr(start, end - start));
        start = end + 5;
    }
    return requests;
}

}  // namespace vantorkit::test
