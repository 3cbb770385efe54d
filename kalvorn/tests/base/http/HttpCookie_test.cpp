/*
 * Checks how cookies are parsed, matched against hosts and paths, ordered and expired. Table rows
 * feed a URL and a header to CHTTPCookie::ParseHeader, and the cookies that come back are compared
 * by position with the row's list, which small builder functions fill in. Two tests also run their
 * input through Python's http.cookiejar as an independent reference. Other tests skip the parser
 * and set the fields through MakeCookie, so paths and domains reach the matchers as written.
 * Results that depend on the current time are checked against clock readings around the call or
 * with one second of tolerance.
 */
#include "base/http/HttpCookie.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/CapturingLogSink.h"
#include "support/PythonOracle.h"

namespace vantorkit {
namespace {

constexpr std::int64_t kOct21of2037 = 2139722880;  // Wed, 21 Oct 2037 07:28:00 GMT
constexpr std::uint8_t kHostOnly = CHTTPCookie::eHOST_ONLY;
constexpr std::uint8_t kExpiry = CHTTPCookie::eHAS_EXPIRY;

// Selects how the expiry is compared. kAt demands one exact time, while kInSeconds accepts a
// range, because a delay counts from a clock reading inside the parser that the test cannot see.
enum class Expiry { kSession, kAt, kInSeconds };

struct ExpectedCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::uint8_t flags;
    Expiry expiry = Expiry::kSession;
    std::int64_t seconds = 0;  // the time for kAt, the delay for kInSeconds
};

struct ParseCase {
    const char* name;
    std::string url;
    std::string header;
    std::vector<ExpectedCookie> cookies;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing row would print as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CookieParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CookieParse, GivesTheCookies)
{
    const ParseCase& c = GetParam();
    // The two readings enclose the parse, so the creation time must lie between them. An exact
    // comparison with one reading would fail whenever a second ticks over during the call.
    const std::int64_t before = CDateTime::Now().GetTime();
    const std::vector<CHTTPCookie> cookies = CHTTPCookie::ParseHeader(CEndpointInfo(c.url), c.header);
    const std::int64_t after = CDateTime::Now().GetTime();
    // Must be fatal, since the loop indexes both lists with one counter and would read past the
    // end of a shorter expected list.
    ASSERT_EQ(cookies.size(), c.cookies.size());
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        SCOPED_TRACE("cookie " + std::to_string(i));
        const CHTTPCookie& cookie = cookies[i];
        const ExpectedCookie& expected = c.cookies[i];
        EXPECT_EQ(cookie.m_sName, expected.name);
        EXPECT_EQ(cookie.m_sValue, expected.value);
        EXPECT_EQ(cookie.m_sDomain, expected.domain);
        EXPECT_EQ(cookie.m_sPath, expected.path);
        EXPECT_EQ(static_cast<int>(cookie.m_ucFlags), static_cast<int>(expected.flags));
        EXPECT_GE(cookie.m_llCreationTime, before);
        EXPECT_LE(cookie.m_llCreationTime, after);
        switch (expected.expiry) {
            case Expiry::kSession:
                EXPECT_EQ(cookie.m_Expiry.GetTime(), CHTTPCookie::kSessionExpiry);
                break;
            case Expiry::kAt:
                EXPECT_EQ(cookie.m_Expiry.GetTime(), expected.seconds);
                break;
            case Expiry::kInSeconds:
                // The delay is added to both readings: for Max-Age=100 and readings of 5000 and
                // 5001, an expiry of 5100 or 5101 passes.
                EXPECT_GE(cookie.m_Expiry.GetTime(), before + expected.seconds);
                EXPECT_LE(cookie.m_Expiry.GetTime(), after + expected.seconds);
                break;
        }
    }
}

// The defaults describe what a bare a=1 from kRoot gives, so a row names just what differs. Rows
// with a Domain attribute pass flags of 0, because such a cookie is no longer host-only.
ExpectedCookie Session(std::string name, std::string value, std::string path = "/", std::uint8_t flags = kHostOnly,
                       std::string domain = "alpha.example")
{
    return {std::move(name), std::move(value), std::move(domain), std::move(path), flags};
}

