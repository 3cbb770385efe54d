// A URL split into scheme, host, port and path. Reads outside input: never fails,
// never reads past the text; a URL it cannot read gives an empty host.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

class CEndpointInfo {
public:
    enum eEndpointType : std::int32_t {
        eNONE = 0,
        eWS = 1,
        eHTTP = 2,
        eWSS = 3,
        eHTTPS = 4,
    };

    CEndpointInfo() = default;
    explicit CEndpointInfo(const std::string& url);

    // The host, and ":port" when the port is not 0 and either forced or not the
    // scheme's default; a scheme the type does not know never writes its port unforced.
    std::string GetHostAndPort(bool forcePort) const;

    // As written in the URL; an IPv6 address keeps its brackets.
    const std::string& GetHost() const { return m_sHost; }
    const std::string& GetURL() const { return m_sURL; }
    // From the first "/" after the host to the end, query included; "/" when there is none.
    const std::string& GetPath() const { return m_sDir; }
    std::uint16_t GetPort() const { return m_uPort; }
    eEndpointType GetScheme() const { return m_eType; }

    // 80 for ws and http, 443 for wss and https, 0 otherwise.
    static std::uint16_t DefaultPort(eEndpointType scheme);

private:
    std::string m_sHost;
    std::string m_sURL;
    std::string m_sDir;
    std::uint16_t m_uPort = 0;
    eEndpointType m_eType = eNONE;
};

}  // namespace vantorkit
