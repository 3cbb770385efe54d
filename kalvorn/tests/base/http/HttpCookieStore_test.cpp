#include "base/http/HttpCookieStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// Cookie names returned for the URL, in the order Get gives them.
std::vector<std::string> NamesFor(IHTTPCookieStore& store, const std::string& url)
{
    std::vector<CHTTPCookie> cookies;
    const bool any = store.Get(CEndpointInfo(url), cookies);
    EXPECT_EQ(any, !cookies.empty());
    std::vector<std::string> names;
    for (const auto& cookie : cookies) {
        names.push_back(cookie.m_sName);
    }
    return names;
}

// Parses the header as sent by the URL and stores every cookie; returns Set's answers.
std::vector<bool> SetFrom(IHTTPCookieStore& store, const std::string& url, const std::string& header)
{
    const CEndpointInfo endpoint(url);
    std::vector<bool> answers;
    for (const auto& cookie : CHTTPCookie::ParseHeader(endpoint, header)) {
        answers.push_back(store.Set(endpoint, cookie));
    }
    return answers;
}

// A host-only cookie of https://host/ with a chosen creation time.
CHTTPCookie HostCookie(const std::string& host, const std::string& name, std::int64_t created,
                       const std::string& path = "/")
{
    CHTTPCookie cookie(name, "v", created);
    cookie.m_sDomain = host;
    cookie.m_sPath = path;
    cookie.SetFlag(CHTTPCookie::eHOST_ONLY);
    return cookie;
}

using Names = std::vector<std::string>;

class CookieStore : public ::testing::Test {
protected:
    test::CCapturingLogSink m_Sink{3};
    CSimpleHTTPCookieStore m_Store;
};

TEST_F(CookieStore, ExpiredCookieAddsNothingButRemovesAKnownOne)
{
    EXPECT_EQ(SetFrom(m_Store, "https://alpha/", "a=1; Max-Age=0"), std::vector<bool>{false});
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::Set(): Failed to add expired cookie  to store").size(), 1u);
    EXPECT_EQ(NamesFor(m_Store, "https://alpha/"), Names{});

    EXPECT_EQ(SetFrom(m_Store, "https://alpha/", "a=1, b=2"), (std::vector<bool>{true, true}));
    EXPECT_EQ(SetFrom(m_Store, "https://alpha/", "a=1; Expires=Thu, 01 Jan 1970 00:00:10 GMT"),
              std::vector<bool>{true});
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::Set(): Cookie  has been removed").size(), 1u);
    EXPECT_EQ(NamesFor(m_Store, "https://alpha/"), Names{"b"});
}

TEST_F(CookieStore, LongerPathFirstThenOldest)
{
    m_Store.Set(CEndpointInfo("https://alpha/"), HostCookie("alpha", "short", 1, "/a"));
    m_Store.Set(CEndpointInfo("https://alpha/"), HostCookie("alpha", "newer", 30, "/a/b"));
    m_Store.Set(CEndpointInfo("https://alpha/"), HostCookie("alpha", "older", 20, "/a/c"));
    m_Store.Set(CEndpointInfo("https://alpha/"), HostCookie("alpha", "oldest", 10, "/a/b"));
    EXPECT_EQ(NamesFor(m_Store, "https://alpha/a/b/c"), (Names{"oldest", "newer", "short"}));
    EXPECT_EQ(NamesFor(m_Store, "https://alpha/a/c"), (Names{"older", "short"}));
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::Get(): Matched 3 cookie(s) for URL https://alpha/a/b/c\n\t\n\t\n\t")
                  .size(),
              1u);
}

TEST_F(CookieStore, ReplacementKeepsItsPlaceAndTakesEveryField)
{
    const CEndpointInfo endpoint("https://alpha/");
    m_Store.Set(endpoint, HostCookie("alpha", "first", 10));
    m_Store.Set(endpoint, HostCookie("alpha", "second", 20));
    CHTTPCookie replacement = HostCookie("alpha", "first", 30);
    replacement.m_sValue = "new";
    EXPECT_TRUE(m_Store.Set(endpoint, replacement));
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::Set(): Cookie  has been replaced by ").size(), 1u);

    std::vector<CHTTPCookie> cookies;
    ASSERT_TRUE(m_Store.Get(endpoint, cookies));
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].m_sName, "first");
    EXPECT_EQ(cookies[0].m_sValue, "new");
    EXPECT_EQ(cookies[0].m_llCreationTime, 30);
    EXPECT_EQ(cookies[1].m_sName, "second");
}

