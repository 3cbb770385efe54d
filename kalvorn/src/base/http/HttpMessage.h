// The common base of HTTP requests and responses: version, headers, body and
// proxy information. A plain value; copies share the body stream and the proxy
// record. Header names compare without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/MemoryIOStream.h"
#include "base/http/ProxyInfo.h"

namespace vantorkit {

// The header names the HTTP client and its users read and write, in the spelling written.
inline constexpr char kHTTPHeaderContentType[] = "Content-Type";
inline constexpr char kHTTPHeaderETag[] = "ETag";
inline constexpr char kHTTPHeaderIfNoneMatch[] = "If-None-Match";
inline constexpr char kHTTPHeaderAccept[] = "Accept";
inline constexpr char kHTTPHeaderContentDisposition[] = "Content-Disposition";
inline constexpr char kHTTPHeaderContentLength[] = "Content-Length";
inline constexpr char kHTTPHeaderContentTransferEncoding[] = "Content-Transfer-Encoding";
inline constexpr char kHTTPHeaderCacheControl[] = "Cache-Control";
inline constexpr char kHTTPHeaderWWWAuthenticate[] = "WWW-Authenticate";
inline constexpr char kHTTPHeaderProxyAuthenticate[] = "Proxy-Authenticate";
inline constexpr char kHTTPHeaderAuthorization[] = "Authorization";
inline constexpr char kHTTPHeaderProxyAuthorization[] = "Proxy-Authorization";
inline constexpr char kHTTPHeaderLocation[] = "Location";
inline constexpr char kHTTPHeaderRetryAfter[] = "Retry-After";
inline constexpr char kHTTPHeaderUserAgent[] = "User-Agent";

// False when the text holds a carriage return, a line feed or a NUL byte: such a
// name or value would end the header line early and smuggle in another one.
bool IsSafeHeaderText(const std::string& text);

class CHTTPMessage {
public:
    enum Version : std::int32_t {
        eVERSION_OTHER = 0,
        eVERSION_1 = 1,
        eVERSION_1_1 = 2,
    };

    // FNV-1a (64-bit) over the ASCII-lower-cased bytes; bytes of 128 and above
    // enter sign-extended.
    struct CaseInsensitiveHash {
        std::size_t operator()(const std::string& name) const;
    };
    // Same length and the same bytes after ASCII lower-casing.
    struct CaseInsensitiveEqual {
        bool operator()(const std::string& left, const std::string& right) const;
    };
    using HeaderMap = std::unordered_map<std::string, std::string, CaseInsensitiveHash, CaseInsensitiveEqual>;

    CHTTPMessage();
    CHTTPMessage(Version eVersion, std::shared_ptr<IIOStream> pData);
    virtual ~CHTTPMessage() = default;
    CHTTPMessage(const CHTTPMessage&) = default;
    CHTTPMessage& operator=(const CHTTPMessage&) = default;

    // Appends ", " and the value when the name is present in any case (the stored
    // spelling stays); otherwise inserts the pair. A name or value that is not
    // IsSafeHeaderText is refused: logged, nothing stored, false.
    bool AddHeader(const std::string& sName, const std::string& sValue);

    Version m_eVersion = eVERSION_1_1;
    HeaderMap m_Headers;
    std::shared_ptr<IIOStream> m_Data;
    std::shared_ptr<CProxyInfo> m_pProxyInfo;
};

// "OTHER", "1" or "1.1"; the empty text for any other value.
std::string HTTPVersionToString(CHTTPMessage::Version eVersion);

}  // namespace vantorkit
