#include "base/socket/AddressText.h"

#include <algorithm>
#include <strings.h>

#include "base/StringUtils.h"

namespace vantorkit {

bool ParseTransportPrefix(const std::string& text, etTransportType& transport, std::string* rest)
{
    static constexpr struct {
        const char* prefix;
        etTransportType transport;
    } kPrefixes[] = {{"udp://", eUDP}, {"tcp://", eTCP}, {"tls://", eTLS}};
    constexpr std::size_t kPrefixLength = 6;

    if (text.size() < kPrefixLength) {
        return false;
    }
    for (const auto& entry : kPrefixes) {
        if (strncasecmp(text.c_str(), entry.prefix, kPrefixLength) == 0) {
            transport = entry.transport;
            if (rest != nullptr) {
                *rest = text.substr(kPrefixLength);
            }
            return true;
        }
    }
    return false;
}

bool ParseTransportAddressString(const std::string& text, std::uint16_t& port, std::string* host,
                                 etNetworkType* family)
{
    std::string scheme;
    std::string rest = text;
    if (const std::size_t schemeEnd = text.find("://"); schemeEnd != std::string::npos) {
        scheme = text.substr(0, schemeEnd + 3);
        rest = text.substr(schemeEnd + 3);
    }

    std::string hostPart;
    std::string portText;
    etNetworkType parsedFamily;
    if (const std::size_t close = rest.find("]:"); close != std::string::npos) {
        // Drop the opening bracket; a text that starts with "]:" has an empty host.
        hostPart = close >= 1 ? rest.substr(1, close - 1) : std::string();
        portText = rest.substr(close + 2);
        parsedFamily = eIPv6;
    } else {
        const auto colons = std::count(rest.begin(), rest.end(), ':');
        if (colons != 1) {
            if (family != nullptr) {
                *family = colons == 0 ? eIPv4 : eIPv6;
            }
            return false;
        }
        const std::size_t colon = rest.find(':');
        hostPart = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        parsedFamily = eIPv4;
    }

    if (family != nullptr) {
        *family = parsedFamily;
    }
    if (portText.empty()) {
        return false;
    }
    const std::int32_t value = StringToInt(portText);
    if (value >= 1 && value <= 65535) {
        port = static_cast<std::uint16_t>(value);
    }
    if (host != nullptr) {
        *host = scheme + hostPart;
    }
    return true;
}

}  // namespace vantorkit
