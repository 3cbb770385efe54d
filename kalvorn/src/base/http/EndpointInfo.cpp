#include "base/http/EndpointInfo.h"

namespace vantorkit {
namespace {

struct SchemePrefix {
    const char* text;
    std::size_t length;
    CEndpointInfo::eEndpointType scheme;
};

// Compared in exact case, in this order.
constexpr SchemePrefix kSchemePrefixes[] = {
    {"http://", 7, CEndpointInfo::eHTTP},
    {"https://", 8, CEndpointInfo::eHTTPS},
    {"ws://", 5, CEndpointInfo::eWS},
    {"wss://", 6, CEndpointInfo::eWSS},
};

bool IsAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters and digits anywhere; '-', '.' and ':' not first or last; brackets only in a
// host part that opens with '[' (and a URL that holds a ']').
bool IsAcceptableHostPart(const std::string& hostPart, bool bracketsAllowed)
{
    for (std::size_t i = 0; i < hostPart.size(); ++i) {
        const char c = hostPart[i];
        if (IsAsciiLetterOrDigit(c)) {
            continue;
        }
        const bool inside = i != 0 && i + 1 != hostPart.size();
        if ((c == '-' || c == '.' || c == ':') && inside) {
            continue;
        }
        if ((c == '[' || c == ']') && bracketsAllowed) {
            continue;
        }
        return false;
    }
    return true;
}

// Leading decimal digits; 0 without a digit or beyond 65535, so a port never wraps.
std::uint16_t ReadPort(const std::string& text, std::size_t start)
{
    std::uint32_t value = 0;
    for (std::size_t i = start; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (value > 65535) {
            return 0;
        }
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

CEndpointInfo::CEndpointInfo(const std::string& url) : m_sURL(url)
{
    std::size_t prefixEnd = 0;
    bool known = false;
    for (const auto& prefix : kSchemePrefixes) {
        if (url.compare(0, prefix.length, prefix.text) == 0) {
            m_eType = prefix.scheme;
            prefixEnd = prefix.length;
            known = true;
            break;
        }
    }
    if (!known) {
        const std::size_t separator = url.find("://");
        prefixEnd = separator == std::string::npos ? 0 : separator + 3;
    }

    const std::size_t pathStart = url.find('/', prefixEnd);
    std::string hostPart;
    if (pathStart == std::string::npos) {
        m_sDir = "/";
        hostPart = url.substr(prefixEnd);
    } else {
        m_sDir = url.substr(pathStart);
        hostPart = url.substr(prefixEnd, pathStart - prefixEnd);
    }

    const bool bracketed = !hostPart.empty() && hostPart[0] == '[';
    if (!IsAcceptableHostPart(hostPart, bracketed && url.find(']') != std::string::npos)) {
        m_uPort = DefaultPort(m_eType);
        return;
    }

    std::size_t portSeparator = std::string::npos;
    if (bracketed) {
        if (const std::size_t close = hostPart.rfind("]:"); close != std::string::npos) {
            portSeparator = close + 1;
        }
    } else {
        portSeparator = hostPart.rfind(':');
    }
    if (portSeparator == std::string::npos) {
        m_sHost = hostPart;
        m_uPort = DefaultPort(m_eType);
    } else {
        // A port that reads as 0 stays 0: the default port is not applied.
        m_sHost = hostPart.substr(0, portSeparator);
        m_uPort = ReadPort(hostPart, portSeparator + 1);
    }
}

std::string CEndpointInfo::GetHostAndPort(bool forcePort) const
{
    const bool knownScheme = m_eType >= eWS && m_eType <= eHTTPS;
    if (m_uPort != 0 && (forcePort || (knownScheme && m_uPort != DefaultPort(m_eType)))) {
        return m_sHost + ":" + std::to_string(m_uPort);
    }
    return m_sHost;
}

std::uint16_t CEndpointInfo::DefaultPort(eEndpointType scheme)
{
    switch (scheme) {
        case eWS:
        case eHTTP:
            return 80;
        case eWSS:
        case eHTTPS:
            return 443;
        case eNONE:
            break;
    }
    return 0;
}

}  // namespace vantorkit
