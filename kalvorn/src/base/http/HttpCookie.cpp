#include "base/http/HttpCookie.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/SystemServices.h"
#include "base/TimeSpan.h"
#include "base/http/UrlEncoding.h"

namespace vantorkit {
namespace {

constexpr std::size_t kNoPosition = std::string::npos;
constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The bytes from begin up to end (kNoPosition: to the end of the text).
std::string Slice(const std::string& text, std::size_t begin, std::size_t end)
{
    return text.substr(begin, end == kNoPosition ? kNoPosition : end - begin);
}

// Control characters other than tab end a header line or hide in one.
bool HasControlCharacter(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// Optional sign and leading decimal digits; 0 without digits; saturates instead of overflowing.
std::int64_t ReadSignedDecimal(const std::string& text)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

// 1 to 12 for the first month name equal to the field's three letters, 0 for none.
int MonthNumber(const char* field)
{
    for (int i = 0; i < 12; ++i) {
        if (EqualsIgnoreCase(field, kMonthNames[i])) {
            return i + 1;
        }
    }
    return 0;
}

bool IsHostAddressLiteral(const std::string& host)
{
    return (!host.empty() && host.front() == '[') || IsNumericIPAddress(host);
}

void ApplyFlagAttribute(const std::string& sName, CHTTPCookie& cookie)
{
    if (EqualsIgnoreCase(sName, "secure")) {
        cookie.SetFlag(CHTTPCookie::eSECURE);
    } else if (EqualsIgnoreCase(sName, "HttpOnly")) {
        cookie.SetFlag(CHTTPCookie::eHTTP_ONLY);
    } else if (!sName.empty()) {
        VT_LOG_DEBUG << "CHTTPCookie::ParseHeader(): Unhandled cookie attribute: sName[" << sName << "] ";
    }
}

void ApplyValueAttribute(const std::string& sName, const std::string& sValue, const CDateTime& now,
                         CHTTPCookie& cookie)
{
    if (EqualsIgnoreCase(sName, "max-age")) {
        const std::int64_t seconds = ReadSignedDecimal(sValue);
        if (seconds == 0) {
            cookie.m_Expiry = CDateTime(0);
            cookie.SetFlag(CHTTPCookie::eHAS_EXPIRY);
        } else if (seconds > 0) {
            cookie.m_Expiry = CDateTime(now, CTimeSpan(seconds));
            cookie.SetFlag(CHTTPCookie::eHAS_EXPIRY);
        }
    } else if (EqualsIgnoreCase(sName, "expires")) {
        // Max-Age decides over Expires in either order.
        if (!cookie.HasFlag(CHTTPCookie::eHAS_EXPIRY) && ParseCookieDate(URLDecode(sValue), cookie.m_Expiry)) {
            cookie.SetFlag(CHTTPCookie::eHAS_EXPIRY);
        }
    } else if (EqualsIgnoreCase(sName, "path")) {
        cookie.m_sPath = URLDecode(sValue);
    } else if (EqualsIgnoreCase(sName, "domain")) {
        cookie.m_sDomain = ToLower(URLDecode(sValue));
    } else if (EqualsIgnoreCase(sName, "samesite")) {
        VT_LOG_DEBUG << "Unhandled cookie attribute: sName[" << sName << "] sValue[" << sValue << "] ";
    } else {
        VT_LOG_DEBUG << "CHTTPCookie::ParseHeader(): Unhandled cookie attribute: sName[" << sName << "] sValue["
                     << sValue << "] ";
    }
}

// Reads the attribute that starts at start; returns the position of the separator
// that ended it (kNoPosition at the end of the text).
std::size_t ParseAttribute(const std::string& text, std::size_t start, const CDateTime& now, CHTTPCookie& cookie)
{
    const std::size_t nameEnd = text.find_first_of("=;,", start);
    const std::string sName = Trim(Slice(text, start, nameEnd));
    if (nameEnd == kNoPosition || text[nameEnd] != '=') {
        ApplyFlagAttribute(sName, cookie);
        return nameEnd;
    }
    const std::size_t valueStart = nameEnd + 1;
    std::size_t valueEnd = text.find_first_of(",;", valueStart);
    if (valueEnd != kNoPosition && text[valueEnd] == ',' && EqualsIgnoreCase(sName, "expires")) {
        // "Wed, 21 Oct 2015 07:28:00 GMT": the comma after the weekday comes before the time's first ":".
        const std::size_t colon = text.find(':', valueStart);
        if (colon != kNoPosition && colon > valueEnd) {
            valueEnd = text.find_first_of(",;", colon);
        }
    }
    const std::string sValue = Trim(Slice(text, valueStart, valueEnd));
    if (sValue.empty()) {
        ApplyFlagAttribute(sName, cookie);
    } else {
        ApplyValueAttribute(sName, sValue, now, cookie);
    }
    return valueEnd;
}

std::string DefaultCookiePath(const CEndpointInfo& endpoint)
{
    std::string sPath = endpoint.GetPath();
    if (const std::size_t query = sPath.find('?'); query != kNoPosition) {
        sPath.erase(query);
        if (!sPath.empty() && sPath.back() == '/') {
            sPath.pop_back();
        }
    }
    return sPath;
}

// Fills in what the header left out; false when the cookie must be dropped.
bool CompleteCookie(const CEndpointInfo& endpoint, CHTTPCookie& cookie)
{
    if (HasControlCharacter(cookie.m_sName) || HasControlCharacter(cookie.m_sValue)) {
        VT_LOG_DEBUG << "CHTTPCookie::ParseHeader(): Ignored a cookie with a control character in its name or value";
        return false;
    }
    if (!cookie.HasFlag(CHTTPCookie::eHAS_EXPIRY)) {
        cookie.m_Expiry = CDateTime(CHTTPCookie::kSessionExpiry);
    }
    if (cookie.m_sDomain.empty()) {
        cookie.SetFlag(CHTTPCookie::eHOST_ONLY);
        cookie.m_sDomain = ToLower(endpoint.GetHost());
    }
    cookie.m_sPath = NormalizeCookiePath(cookie.m_sPath.empty() ? DefaultCookiePath(endpoint) : cookie.m_sPath);
    return true;
}

}  // namespace

CHTTPCookie::CHTTPCookie(std::string sName, std::string sValue, std::int64_t llCreationTime)
    : m_sName(std::move(sName)), m_sValue(std::move(sValue)), m_llCreationTime(llCreationTime)
{
}

std::vector<CHTTPCookie> CHTTPCookie::ParseHeader(const CEndpointInfo& endpoint, const std::string& sHeader)
{
    std::vector<CHTTPCookie> cookies;
    const CDateTime now = CDateTime::Now();
    std::size_t position = 0;
    while (position < sHeader.size()) {
        const std::size_t equals = sHeader.find('=', position);
        if (equals == kNoPosition) {
            break;
        }
        std::size_t separator = sHeader.find_first_of(",;", equals + 1);
        CHTTPCookie cookie(Trim(Slice(sHeader, position, equals)),
                           URLDecode(Trim(Slice(sHeader, equals + 1, separator))), now.GetTime());
        while (separator != kNoPosition && sHeader[separator] == ';') {
            separator = ParseAttribute(sHeader, separator + 1, now, cookie);
        }
        position = separator == kNoPosition ? sHeader.size() : separator + 1;
        if (CompleteCookie(endpoint, cookie)) {
            cookies.push_back(std::move(cookie));
        }
    }
    return cookies;
}

bool CHTTPCookie::MatchesEndpoint(const CHTTPCookie& cookie, const CEndpointInfo& endpoint)
{
    return DomainMatches(cookie, endpoint.GetHost()) && PathMatches(cookie, endpoint.GetPath(), false);
}

bool CHTTPCookie::PathMatches(const CHTTPCookie& cookie, const std::string& sPath, bool bExact)
{
    const std::string sRequestPath = NormalizeCookiePath(sPath);
    const std::string& sCookiePath = cookie.m_sPath;
    if (sCookiePath == sRequestPath) {
        return true;
    }
    if (bExact) {
        return false;
    }
    if (sCookiePath.empty()) {
        return sRequestPath.empty() || sRequestPath.front() == '/';
    }
    if (sRequestPath.compare(0, sCookiePath.size(), sCookiePath) != 0) {
        return false;
    }
    return sRequestPath.size() == sCookiePath.size() || sCookiePath.back() == '/' ||
           sRequestPath[sCookiePath.size()] == '/';
}

bool CHTTPCookie::DomainMatches(const CHTTPCookie& cookie, const std::string& sHost)
{
    if (EqualsIgnoreCase(sHost, cookie.m_sDomain)) {
        return true;
    }
    if (cookie.HasFlag(eHOST_ONLY) || cookie.m_sDomain.empty()) {
        return false;
    }
    return cookie.m_sDomain.front() == '.' && StringEndsWith(ToLower(sHost), cookie.m_sDomain);
}

bool CHTTPCookie::IsDomainAllowedForHost(const CHTTPCookie& cookie, const std::string& sHost)
{
    if (cookie.HasFlag(eHOST_ONLY)) {
        return true;
    }
    const std::string sDomain = !cookie.m_sDomain.empty() && cookie.m_sDomain.front() == '.'
                                    ? cookie.m_sDomain.substr(1)
                                    : cookie.m_sDomain;
    const std::string sLowerHost = ToLower(sHost);
    if (sDomain.empty()) {
        return false;
    }
    if (sLowerHost == sDomain) {
        return true;
    }
    // A parent domain, on a label boundary, of a host name (never of an address).
    return sLowerHost.size() > sDomain.size() && StringEndsWith(sLowerHost, sDomain) &&
           sLowerHost[sLowerHost.size() - sDomain.size() - 1] == '.' && !IsHostAddressLiteral(sLowerHost);
}

bool CHTTPCookie::IsSameCookie(const CHTTPCookie& stored, const CHTTPCookie& added)
{
    return stored.HasFlag(eHOST_ONLY) == added.HasFlag(eHOST_ONLY) && stored.m_sName == added.m_sName &&
           PathMatches(stored, added.m_sPath, true) && DomainMatches(stored, added.m_sDomain);
}

bool CHTTPCookie::IsExpired(const CHTTPCookie& cookie)
{
    return cookie.HasFlag(eHAS_EXPIRY) && cookie.m_Expiry < CDateTime::Now();
}

bool CHTTPCookie::StoreOrder(const CHTTPCookie& first, const CHTTPCookie& second)
{
    if (first.m_sPath.size() != second.m_sPath.size()) {
        return first.m_sPath.size() > second.m_sPath.size();
    }
    return first.m_llCreationTime < second.m_llCreationTime;
}

std::ostream& operator<<(std::ostream& os, const CHTTPCookie& /*cookie*/) { return os; }

bool ParseCookieDate(const std::string& sDate, CDateTime& date)
{
    std::string sText = Trim(sDate);
    if (const std::size_t blank = sText.find(' '); blank != kNoPosition && blank + 1 != sText.size()) {
        sText.erase(0, blank + 1);
    }
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    char month[4] = {};
    char zone[4] = {};
    const char* text = sText.c_str();
    if (std::sscanf(text, "%2d %3s %4d %2d:%2d:%2d %3s", &day, month, &year, &hour, &minute, &second, zone) != 7) {
        if (std::sscanf(text, "%2d-%3s-%4d %2d:%2d:%2d %3s", &day, month, &year, &hour, &minute, &second, zone) ==
            7) {
            // Two-digit years: 00 to 69 are 2000 to 2069, 70 to 99 are 1970 to 1999.
            if (year >= 0 && year < 100) {
                year += year < 70 ? 2000 : 1900;
            }
        } else if (std::sscanf(text, "%3s %2d %2d:%2d:%2d %4d", month, &day, &hour, &minute, &second, &year) != 6) {
            return false;
        }
    }
    const int monthNumber = MonthNumber(month);
    if (monthNumber == 0) {
        return false;
    }
    CDateTime parsed;
    if (!parsed.Set(hour, minute, second, day, monthNumber, year, 0)) {
        return false;
    }
    date = parsed;
    return true;
}

std::string NormalizeCookiePath(const std::string& sPath)
{
    if (sPath.empty() || sPath.front() != '/') {
        return "/";
    }
    std::string sNormalized = ToLower(sPath);
    if (const std::size_t query = sNormalized.find('?'); query != kNoPosition) {
        sNormalized.erase(query);
    }
    if (sNormalized.size() > 1 && sNormalized.back() == '/') {
        sNormalized.pop_back();
    }
    return sNormalized;
}

}  // namespace vantorkit
