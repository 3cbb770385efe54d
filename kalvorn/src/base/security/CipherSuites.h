// The cipher suites the system can offer, in preference order, less the ones a
// configuration blocks: their IANA names, TLS registry ids and OpenSSL names.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantorkit {

class CCipherSuites {
public:
    // TLS 1.3 suites are enabled only when the allowed set (bit 3, value 8) holds TLS 1.3.
    CCipherSuites(const std::set<std::string>& blockedNames, std::uint64_t allowedTLSVersions);

    const std::vector<std::string>& GetNames() const { return m_Names; }
    const std::vector<std::string>& GetTLS13Names() const { return m_TLS13Names; }
    const std::vector<std::uint16_t>& GetIds() const { return m_Ids; }
    const std::vector<std::uint16_t>& GetTLS13Ids() const { return m_TLS13Ids; }
    // OpenSSL names joined by ':'.
    const std::string& GetCipherList() const { return m_sCipherList; }
    const std::string& GetTLS13CipherList() const { return m_sTLS13CipherList; }

private:
    std::vector<std::string> m_Names;
    std::vector<std::string> m_TLS13Names;
    std::vector<std::uint16_t> m_Ids;
    std::vector<std::uint16_t> m_TLS13Ids;
    std::string m_sCipherList;
    std::string m_sTLS13CipherList;
};

}  // namespace vantorkit
