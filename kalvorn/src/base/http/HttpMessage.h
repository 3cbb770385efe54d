// The common base of HTTP requests and responses: version, headers, body and
// proxy information. A plain value; copies share the body stream and the proxy
// record. Header names compare without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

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
bool IsSafeHeaderText(std::string_view text);

// A message's header fields in the order first added, one per name: names compare
// without regard to ASCII case. A handful of fields is searched faster in one
// vector than hashed.
class CHTTPHeaderList {
public:
    using value_type = std::pair<std::string, std::string>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    CHTTPHeaderList() = default;
    // A repeated name keeps its first value.
    CHTTPHeaderList(std::initializer_list<value_type> fields);

    iterator begin() { return m_Fields.begin(); }
    iterator end() { return m_Fields.end(); }
    const_iterator begin() const { return m_Fields.begin(); }
    const_iterator end() const { return m_Fields.end(); }
    std::size_t size() const { return m_Fields.size(); }
    bool empty() const { return m_Fields.empty(); }
    void reserve(std::size_t count) { m_Fields.reserve(count); }
    void clear() { m_Fields.clear(); }

    iterator find(std::string_view name);
    const_iterator find(std::string_view name) const;
    std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    // The value of the name; std::out_of_range when absent.
    const std::string& at(std::string_view name) const;
    // The number of fields removed (0 or 1).
    std::size_t erase(std::string_view name);
    // Adds the field unless the name is present; the field of the name, and whether it was added.
    std::pair<iterator, bool> try_emplace(std::string_view name, std::string_view value);
    // Adds the field without looking for the name, which the caller knows to be absent.
    void append_distinct(std::string_view name, std::string_view value)
    {
        m_Fields.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    }
    // The same, taking the value's storage.
    void append_distinct(std::string_view name, std::string&& value)
    {
        m_Fields.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                              std::forward_as_tuple(std::move(value)));
    }
    // The fields in place of its own, written into their storage: the caller knows them
    // to be one per name.
    void assign_distinct(const value_type* first, const value_type* last) { m_Fields.assign(first, last); }

private:
    std::vector<value_type> m_Fields;
};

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
    using HeaderList = CHTTPHeaderList;

    CHTTPMessage();
    CHTTPMessage(Version eVersion, std::shared_ptr<IIOStream> pData);
    virtual ~CHTTPMessage() = default;
    CHTTPMessage(const CHTTPMessage&) = default;
    CHTTPMessage& operator=(const CHTTPMessage&) = default;
    // A moved-from message is only assigned to or destroyed.
    CHTTPMessage(CHTTPMessage&&) = default;
    CHTTPMessage& operator=(CHTTPMessage&&) = default;

    // Appends ", " and the value when the name is present in any case (the stored
    // spelling stays); otherwise inserts the pair. A name or value that is not
    // IsSafeHeaderText is refused: logged, nothing stored, false.
    bool AddHeader(const std::string& sName, const std::string& sValue);
    // AddHeader for a name the caller knows to be absent (fields from a list that
    // keeps one per name, in any case): the same check, no search.
    bool AddDistinctHeader(const std::string& sName, const std::string& sValue);
    // The same, taking the value's storage when it is stored.
    bool AddDistinctHeader(std::string_view sName, std::string&& sValue);

    Version m_eVersion = eVERSION_1_1;
    HeaderList m_Headers;
    std::shared_ptr<IIOStream> m_Data;
    std::shared_ptr<CProxyInfo> m_pProxyInfo;
};

// "OTHER", "1" or "1.1"; the empty text for any other value.
std::string HTTPVersionToString(CHTTPMessage::Version eVersion);

}  // namespace vantorkit
