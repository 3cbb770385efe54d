/*
 * Takes address texts apart and judges whether they name a usable host. The two parsers are
 * independent helpers that write through their out-parameters, and the classifier chains them: it
 * trims the text, strips a transport prefix, strips a port, and then tests what is left, first as
 * a numeric address and then label by label as a DNS name. No state is kept between calls.
 */
#include "base/socket/AddressText.h"

#include <algorithm>
#include <strings.h>

#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/SystemServices.h"

namespace vantorkit {

bool ParseTransportPrefix(const std::string& text, etTransportType& transport, std::string* rest)
{
    static constexpr struct {
        const char* prefix;
        etTransportType transport;
    } kPrefixes[] = {{"udp://", eUDP}, {"tcp://", eTCP}, {"tls://", eTLS}};
    // The prefixes in the table share this length, so one constant serves the comparison and the
    // cut; a prefix of another length would need its own.
    constexpr std::size_t kPrefixLength = 6;

    if (text.size() < kPrefixLength) {
        return false;
    }
    for (const auto& entry : kPrefixes) {
        if (strncasecmp(text.c_str(), entry.prefix, kPrefixLength) == 0) {
            // Written before the rest is cut, and the cut builds a new string before it is
            // assigned, which is what lets the caller pass the same string as text and rest.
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
    // "[::1]:5060" has its "]:" at 4, so the host is the three characters from 1, "::1", and the
    // port text starts at 6.
    if (const std::size_t close = rest.find("]:"); close != std::string::npos) {
        // Drop the opening bracket; a text that starts with "]:" has an empty host.
        hostPart = close >= 1 ? rest.substr(1, close - 1) : std::string();
        portText = rest.substr(close + 2);
        parsedFamily = eIPv6;
    } else {
        const auto colons = std::count(rest.begin(), rest.end(), ':');
        // Without brackets a single colon can only separate a port. No colon means a bare host,
        // reported as IPv4, and two or more are taken as a bare IPv6 address such as "::1".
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
    // A number out of range does not fail the call: "host:70000" still yields its host and true,
    // while port keeps the caller's value.
    if (value >= 1 && value <= 65535) {
        port = static_cast<std::uint16_t>(value);
    }
    if (host != nullptr) {
        *host = scheme + hostPart;
    }
    return true;
}

namespace {

bool IsDnsLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The name's labels as RFC 1035 allows them (letters, digits and inner hyphens, at
// most 63 bytes each) with a last label that is not all digits.
bool IsValidDnsName(const std::string& name)
{
    const std::vector<std::string> labels = Tokenize(name + ".", '.');
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string& label = labels[i];
        const char* problem = nullptr;
        if (label.empty()) {
            VT_LOG_ERROR << "GetNetworkAddressType: DNS label is empty. DNS name= " << name;
            return false;
        }
        if (label.size() > 63) {
            problem = "GetNetworkAddressType: DNS label exceeds 63 bytes. Label= ";
        } else if (label.front() == '-') {
            problem = "GetNetworkAddressType: DNS label cannot start with a hyphen. Label= ";
        } else if (label.back() == '-') {
            problem = "GetNetworkAddressType: DNS label cannot end with a hyphen. Label= ";
        } else if (!std::all_of(label.begin(), label.end(), IsDnsLabelCharacter)) {
            problem = "GetNetworkAddressType: DNS label contains invalid characters. Label= ";
        } else if (i + 1 == labels.size() && IsDigitsOnly(label)) {
            problem = "GetNetworkAddressType: Top level domain name cannot be all numeric. Label= ";
        }
        if (problem) {
            VT_LOG_ERROR << problem << label;
            return false;
        }
    }
    return true;
}

}  // namespace

std::int32_t GetNetworkAddressType(const std::string& text)
{
    const std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed == "::" || trimmed == "0.0.0.0") {
        VT_LOG_ERROR << "GetNetworkAddressType: Address information is not valid. Address= " << text;
        return 0;
    }
    std::string host = trimmed;
    etTransportType transport = eUDP;
    ParseTransportPrefix(host, transport, &host);
    std::uint16_t port = 0;
    std::string withoutPort;
    // The host is replaced only after a successful split. A bare "::1" fails it because of its two
    // colons and goes on whole to the numeric test.
    if (ParseTransportAddressString(host, port, &withoutPort, nullptr)) {
        host = withoutPort;
    }
    if (IsNumericIPAddress(host)) {
        return 1;
    }
    if (host.size() > 253) {
        VT_LOG_ERROR << "GetNetworkAddressType: DNS address length exceeds 253 bytes. Address = " << text;
        return 0;
    }
    return IsValidDnsName(host) ? 1 : 0;
}

}  // namespace vantorkit
