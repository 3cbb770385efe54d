// One proxy of a request or response, or the decision to go direct.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantorkit {

class CProxyInfo {
public:
    enum eProxyType : std::int32_t {
        eDIRECT = 0,
        eHTTP = 1,
        eHTTPS = 2,
        eHTTP_ANY = 3,  // not decided yet: the platform resolves the system's proxies for the URL
        eSOCKS = 4,
    };

    CProxyInfo() = default;
    CProxyInfo(eProxyType type, std::string host, std::uint16_t port);
    // Going direct: no host, no port.
    static const CProxyInfo& Direct();

    eProxyType GetType() const { return m_eType; }
    const std::string& GetHost() const { return m_sHost; }
    std::uint16_t GetPort() const { return m_usPort; }
    // Empty without a host; otherwise the host, and ":port" unless the port is 0.
    std::string GetHostPort() const;

private:
    eProxyType m_eType = eHTTP_ANY;
    std::string m_sHost;
    std::uint16_t m_usPort = 0;
};

// "Host[host:port] Type[name]", the port always written.
std::ostream& operator<<(std::ostream& os, const CProxyInfo& proxy);
// The type's name; any other value is a broken invariant.
std::ostream& ProxyTypeToString(std::ostream& os, CProxyInfo::eProxyType type);

}  // namespace vantorkit
