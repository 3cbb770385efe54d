// URLs as the stream clients use them: scheme, host, an optional port, path and
// query, parsed with libcurl's URL API. A host in brackets (an IPv6 address) is
// kept without them; HostForAuthority puts them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::httpmessage {

class CUrl {
public:
    // Nothing when the text is no absolute URL with a host.
    static std::optional<CUrl> Parse(const std::string& text);
    // A URL of a scheme (or none: "//host"), a host and a port (or none).
    static CUrl FromParts(const std::string& scheme, const std::string& host, std::optional<std::uint16_t> port);

    const std::string& Scheme() const { return m_sScheme; }  // lower case
    const std::string& Host() const { return m_sHost; }
    // Set only when the URL names a port.
    const std::optional<std::uint16_t>& Port() const { return m_Port; }
    const std::string& Path() const { return m_sPath; }
    const std::string& Query() const { return m_sQuery; }
    const std::string& AbsoluteString() const { return m_sText; }

    // The path ("/" when empty) and the query: what a request line names.
    std::string RequestTarget() const;
    // The host, in brackets when it is an IPv6 address.
    std::string HostForAuthority() const;
    // A copy that names the port.
    CUrl WithPort(std::uint16_t port) const;

private:
    std::string m_sText;
    std::string m_sScheme;
    std::string m_sHost;
    std::optional<std::uint16_t> m_Port;
    std::string m_sPath;
    std::string m_sQuery;
};

}  // namespace platform::httpmessage
