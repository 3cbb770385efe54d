#include "base/http/ProxyInfo.h"

#include "base/Assert.h"

namespace vantorkit {

CProxyInfo::CProxyInfo(eProxyType type, std::string host, std::uint16_t port)
    : m_eType(type), m_sHost(std::move(host)), m_usPort(port)
{
}

const CProxyInfo& CProxyInfo::Direct()
{
    static const CProxyInfo& kDirect = *new CProxyInfo(eDIRECT, "", 0);
    return kDirect;
}

std::string CProxyInfo::GetHostPort() const
{
    if (m_sHost.empty()) {
        return {};
    }
    return m_usPort == 0 ? m_sHost : m_sHost + ":" + std::to_string(m_usPort);
}

std::ostream& operator<<(std::ostream& os, const CProxyInfo& proxy)
{
    os << "Host[" << proxy.GetHost() << ":" << proxy.GetPort() << "] Type[";
    return ProxyTypeToString(os, proxy.GetType()) << "]";
}

std::ostream& ProxyTypeToString(std::ostream& os, CProxyInfo::eProxyType type)
{
    switch (type) {
        case CProxyInfo::eDIRECT:
            return os << "eDIRECT";
        case CProxyInfo::eHTTP:
            return os << "eHTTP";
        case CProxyInfo::eHTTPS:
            return os << "eHTTPS";
        case CProxyInfo::eHTTP_ANY:
            return os << "eHTTP_ANY";
        case CProxyInfo::eSOCKS:
            return os << "eSOCKS";
    }
    VT_FATAL("Unhandled switch case");
}

}  // namespace vantorkit
