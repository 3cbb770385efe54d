// Requests and responses of the URL session: a URL, a method, header fields
// (names compared without regard to ASCII case, several values of one name
// joined by ", "), an idle time-out, a deadline, and the proxy a request goes through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::urlsession {

struct CHttpUrlResponse;

// False when the text holds a carriage return, a line feed or a NUL byte: a header
// name or value with one would end its line early and smuggle in another.
bool IsSafeHeaderText(std::string_view text);

// An ordered list of header fields; one entry per name.
class CHeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    // The fields in their order; valid until the list changes.
    class CView {
    public:
        using value_type = Field;
        using const_iterator = const Field*;
        using iterator = const_iterator;

        CView(const Field* first, std::size_t size) : m_pFirst(first), m_nSize(size) {}
        const Field* begin() const { return m_pFirst; }
        const Field* end() const { return m_pFirst + m_nSize; }
        std::size_t size() const { return m_nSize; }
        bool empty() const { return m_nSize == 0; }
        const Field& operator[](std::size_t index) const { return m_pFirst[index]; }
        const Field& back() const { return m_pFirst[m_nSize - 1]; }
        friend bool operator==(const CView& view, const std::vector<Field>& fields)
        {
            return std::equal(view.begin(), view.end(), fields.begin(), fields.end());
        }

    private:
        const Field* m_pFirst;
        std::size_t m_nSize;
    };

    CHeaderFields() = default;
    // A copy takes the fields only, not the storage kept for reuse.
    CHeaderFields(const CHeaderFields& other)
        : m_Fields(other.m_Fields.begin(), other.m_Fields.begin() + static_cast<std::ptrdiff_t>(other.m_nLive)),
          m_nLive(other.m_nLive),
          m_ulNames(other.m_ulNames),
          m_bUnsafe(other.m_bUnsafe)
    {
    }
    CHeaderFields& operator=(const CHeaderFields& other)
    {
        if (this != &other) {
            m_Fields.assign(other.m_Fields.begin(), other.m_Fields.begin() + static_cast<std::ptrdiff_t>(other.m_nLive));
            m_nLive = other.m_nLive;
            m_ulNames = other.m_ulNames;
            m_bUnsafe = other.m_bUnsafe;
        }
        return *this;
    }
    // The list moved from is left empty.
    CHeaderFields(CHeaderFields&& other) noexcept
        : m_Fields(std::move(other.m_Fields)),
          m_nLive(std::exchange(other.m_nLive, 0)),
          m_ulNames(std::exchange(other.m_ulNames, 0)),
          m_bUnsafe(std::exchange(other.m_bUnsafe, false))
    {
        other.m_Fields.clear();
    }
    CHeaderFields& operator=(CHeaderFields&& other) noexcept
    {
        if (this != &other) {
            m_Fields = std::move(other.m_Fields);
            other.m_Fields.clear();
            m_nLive = std::exchange(other.m_nLive, 0);
            m_ulNames = std::exchange(other.m_ulNames, 0);
            m_bUnsafe = std::exchange(other.m_bUnsafe, false);
        }
        return *this;
    }

    // Appends ", " and the value when the name is present (its first spelling stays).
    void Add(std::string_view name, std::string_view value);
    // Replaces the value of the name, or adds the field.
    void Set(std::string_view name, std::string_view value);
    void Remove(std::string_view name);
    const std::string* Find(std::string_view name) const;
    CView Fields() const { return {m_Fields.data(), m_nLive}; }
    bool Empty() const { return m_nLive == 0; }
    // True when every name and value is IsSafeHeaderText. Each text is looked at as it
    // comes in; one that was not keeps this false until Clear, even once removed.
    bool AllSafe() const { return !m_bUnsafe; }
    // Removes every field; their texts' storage is kept for the fields added next.
    void Clear();