// The value is fixed, so rows using this must send a=1. The expiry flag is expected even for a
// time of 0 or kSessionExpiry, as it tells such a cookie from a session cookie.
ExpectedCookie ExpiresAt(std::string name, std::int64_t seconds, std::string path = "/")
{
    return {std::move(name), "1", "alpha.example", std::move(path), kHostOnly | kExpiry, Expiry::kAt, seconds};
}

ExpectedCookie ExpiresIn(std::string name, std::int64_t seconds)
{
    return {std::move(name), "1", "alpha.example", "/", kHostOnly | kExpiry, Expiry::kInSeconds, seconds};
}

const char kRoot[] = "https://alpha.example/";

// A comma can separate cookies or sit inside a date. In "Expires=Wed, 21 Oct 2037 07:28:00 GMT,
// b=2" the first comma belongs to the date and the second starts cookie b; in "expires=Wed, b=2"
// no time follows, so the first comma already ends the cookie. Max-Age beats Expires in either
// order, but -5 is ignored as if absent. A Max-Age too large to hold still sets the expiry flag
// and stops at kSessionExpiry. In a%20b+c the escape and the plus both become blanks, while the
// incomplete a%2 stays as sent.
INSTANTIATE_TEST_SUITE_P(
    Table, CookieParse,
    ::testing::Values(
        ParseCase{"two_cookies", kRoot, "a=1, b=2", {Session("a", "1"), Session("b", "2")}},
        ParseCase{"expires_with_weekday_then_next_cookie",
                  kRoot,
                  "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT, b=2",
                  {ExpiresAt("a", kOct21of2037), Session("b", "2")}},
        ParseCase{"expires_comma_without_time_ends_the_value",
                  kRoot,
                  "a=1; expires=Wed, b=2",
                  {Session("a", "1"), Session("b", "2")}},
        ParseCase{"max_age_zero_expires_at_once", kRoot, "a=1; Max-Age=0", {ExpiresAt("a", 0)}},
        ParseCase{"max_age_negative_is_ignored", kRoot, "a=1; Max-Age=-5", {Session("a", "1")}},
        ParseCase{"max_age_before_expires_wins",
                  kRoot,
                  "a=1; Max-Age=100; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
                  {ExpiresIn("a", 100)}},
        ParseCase{"max_age_after_expires_wins",
                  kRoot,
                  "a=1; expires=Wed, 21 Oct 2037 07:28:00 GMT; max-age=100",
                  {ExpiresIn("a", 100)}},
        ParseCase{"max_age_zero_after_expires_wins",
                  kRoot,
                  "a=1; expires=Wed, 21 Oct 2037 07:28:00 GMT; MAX-AGE=0",
                  {ExpiresAt("a", 0)}},
        ParseCase{"max_age_not_a_number_counts_as_zero", kRoot, "a=1; Max-Age=soon", {ExpiresAt("a", 0)}},
        ParseCase{"max_age_huge_saturates",
                  kRoot,
                  "a=1; Max-Age=99999999999999999999999",
                  {ExpiresAt("a", CHTTPCookie::kSessionExpiry)}},
        ParseCase{"expires_without_weekday_loses_its_day",
                  kRoot,
                  "a=1; Expires=21 Oct 2037 07:28:00 GMT",
                  {Session("a", "1")}},
        ParseCase{"expires_dashed_two_digit_year",
                  kRoot,
                  "a=1; expires=Thursday, 01-Jan-70 00:00:10 GMT",
                  {ExpiresAt("a", 10)}},
        ParseCase{"expires_year_1900_is_not_read_as_3800",
                  kRoot,
                  "a=1; expires=Mon, 01-Jan-1900 00:00:00 GMT",
                  {Session("a", "1")}},
        ParseCase{"host_only_domain_is_the_lower_cased_host",
                  "https://Alpha.Example/",
                  "a=1",
                  {Session("a", "1")}},
        ParseCase{"domain_attribute_lower_cased_with_its_dot",
                  kRoot,
                  "a=1; Domain=.Example.COM",
                  {Session("a", "1", "/", 0, ".example.com")}},
        ParseCase{"default_path_is_the_request_path", "https://alpha.example/a/b", "a=1", {Session("a", "1", "/a/b")}},
        ParseCase{"default_path_cut_at_the_query",
                  "https://alpha.example/a/b/?x=1/",
                  "a=1",
                  {Session("a", "1", "/a/b")}},
        ParseCase{"path_attribute_normalised", kRoot, "a=1; Path=/A/B/", {Session("a", "1", "/a/b")}},
        ParseCase{"relative_path_attribute_becomes_root",
                  "https://alpha.example/x",
                  "a=1; path=docs",
                  {Session("a", "1", "/")}},
        ParseCase{"value_url_decoded", kRoot, "a=a%20b+c, b=a%2", {Session("a", "a b c"), Session("b", "a%2")}},
        ParseCase{"secure_with_value_is_not_the_flag",
                  kRoot,
                  "a=1; secure=1; HTTPONLY",
                  {Session("a", "1", "/", kHostOnly | CHTTPCookie::eHTTP_ONLY)}},
        ParseCase{"secure_flag", kRoot, "a=1; Secure", {Session("a", "1", "/", kHostOnly | CHTTPCookie::eSECURE)}},
        ParseCase{"name_trimmed_quotes_kept",
                  kRoot,
                  " a = \"x y\" ;Path=/p",
                  {Session("a", "\"x y\"", "/p")}},
        ParseCase{"empty_attribute_values_are_unhandled",
                  "https://alpha.example/x",
                  "a=1; Path=; Max-Age; Domain=",
                  {Session("a", "1", "/x")}},
        ParseCase{"samesite_ignored", kRoot, "a=1; SameSite=Lax", {Session("a", "1")}},
        ParseCase{"empty_name_and_value", kRoot, "=", {Session("", "")}},
        ParseCase{"text_without_equals_gives_nothing", kRoot, "just text", {}},
        ParseCase{"trailing_text_without_equals_ignored", kRoot, "a=1, trailing", {Session("a", "1")}},
        ParseCase{"empty_header", kRoot, "", {}},
        ParseCase{"decoded_line_break_drops_the_cookie",
                  kRoot,
                  "a=x%0D%0ASet-Cookie:%20evil=1, b=2",
                  {Session("b", "2")}},
        ParseCase{"raw_control_character_drops_the_cookie", kRoot, std::string("a=x\x01y, b=2"), {Session("b", "2")}},
        ParseCase{"tab_inside_a_value_is_kept", kRoot, "a=x\ty", {Session("a", "x\ty")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cookie, UnhandledAttributesAreLoggedWithoutTheCookie)
{
    // The sink must exist before the parse to capture its messages. The header mixes attributes
    // that have a value with a bare one, for which the expected text has no sValue part.
    test::CCapturingLogSink sink(3);
    const auto cookies = CHTTPCookie::ParseHeader(CEndpointInfo(kRoot),
                                                  "session=SECRETVALUE; SameSite=Lax; Priority=High; Partitioned");
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(sink.Matching("Unhandled cookie attribute: sName[SameSite] sValue[Lax] ").size(), 1u);
    EXPECT_EQ(sink.Matching("CHTTPCookie::ParseHeader(): Unhandled cookie attribute: sName[Priority] sValue[High] ")
                  .size(),
              1u);
    EXPECT_EQ(sink.Matching("CHTTPCookie::ParseHeader(): Unhandled cookie attribute: sName[Partitioned] ").size(), 1u);
    // The cookie's value may be a session secret, so it must not reach the log along with the
    // attributes that follow it.
    EXPECT_TRUE(sink.Matching("SECRETVALUE").empty());

    std::ostringstream printed;
    printed << cookies[0];
    EXPECT_EQ(printed.str(), "");
}

struct DateCase {
    const char* name;
    const char* text;
    bool valid;
    std::int64_t seconds;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class CookieDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(CookieDate, ReadsTheLayouts)
{
    const DateCase& c = GetParam();
    // Starts from a time that no valid row expects, so an untouched date can be told from one the
    // parser wrote before it gave up.
    CDateTime date(12345);
    EXPECT_EQ(ParseCookieDate(c.text, date), c.valid);
    EXPECT_EQ(date.GetTime(), c.valid ? c.seconds : 12345) << "an invalid text leaves the date alone";
}

// The century turns between two-digit years 69 and 70, which give 2069 and 1970. A day of 31 in a
// shorter month carries over: 31 Feb 2015 is three days past the 28th, so it reads as 3 March
// 07:28:00, or 1425367680. Day 32 and hour 24 are refused instead. The comma layout needs a zone
// but does not apply it, so PST gives the same seconds as GMT, while the asctime layout passes
// without one.
INSTANTIATE_TEST_SUITE_P(
    Table, CookieDate,
    ::testing::Values(DateCase{"day_month_year", "Wed, 21 Oct 2037 07:28:00 GMT", true, kOct21of2037},
                      DateCase{"surrounding_blanks", "  Wed, 21 Oct 2037 07:28:00 GMT  ", true, kOct21of2037},
                      DateCase{"lower_case", "wed, 21 oct 2037 07:28:00 gmt", true, kOct21of2037},
                      DateCase{"zone_not_used", "Wed, 21 Oct 2037 07:28:00 PST", true, kOct21of2037},
                      DateCase{"dashed_two_digit_year", "Wed, 21-Oct-37 07:28:00 GMT", true, kOct21of2037},
                      DateCase{"dashed_69_is_2069", "Tue, 01-Jan-69 00:00:00 GMT", true, 3124224000},
                      DateCase{"dashed_70_is_1970", "Thu, 01-Jan-70 00:00:10 GMT", true, 10},
                      DateCase{"dashed_four_digit_year", "Fri, 31-Dec-2099 23:59:59 GMT", true, 4102444799},
                      DateCase{"asctime", "Sun Nov  6 08:49:37 1994", true, 784111777},
                      DateCase{"days_past_month_end_roll_over", "Sat, 31 Feb 2015 07:28:00 GMT", true, 1425367680},
                      DateCase{"single_digit_time_fields", "Sun, 6 Nov 1994 8:49:37 GMT", true, 784111777},
                      DateCase{"no_weekday_loses_the_day", "21 Oct 2037 07:28:00 GMT", false, 0},
                      DateCase{"unknown_month", "Wed, 21 Foo 2037 07:28:00 GMT", false, 0},
                      DateCase{"month_name_spelled_out", "Wed, 21 October 2037 07:28:00 GMT", false, 0},
                      DateCase{"hour_24", "Wed, 21 Oct 2037 24:00:00 GMT", false, 0},
                      DateCase{"day_32", "Wed, 32 Oct 2037 07:28:00 GMT", false, 0},
                      DateCase{"before_1970", "Tue, 21 Oct 1969 07:28:00 GMT", false, 0},
                      DateCase{"dashed_1900_stays_1900", "Mon, 01-Jan-1900 00:00:00 GMT", false, 0},
                      DateCase{"no_zone", "Wed, 21 Oct 2037 07:28:00", false, 0},
                      DateCase{"weekday_only", "Wed,", false, 0},
                      DateCase{"empty", "", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Layouts where python's cookie jar and these rules agree (GMT, weekday given,
// years it reads the same way).
TEST(CookieDate, AgreesWithPythonCookieJar)
{
    const std::vector<std::string> dates = {
        "Wed, 21 Oct 2037 07:28:00 GMT", "Wed, 21-Oct-37 07:28:00 GMT",    "Tue, 01-Jan-69 00:00:00 GMT",
        "wed, 21 oct 2037 07:28:00 gmt", "Sat, 31 Feb 2015 07:28:00 GMT",  "Mon, 01-Jan-1900 00:00:00 GMT",
        "Tue, 21 Oct 1969 07:28:00 GMT", "Wed, 32 Oct 2037 07:28:00 GMT",  "Wed, 21 Foo 2037 07:28:00 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT", "Thu, 01 Jan 1970 00:00:10 GMT", "Fri, 31-Dec-2099 23:59:59 GMT"};
    // The dates go into single-quoted Python literals unescaped, so a date added to the list must
    // hold no quote or backslash. The script prints one line per date in list order, which the
    // final comparison relies on.
    std::string script = "from http.cookiejar import http2time\nfor d in [";
    for (const auto& date : dates) {
        script += "'" + date + "',";
    }
    // http2time raises on an unknown month name instead of answering None.
    script += "]:\n    try:\n        t = http2time(d)\n    except ValueError:\n        t = None\n"
              "    print('invalid' if t is None else int(t))\n";
    const auto expected = test::RunPython(script);
    KIT_CHECK_PYTHON_RAN(expected);
    std::string ours;
    for (const auto& date : dates) {
        // A new object for each date keeps one result from leaking into the next. The condition of
        // ?: is finished before a branch starts, so GetTime reads the parsed value.
        CDateTime parsed;
        ours += ParseCookieDate(date, parsed) ? std::to_string(parsed.GetTime()) + "\n" : "invalid\n";
    }
    EXPECT_EQ(ours, *expected);
}

// Expiry relative to now, or "deleted" for a cookie that is gone at once.
TEST(Cookie, MaxAgeOverExpiresAgreesWithPythonCookieJar)
{
    const std::vector<std::string> headers = {
        "a=b; expires=Wed, 21 Oct 2037 07:28:00 GMT; max-age=1000",
        "a=b; max-age=1000; expires=Wed, 21 Oct 2037 07:28:00 GMT",
        "a=b; Max-Age=0; expires=Wed, 21 Oct 2037 07:28:00 GMT",
        "a=b; expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=0",
        "a=b; expires=Thu, 01 Jan 1970 00:00:10 GMT",
    };
    // Response offers just info(), which is what make_cookies calls on a response. The jar leaves
    // out a cookie that has already expired, so an empty list is printed as deleted.
    std::string script = R"(import email.message, http.cookiejar, time, urllib.request
class Response:
    def __init__(self, header):
        self.message = email.message.Message()
        self.message['Set-Cookie'] = header
    def info(self):
        return self.message
request = urllib.request.Request('https://alpha.example/')
jar = http.cookiejar.CookieJar()
for header in [)";
    for (const auto& header : headers) {
        script += "'" + header + "',";
    }
    script += R"(]:
    now = int(time.time())
    cookies = jar.make_cookies(Response(header), request)
    print('deleted' if not cookies else 'in %d' % (cookies[0].expires - now))
)";
    const auto expected = test::RunPython(script);
    KIT_CHECK_PYTHON_RAN(expected);
    std::istringstream pythonLines(*expected);
    for (const auto& header : headers) {
        SCOPED_TRACE(header);
        const std::int64_t now = CDateTime::Now().GetTime();
        const auto cookies = CHTTPCookie::ParseHeader(CEndpointInfo("https://alpha.example/"), header);
        ASSERT_EQ(cookies.size(), 1u);
        std::string python;
        // Read before the expiry check, so that the continue below does not leave a line behind
        // and pair the next header with the wrong answer.
        std::getline(pythonLines, python);
        if (CHTTPCookie::IsExpired(cookies[0])) {
            EXPECT_EQ(python, "deleted");
            continue;
        }
        // rfind with position 0 is a prefix test. It must be fatal, because for "deleted" the
        // substr below would hand "eted" to stoll, which throws.
        ASSERT_EQ(python.rfind("in ", 0), 0u) << python;
        // Each side reads its own clock: a second may tick between them.
        EXPECT_LE(std::llabs(cookies[0].m_Expiry.GetTime() - now - std::stoll(python.substr(3))), 1);
    }
}

// Sets the fields directly, so nothing lower-cases or trims them as parsing would: a path of /a/
// keeps its closing slash. The creation time defaults to 0 because just the ordering test depends
// on it.
CHTTPCookie MakeCookie(const std::string& domain, std::uint8_t flags, const std::string& path = "/",
                       const std::string& name = "a", std::int64_t created = 0)
{
    CHTTPCookie cookie(name, "v", created);
    cookie.m_sDomain = domain;
    cookie.m_sPath = path;
    cookie.m_ucFlags = flags;
    return cookie;
}

TEST(Cookie, PathMatches)
{
    struct Case {
        const char* cookiePath;
        const char* requestPath;
        bool exact;
        bool matches;
    };
    // A cookie path matches as a prefix that ends at a path segment, so /a/b covers /a/b/c but not
    // /a/bc. The request's case and query are ignored. The exact flag turns the prefix rule off,
    // yet /A/b/ still equals /a/b, since case and one closing slash do not count.
    const Case cases[] = {
        {"/a/b", "/a/b", false, true},      {"/a/b", "/a/b/c", false, true},   {"/a/b", "/a", false, false},
        {"/a/b", "/a/bc", false, false},    {"/a/b", "/A/B/", false, true},    {"/a/b", "/a/b?x=/c", false, true},
        {"/", "/anything", false, true},    {"/a/", "/a/b", false, true},      {"", "/x", false, true},
        {"/a/b", "", false, false},         {"/", "relative", false, true},    {"/a/b", "/a/b/c", true, false},
        {"/a/b", "/A/b/", true, true},      {"/a", "/b", true, false},
    };
    for (const Case& c : cases) {
        const CHTTPCookie cookie = MakeCookie("h", kHostOnly, c.cookiePath);
        EXPECT_EQ(CHTTPCookie::PathMatches(cookie, c.requestPath, c.exact), c.matches)
            << c.cookiePath << " against " << c.requestPath << (c.exact ? " exact" : "");
    }
}

// A cookie's domain and flags against a host, and the expected answer.
struct DomainCase {
    const char* domain;
    std::uint8_t flags;
    const char* host;
    bool expected;
};

TEST(Cookie, DomainMatches)
{
    const DomainCase cases[] = {
        {"example.com", kHostOnly, "example.com", true},      {"example.com", kHostOnly, "EXAMPLE.com", true},
        {"example.com", kHostOnly, "www.example.com", false}, {"example.com", 0, "www.example.com", false},
        {".example.com", 0, "www.example.com", true},         {".example.com", 0, "WWW.Example.COM", true},
        {".example.com", 0, "example.com", false},            {".example.com", 0, "badexample.com", false},
        {".example.com", kHostOnly, "www.example.com", false}, {"", 0, "example.com", false},
    };
    for (const DomainCase& c : cases) {
        EXPECT_EQ(CHTTPCookie::DomainMatches(MakeCookie(c.domain, c.flags), c.host), c.expected)
            << c.domain << " against " << c.host;
    }
}

TEST(Cookie, MatchesEndpointByHostAndPathPrefix)
{
    // The cookie takes /a/b from the URL and is host-only because no Domain is sent. Scheme and
    // port do not count for this cookie, so http on port 8080 matches, while a shorter path or a
    // subdomain does not.
    const auto cookies = CHTTPCookie::ParseHeader(CEndpointInfo("https://alpha.example/a/b"), "a=1");
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_TRUE(CHTTPCookie::MatchesEndpoint(cookies[0], CEndpointInfo("https://alpha.example/a/b")));
    EXPECT_TRUE(CHTTPCookie::MatchesEndpoint(cookies[0], CEndpointInfo("http://ALPHA.example:8080/a/b/c?q")));
    EXPECT_FALSE(CHTTPCookie::MatchesEndpoint(cookies[0], CEndpointInfo("https://alpha.example/a")));
    EXPECT_FALSE(CHTTPCookie::MatchesEndpoint(cookies[0], CEndpointInfo("https://beta.alpha.example/a/b")));
}

// A server may set cookies for its own host and the domains above it, never for another domain.
TEST(Cookie, DomainAllowedForHost)
{
    const DomainCase cases[] = {
        {"www.example.com", kHostOnly, "www.example.com", true},
        {"anything", kHostOnly, "www.example.com", true},
        {".example.com", 0, "www.example.com", true},
        {".example.com", 0, "WWW.EXAMPLE.COM", true},
        {".example.com", 0, "example.com", true},
        {"example.com", 0, "www.example.com", true},
        {".other.com", 0, "www.example.com", false},
        {".ample.com", 0, "example.com", false},
        {".www.example.com", 0, "example.com", false},
        {".0.0.1", 0, "10.0.0.1", false},
        {"10.0.0.1", 0, "10.0.0.1", true},
        {".1]", 0, "[::1]", false},
        {".", 0, "example.com", false},
        {".com", 0, "example.com", true},  // no public-suffix list
    };
    for (const DomainCase& c : cases) {
        EXPECT_EQ(CHTTPCookie::IsDomainAllowedForHost(MakeCookie(c.domain, c.flags), c.host), c.expected)
            << c.domain << " from " << c.host;
    }
}

TEST(Cookie, SameCookie)
{
    const CHTTPCookie stored = MakeCookie(".example.com", 0, "/p", "a");
    EXPECT_TRUE(CHTTPCookie::IsSameCookie(stored, MakeCookie("www.example.com", 0, "/p", "a")));
    EXPECT_TRUE(CHTTPCookie::IsSameCookie(stored, MakeCookie(".example.com", 0, "/p", "a")));
    EXPECT_FALSE(CHTTPCookie::IsSameCookie(stored, MakeCookie("www.example.com", kHostOnly, "/p", "a")));
    EXPECT_FALSE(CHTTPCookie::IsSameCookie(stored, MakeCookie("www.example.com", 0, "/p", "A")));
    EXPECT_FALSE(CHTTPCookie::IsSameCookie(stored, MakeCookie("www.example.com", 0, "/p/q", "a")));
    EXPECT_FALSE(CHTTPCookie::IsSameCookie(stored, MakeCookie("www.other.com", 0, "/p", "a")));
    EXPECT_FALSE(CHTTPCookie::IsSameCookie(MakeCookie("www.example.com", 0, "/p", "a"), stored));
}

TEST(Cookie, StoreOrderLongerPathThenOlder)
{
    // Path length is compared first, so shortOld comes last although it is the oldest. The two
    // longer paths both have 4 characters, so creation time decides and 10 precedes 20. A cookie
    // must not precede itself, because standard sorting needs a strict order.
    const CHTTPCookie longOld = MakeCookie("h", 0, "/a/b", "x", 10);
    const CHTTPCookie longNew = MakeCookie("h", 0, "/a/c", "y", 20);
    const CHTTPCookie shortOld = MakeCookie("h", 0, "/a", "z", 1);
    EXPECT_TRUE(CHTTPCookie::StoreOrder(longNew, shortOld));
    EXPECT_FALSE(CHTTPCookie::StoreOrder(shortOld, longNew));
    EXPECT_TRUE(CHTTPCookie::StoreOrder(longOld, longNew));
    EXPECT_FALSE(CHTTPCookie::StoreOrder(longNew, longOld));
    EXPECT_FALSE(CHTTPCookie::StoreOrder(longOld, longOld));
}

TEST(Cookie, ExpiredOnlyWithAnExpiryInThePast)
{
    CHTTPCookie cookie = MakeCookie("h", 0);
    // 1000 lies far in the past but counts only once eHAS_EXPIRY is set. The last step keeps the
    // flag and moves the time ahead of now, showing that the flag alone does not expire a cookie.
    cookie.m_Expiry = CDateTime(1000);
    EXPECT_FALSE(CHTTPCookie::IsExpired(cookie)) << "no expiry of its own";
    cookie.SetFlag(CHTTPCookie::eHAS_EXPIRY);
    EXPECT_TRUE(CHTTPCookie::IsExpired(cookie));
    cookie.m_Expiry = CDateTime(CDateTime::Now(), CTimeSpan(3600));
    EXPECT_FALSE(CHTTPCookie::IsExpired(cookie));
}

// The query is cut before the closing slash is dropped: /a/?b/ becomes /a/ and then /a. In the
// opposite order the slash after b would go first and /a/ would remain. Just one slash is removed,
// so /a// keeps one, and the root stays as it is.
TEST(Cookie, NormalizePath)
{
    EXPECT_EQ(NormalizeCookiePath(""), "/");
    EXPECT_EQ(NormalizeCookiePath("a/b"), "/");
    EXPECT_EQ(NormalizeCookiePath("/"), "/");
    EXPECT_EQ(NormalizeCookiePath("/A/B/"), "/a/b");
    EXPECT_EQ(NormalizeCookiePath("/a//"), "/a/");
    EXPECT_EQ(NormalizeCookiePath("/a/?b/"), "/a");
    EXPECT_EQ(NormalizeCookiePath("/?x"), "/");
}

}  // namespace
}  // namespace vantorkit