TEST_F(CookieStore, SecureCookieNeedsASecureEndpoint)
{
    EXPECT_EQ(SetFrom(m_Store, "http://alpha/", "s=1; Secure"), std::vector<bool>{false});
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::ValidateCookie(): Secure cookie requires secure endpoint").size(),
              1u);
    EXPECT_EQ(SetFrom(m_Store, "wss://alpha/", "s=1; Secure"), std::vector<bool>{true});
    EXPECT_EQ(SetFrom(m_Store, "https://alpha/", "p=1"), std::vector<bool>{true});

    m_Sink.Clear();
    EXPECT_EQ(NamesFor(m_Store, "http://alpha/"), Names{"p"});
    EXPECT_EQ(m_Sink.Matching("Secure cookie requires secure endpoint").size(), 1u);
    EXPECT_EQ(NamesFor(m_Store, "https://alpha/"), (Names{"s", "p"}));
}

TEST_F(CookieStore, HttpOnlyCookieNeedsAnHttpScheme)
{
    EXPECT_EQ(SetFrom(m_Store, "ftp://alpha/", "h=1; HttpOnly"), std::vector<bool>{false});
    EXPECT_EQ(m_Sink
                  .Matching("CSimpleHTTPCookieStore::ValidateCookie(): HTTP-only cookie cannot be set from non-HTTP "
                            "protocol")
                  .size(),
              1u);
    EXPECT_EQ(SetFrom(m_Store, "ws://alpha/", "h=1; HttpOnly"), std::vector<bool>{true});
    EXPECT_EQ(NamesFor(m_Store, "http://alpha/"), Names{"h"});
    EXPECT_EQ(NamesFor(m_Store, "ftp://alpha/"), Names{});
}

TEST_F(CookieStore, ClearKeepingPersistentDropsOnlySessionCookies)
{
    SetFrom(m_Store, "https://alpha/", "session=1, maxage=1; Max-Age=600, expires=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT");
    m_Store.Clear(true);
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::Clear(): bKeepPersistent[1] ").size(), 1u);
    EXPECT_EQ(NamesFor(m_Store, "https://alpha/"), (Names{"maxage", "expires"}));
    m_Store.Clear(false);
    EXPECT_EQ(NamesFor(m_Store, "https://alpha/"), Names{});
}

TEST_F(CookieStore, InvalidateReportsWhatItRemoved)
{
    SetFrom(m_Store, "https://alpha/", "a=1, b=2; Max-Age=600");
    m_Store.Invalidate();
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::Invalidate(): invalidated 0 cookies (current items count: 2)")
                  .size(),
              1u);
}

TEST_F(CookieStore, GrowthReportedAtEveryTwentiethCookie)
{
    std::vector<std::size_t> reportedAt;
    for (int i = 1; i <= 61; ++i) {
        m_Sink.Clear();
        // Spread over hosts so that no domain reaches its own bound.
        const std::string host = "h" + std::to_string(i % 7);
        ASSERT_TRUE(m_Store.Set(CEndpointInfo("https://" + host + "/"), HostCookie(host, "c" + std::to_string(i), i)));
        if (!m_Sink.Matching("CheckGrowthOfCookieStore").empty()) {
            reportedAt.push_back(static_cast<std::size_t>(i));
        }
    }
    EXPECT_EQ(reportedAt, (std::vector<std::size_t>{20, 40, 60}));
}

