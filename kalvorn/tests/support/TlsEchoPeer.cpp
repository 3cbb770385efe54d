#include "support/TlsEchoPeer.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "support/TestCertificates.h"

namespace vantorkit::test {

namespace {
constexpr char kStdbufPath[] = "/usr/bin/stdbuf";
}  // namespace

bool CTlsEchoPeer::Start(const std::string& certificateFile, const std::string& keyFile,
                         const std::vector<std::string>& extra)
{
    // Line-buffered: a test reads the trace while the server runs.
    std::vector<std::string> arguments = {kStdbufPath, "-oL", kOpensslPath, "s_server", "-accept",
                                          "127.0.0.1:{port}", "-cert", certificateFile, "-key", keyFile,
                                          "-rev", "-trace"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    m_usPort = m_Process.StartOnFreePort(arguments, m_Directory.File("s_server.log"), std::chrono::seconds(10));
    return m_usPort != 0;
}

std::string CTlsEchoPeer::Log() const { return ReadTextFile(m_Directory.File("s_server.log")); }

bool CTlsEchoPeer::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::uint16_t> CTlsEchoPeer::OfferedCipherSuites() const
{
    std::istringstream lines(Log());
    std::string line;
    while (std::getline(lines, line) && line.find("cipher_suites (len=") == std::string::npos) {
    }
    static const std::regex kSuite(R"(^\s*\{0x([0-9A-Fa-f]{2}), 0x([0-9A-Fa-f]{2})\})");
    std::vector<std::uint16_t> suites;
    std::smatch match;
    while (std::getline(lines, line) && std::regex_search(line, match, kSuite)) {
        const auto suite = static_cast<std::uint16_t>(std::stoul(match[1].str() + match[2].str(), nullptr, 16));
        if (suite != 0x00FF && suite != 0x5600) {
            suites.push_back(suite);
        }
    }
    return suites;
}

std::string ReversedLines(const std::string& text)
{
    std::string result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, stop - start);
        std::reverse(line.begin(), line.end());
        result += line;
        if (end == std::string::npos) {
            break;
        }
        result += '\n';
        start = end + 1;
    }
    return result;
}

}  // namespace vantorkit::test
