/*
 * Splits URLs into parts with libcurl and joins parts into text. Parse keeps the URL as libcurl
 * writes it, and WithPort starts again from that text, so text and parts come from the same parse.
 * FromParts joins what it is given without checking it.
 */
#include "platform/httpmessage/Url.h"

#include <curl/curl.h>

#include <memory>

namespace platform::httpmessage {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// A part the URL lacks is an error code from libcurl and becomes nothing. The text is copied
// because libcurl's own allocation must be released with curl_free.
std::optional<std::string> Part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
}

}  // namespace

std::optional<CUrl> CUrl::Parse(const std::string& text)
{
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    // The flag admits schemes that libcurl cannot transfer; without it they would be refused here.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    CUrl url;
    url.m_sScheme = Part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.m_sHost = Part(handle.get(), CURLUPART_HOST).value_or("");
    // "[::1]" is kept as "::1"; the size test leaves "[]" as it is.
    if (url.m_sHost.size() > 2 && url.m_sHost.front() == '[' && url.m_sHost.back() == ']') {
        url.m_sHost = url.m_sHost.substr(1, url.m_sHost.size() - 2);
    }
    if (url.m_sScheme.empty() || url.m_sHost.empty()) {
        return std::nullopt;
    }
    if (const auto port = Part(handle.get(), CURLUPART_PORT)) {
        // libcurl has checked the port: digits, at most 65535.
        url.m_Port = static_cast<std::uint16_t>(std::stoul(*port));
    }
    url.m_sPath = Part(handle.get(), CURLUPART_PATH).value_or("");
    url.m_sQuery = Part(handle.get(), CURLUPART_QUERY).value_or("");
    url.m_sText = Part(handle.get(), CURLUPART_URL).value_or(text);
    return url;
}

CUrl CUrl::FromParts(const std::string& scheme, const std::string& host, std::optional<std::uint16_t> port)
{
    CUrl url;
    url.m_sScheme = scheme;
    url.m_sHost = host;
    url.m_Port = port;
    // No scheme, host "::1" and port 443 give "//[::1]:443".
    url.m_sText = (scheme.empty() ? "" : scheme + ":") + "//" + url.HostForAuthority() +
                  (port ? ":" + std::to_string(*port) : std::string());
    return url;
}

std::string CUrl::RequestTarget() const
{
    std::string target = m_sPath.empty() ? "/" : m_sPath;
    if (!m_sQuery.empty()) {
        target += "?" + m_sQuery;
    }
    return target;
}

std::string CUrl::HostForAuthority() const
{
    // A colon marks an IPv6 address; without brackets its last group could be read as a port.
    return m_sHost.find(':') != std::string::npos ? "[" + m_sHost + "]" : m_sHost;
}

CUrl CUrl::WithPort(std::uint16_t port) const
{
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (handle && curl_url_set(handle.get(), CURLUPART_URL, m_sText.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(handle.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0) == CURLUE_OK) {
        // The changed URL is parsed again so that every member matches the new text.
        if (auto parsed = Parse(Part(handle.get(), CURLUPART_URL).value_or(""))) {
            return *parsed;
        }
    }
    // Text that libcurl does not parse, such as "//host" without a scheme, ends here with the
    // parts copied and m_Port set.
    CUrl copy = *this;
    copy.m_Port = port;
    return copy;
}

}  // namespace platform::httpmessage