TEST_F(CookieStore, GrowthLineShowsCountsButNoCookieText)
{
    for (int i = 0; i < 20; ++i) {
        m_Store.Set(CEndpointInfo("https://alpha/"), HostCookie("alpha", "secret" + std::to_string(i), i));
    }
    EXPECT_EQ(m_Sink
                  .Matching("CSimpleHTTPCookieStore::CheckGrowthOfCookieStore(): Unexpected size of cookie store: 20 "
                            "cookies values: cookie[]  leading cookies:  size=20: [,,,,,...]")
                  .size(),
              1u);
    for (const auto& line : m_Sink.Texts()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// A server may not plant cookies for a domain it does not belong to.
TEST_F(CookieStore, DomainOutsideTheSettingHostIsRefused)
{
    EXPECT_EQ(SetFrom(m_Store, "https://www.example.com/", "a=1; Domain=.other.com, b=2; Domain=.ample.com"),
              (std::vector<bool>{false, false}));
    EXPECT_EQ(m_Sink.Matching("Cookie domain does not match the host that set it").size(), 2u);
    EXPECT_EQ(NamesFor(m_Store, "https://www.other.com/"), Names{});

    EXPECT_EQ(SetFrom(m_Store, "https://www.example.com/", "c=1; Domain=.example.com, d=2; Domain=example.com"),
              (std::vector<bool>{true, true}));
    EXPECT_EQ(NamesFor(m_Store, "https://api.example.com/"), Names{"c"});
    EXPECT_EQ(NamesFor(m_Store, "https://example.com/"), Names{"d"});

    EXPECT_EQ(SetFrom(m_Store, "https://10.0.0.1/", "e=1; Domain=.0.0.1"), std::vector<bool>{false});
}

TEST_F(CookieStore, OldestCookieOfADomainDroppedBeyondItsBound)
{
    const std::size_t bound = CSimpleHTTPCookieStore::kMaxCookiesPerDomain;
    const CEndpointInfo endpoint("https://example.com/");
    // Creation times run backwards so that the oldest is not simply the first added.
    for (std::size_t i = 0; i + 1 < bound; ++i) {
        ASSERT_TRUE(m_Store.Set(endpoint, HostCookie("example.com", "c" + std::to_string(i), 1000 - i)));
    }
    // ".example.com" counts with "example.com"; another domain does not, however old its cookies.
    ASSERT_EQ(SetFrom(m_Store, "https://example.com/", "dot=1; Domain=.example.com"), std::vector<bool>{true});
    ASSERT_TRUE(m_Store.Set(CEndpointInfo("https://www.example.com/"), HostCookie("www.example.com", "other", 1)));
    EXPECT_TRUE(m_Sink.Matching("Cookie store full").empty());

    ASSERT_TRUE(m_Store.Set(endpoint, HostCookie("example.com", "new", 5000)));
    EXPECT_EQ(m_Sink.Matching("CSimpleHTTPCookieStore::Set(): Cookie store full, dropped 1 cookie(s)").size(), 1u);
    const Names names = NamesFor(m_Store, "https://example.com/");
    EXPECT_EQ(names.size(), bound - 1);
    const std::string oldest = "c" + std::to_string(bound - 2);
    EXPECT_EQ(std::find(names.begin(), names.end(), oldest), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "new"), names.end());
    EXPECT_EQ(NamesFor(m_Store, "https://www.example.com/"), (Names{"other", "dot"}));
}

TEST(CookieStoreBounds, OldestCookieDroppedBeyondTheTotalBound)
{
    test::CCapturingLogSink quiet(0);
    CSimpleHTTPCookieStore store;
    const std::size_t perDomain = CSimpleHTTPCookieStore::kMaxCookiesPerDomain;
    const std::size_t domains = CSimpleHTTPCookieStore::kMaxCookies / perDomain;
    std::int64_t created = 100;
    for (std::size_t d = 0; d < domains; ++d) {
        const std::string host = "h" + std::to_string(d);
        for (std::size_t i = 0; i < perDomain; ++i) {
            ASSERT_TRUE(store.Set(CEndpointInfo("https://" + host + "/"),
                                  HostCookie(host, "c" + std::to_string(i), created++)));
        }
    }
    EXPECT_EQ(NamesFor(store, "https://h0/").size(), perDomain);
    ASSERT_TRUE(store.Set(CEndpointInfo("https://extra/"), HostCookie("extra", "x", created++)));
    const Names first = NamesFor(store, "https://h0/");
    EXPECT_EQ(first.size(), perDomain - 1);
    EXPECT_EQ(std::find(first.begin(), first.end(), "c0"), first.end());
    EXPECT_EQ(NamesFor(store, "https://extra/"), Names{"x"});
    EXPECT_EQ(NamesFor(store, "https://h1/").size(), perDomain);
}

TEST(CookieStoreFactory, KindsGiveTheirStores)
{
    const auto simple = CreateHTTPCookieStore(0);
    ASSERT_NE(simple, nullptr);
    EXPECT_NE(dynamic_cast<CSimpleHTTPCookieStore*>(simple.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CSharedHTTPCookieStore*>(simple.get()), nullptr);
    EXPECT_NE(dynamic_cast<CSharedHTTPCookieStore*>(CreateHTTPCookieStore(1).get()), nullptr);
    EXPECT_EQ(CreateHTTPCookieStore(2), nullptr);
}

TEST(SharedCookieStore, SessionsOnSeveralThreadsShareOneStore)
{
    test::CCapturingLogSink quiet(0);
    const auto store = CreateHTTPCookieStore(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            const std::string host = "h" + std::to_string(t);
            const CEndpointInfo endpoint("https://" + host + "/");
            for (int i = 0; i < 40; ++i) {
                store->Set(endpoint, HostCookie(host, "c" + std::to_string(i), i));
                std::vector<CHTTPCookie> cookies;
                store->Get(endpoint, cookies);
                if (i % 10 == 0) {
                    store->Invalidate();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(NamesFor(*store, "https://h" + std::to_string(t) + "/").size(), 40u);
    }
}

}  // namespace
}  // namespace vantorkit
