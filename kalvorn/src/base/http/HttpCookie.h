// One cookie from a "Set-Cookie" header, the parser of that header, and the
// rules that match a cookie against a request, recognise a replacement and
// tell when a cookie has expired. The header is outside input: the parser
// never fails, never reads past the text and drops what it cannot use.
// Departures from RFC 6265: the default path is the request path itself,
// paths are lower-cased, a Domain without a leading "." matches its own host
// only; there is no public-suffix check.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/http/EndpointInfo.h"

namespace vantorkit {

class CHTTPCookie {
public:
    enum Flag : std::uint8_t {
        eSECURE = 2,
        eHTTP_ONLY = 4,
        eHAS_EXPIRY = 8,  // persistent: Expires or Max-Age was given
        eHOST_ONLY = 16,  // no Domain attribute: the domain is the host that set it
    };

    // Expiry of a session cookie: never by time.
    static constexpr std::int64_t kSessionExpiry = 9223372036854775807;

    CHTTPCookie() = default;
    CHTTPCookie(std::string sName, std::string sValue, std::int64_t llCreationTime);

    bool HasFlag(Flag eFlag) const { return (m_ucFlags & eFlag) != 0; }
    void SetFlag(Flag eFlag) { m_ucFlags = static_cast<std::uint8_t>(m_ucFlags | eFlag); }

    // The cookies of one header value (several may be joined by ","), in order.
    // A cookie whose name or value holds a control character is dropped.
    static std::vector<CHTTPCookie> ParseHeader(const CEndpointInfo& endpoint, const std::string& sHeader);
    // Domain match against the host and prefix path match against the path.
    static bool MatchesEndpoint(const CHTTPCookie& cookie, const CEndpointInfo& endpoint);
    static bool PathMatches(const CHTTPCookie& cookie, const std::string& sPath, bool bExact);
    static bool DomainMatches(const CHTTPCookie& cookie, const std::string& sHost);
    // Whether the host may set this cookie: always for a host-only cookie; otherwise
    // the host must lie in the cookie's domain (RFC 6265 §5.1.3 with the leading "."
    // removed), so a server cannot plant cookies for another domain.
    static bool IsDomainAllowedForHost(const CHTTPCookie& cookie, const std::string& sHost);
    static bool IsSameCookie(const CHTTPCookie& stored, const CHTTPCookie& added);
    static bool IsExpired(const CHTTPCookie& cookie);
    // Longer path first; equal lengths, earlier creation first.
    static bool StoreOrder(const CHTTPCookie& first, const CHTTPCookie& second);

    std::string m_sName;
    std::string m_sValue;  // URL-decoded
    std::string m_sDomain;  // lower case
    std::string m_sPath;  // normalised
    CDateTime m_Expiry{kSessionExpiry};
    std::uint8_t m_ucFlags = 0;
    std::int64_t m_llCreationTime = 0;  // seconds since 1970
};

// Writes nothing: log lines never show a cookie's name or value.
std::ostream& operator<<(std::ostream& os, const CHTTPCookie& cookie);

// Reads an Expires date in one of three layouts, after dropping the weekday:
// "21 Oct 2015 07:28:00 GMT", "21-Oct-15 07:28:00 GMT", "Oct 21 07:28:00 2015".
// The zone is read and not used. False, and the date untouched, when none fits.
bool ParseCookieDate(const std::string& sDate, CDateTime& date);

// "/" for an empty path or one without a leading "/"; otherwise lower-cased,
// cut at the first "?", and without one trailing "/" unless it is all there is.
std::string NormalizeCookiePath(const std::string& sPath);

}  // namespace vantorkit