private:
    friend void ReadResponseHeaderLine(std::string_view line, CHttpUrlResponse& building, std::string& lastName);

    // Every text goes through here before it is stored (or a text it is part of).
    void Look(std::string_view text);
    Field* Named(std::string_view name);
    void Append(std::string_view name, std::string_view value);
    // Appends the value to the field's own, after ", " (or the separator given).
    static void Join(std::string& joined, std::string_view separator, std::string_view value);

    // Room made at the first field: a response has about this many.
    static constexpr std::size_t kTypicalFields = 12;
    // The fields, then those cleared or removed since (in their order), whose texts the
    // fields added next are written over.
    std::vector<Field> m_Fields;
    std::size_t m_nLive = 0;  // how many of m_Fields are fields
    // A bit for each name present (and maybe for some removed since): a name whose bit
    // is clear is no field's, and needs no look through the fields.
    std::uint64_t m_ulNames = 0;
    // Some text stored since the last Clear was not IsSafeHeaderText.
    bool m_bUnsafe = false;
};

// Where a request goes first: nowhere (direct), or to a proxy.
struct CProxyEndpoint {
    enum eType : std::int32_t { eDIRECT = 0, eHTTP = 1, eHTTPS = 2, eSOCKS = 3 };
    eType type = eDIRECT;
    std::string host;
    std::uint16_t port = 0;
};

class CUrlRequest {
public:
    CUrlRequest() = default;
    explicit CUrlRequest(std::string url) : m_sUrl(std::move(url)) {}

    const std::string& Url() const { return m_sUrl; }
    void SetUrl(std::string url) { m_sUrl = std::move(url); }
    const std::string& HttpMethod() const { return m_sMethod; }
    void SetHttpMethod(std::string method) { m_sMethod = std::move(method); }
    CHeaderFields& Headers() { return m_Headers; }
    const CHeaderFields& Headers() const { return m_Headers; }
    // Seconds without any traffic after which the request fails; 0 takes the session's.
    double TimeoutInterval() const { return m_dTimeout; }
    void SetTimeoutInterval(double seconds) { m_dTimeout = seconds; }
    // Seconds from the task's start after which it fails however lively the
    // transfer; 0 takes the session's.
    double DeadlineInterval() const { return m_dDeadline; }
    void SetDeadlineInterval(double seconds) { m_dDeadline = seconds; }
    // The proxy the caller chose for this request; unset lets the session's
    // configuration decide.
    const std::optional<CProxyEndpoint>& Proxy() const { return m_Proxy; }
    void SetProxy(std::optional<CProxyEndpoint> proxy) { m_Proxy = std::move(proxy); }
    // The kind of traffic, in the URL-loading system's numbers (0 default, 1 VoIP,
    // 2 video, 3 background, 4 voice, 11 call signalling, ...).
    std::uint64_t NetworkServiceType() const { return m_ulNetworkServiceType; }
    void SetNetworkServiceType(std::uint64_t type) { m_ulNetworkServiceType = type; }

private:
    std::string m_sUrl;
    std::string m_sMethod = "GET";
    CHeaderFields m_Headers;
    double m_dTimeout = 0;
    double m_dDeadline = 0;
    std::optional<CProxyEndpoint> m_Proxy;
    std::uint64_t m_ulNetworkServiceType = 0;
};

struct CHttpUrlResponse {
    // Back to a fresh response, keeping the storage of its texts.
    void Clear();

    std::string url;
    std::int64_t statusCode = 0;
    // As received; repeated fields (Set-Cookie among them) joined by ", ".
    CHeaderFields headers;
    // -1 when the server gave none.
    std::int64_t expectedContentLength = -1;
};

// Reads one response header line (without its line end) into the response being
// built: a status line ("HTTP/1.1 200 OK") starts a new response, a line that
// begins with a blank continues the last field, a line without a name is dropped.
// lastName is kept between calls: the name of the field the last line went to, when
// that is not the last field (a repeated name); empty otherwise.
void ReadResponseHeaderLine(std::string_view line, CHttpUrlResponse& building, std::string& lastName);
// The status code of a status line; 0 when it has none.
std::int64_t ParseStatusCode(std::string_view line);

// The URL's scheme, host and port (the scheme's default when it names none);
// false when the text is no absolute URL.
struct CUrlOrigin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const CUrlOrigin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};
bool ParseUrlOrigin(const std::string& url, CUrlOrigin& origin);
// The URL without its port when that is the scheme's default (80 for http, 443
// for https); the text unchanged when it is no URL.
std::string WithoutDefaultPort(const std::string& url);
// The location of a redirection resolved against the URL that answered; empty when it cannot be.
std::string ResolveUrl(const std::string& base, const std::string& location);

}  // namespace platform::urlsession
