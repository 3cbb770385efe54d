#include "base/http/HttpCookieStore.h"

#include <algorithm>
#include <string_view>

#include "base/Log.h"

namespace vantorkit {
namespace {

constexpr std::size_t kGrowthReportStep = 20;
constexpr std::size_t kGrowthReportLeading = 5;

// Cookies for ".example.com" and "example.com" count against one domain.
std::string_view DomainKey(const std::string& sDomain)
{
    std::string_view key(sDomain);
    if (!key.empty() && key.front() == '.') {
        key.remove_prefix(1);
    }
    return key;
}

// Drops the oldest candidate; on equal creation times the first in store order.
template <typename Candidate>
void DropOldest(std::vector<CHTTPCookie>& cookies, Candidate isCandidate)
{
    auto oldest = cookies.end();
    for (auto it = cookies.begin(); it != cookies.end(); ++it) {
        if (isCandidate(*it) && (oldest == cookies.end() || it->m_llCreationTime < oldest->m_llCreationTime)) {
            oldest = it;
        }
    }
    if (oldest != cookies.end()) {
        cookies.erase(oldest);
    }
}

}  // namespace

bool CSimpleHTTPCookieStore::ValidateCookie(const CEndpointInfo& endpoint, const CHTTPCookie& cookie)
{
    const CEndpointInfo::eEndpointType scheme = endpoint.GetScheme();
    if (cookie.HasFlag(CHTTPCookie::eHTTP_ONLY) && scheme == CEndpointInfo::eNONE) {
        VT_LOG_ERROR << "CSimpleHTTPCookieStore::ValidateCookie(): HTTP-only cookie cannot be set from non-HTTP protocol";
        return false;
    }
    if (cookie.HasFlag(CHTTPCookie::eSECURE) && scheme != CEndpointInfo::eWSS && scheme != CEndpointInfo::eHTTPS) {
        VT_LOG_ERROR << "CSimpleHTTPCookieStore::ValidateCookie(): Secure cookie requires secure endpoint";
        return false;
    }
    return true;
}

bool CSimpleHTTPCookieStore::Set(const CEndpointInfo& endpoint, const CHTTPCookie& cookie)
{
    VT_LOG_DEBUG << "CSimpleHTTPCookieStore::Set(): endpoint.GetURL()[" << endpoint.GetURL() << "] ";
    if (!ValidateCookie(endpoint, cookie)) {
        return false;
    }
    if (!CHTTPCookie::IsDomainAllowedForHost(cookie, endpoint.GetHost())) {
        VT_LOG_ERROR << "CSimpleHTTPCookieStore::Set(): Cookie domain does not match the host that set it";
        return false;
    }
    const auto found = std::find_if(m_Cookies.begin(), m_Cookies.end(), [&](const CHTTPCookie& stored) {
        return ValidateCookie(endpoint, stored) && CHTTPCookie::IsSameCookie(stored, cookie);
    });
    const bool expired = CHTTPCookie::IsExpired(cookie);
    if (found != m_Cookies.end()) {
        if (expired) {
            m_Cookies.erase(found);
            VT_LOG_DEBUG << "CSimpleHTTPCookieStore::Set(): Cookie " << cookie << " has been removed";
        } else {
            VT_LOG_DEBUG << "CSimpleHTTPCookieStore::Set(): Cookie " << *found << " has been replaced by " << cookie;
            *found = cookie;  // in place: the store is not sorted again
        }
        return true;
    }
    if (expired) {
        VT_LOG_DEBUG << "CSimpleHTTPCookieStore::Set(): Failed to add expired cookie " << cookie << " to store";
        return false;
    }
    VT_LOG_DEBUG << "CSimpleHTTPCookieStore::Set(): Adding cookie " << cookie << " to store";
    MakeRoomFor(cookie);
    if (std::is_sorted(m_Cookies.begin(), m_Cookies.end(), CHTTPCookie::StoreOrder)) {
        // Where a stable sort of the appended cookie would put it, without the sort.
        m_Cookies.insert(std::upper_bound(m_Cookies.begin(), m_Cookies.end(), cookie, CHTTPCookie::StoreOrder),
                         cookie);
    } else {
        m_Cookies.push_back(cookie);
        std::stable_sort(m_Cookies.begin(), m_Cookies.end(), CHTTPCookie::StoreOrder);
    }
    CheckGrowthOfCookieStore();
    return true;
}

void CSimpleHTTPCookieStore::MakeRoomFor(const CHTTPCookie& cookie)
{
    const std::size_t before = m_Cookies.size();
    const std::string_view sDomain = DomainKey(cookie.m_sDomain);
    const auto sameDomain = [&sDomain](const CHTTPCookie& c) { return DomainKey(c.m_sDomain) == sDomain; };
    if (static_cast<std::size_t>(std::count_if(m_Cookies.begin(), m_Cookies.end(), sameDomain)) >=
        kMaxCookiesPerDomain) {
        DropOldest(m_Cookies, sameDomain);
    }
    if (m_Cookies.size() >= kMaxCookies) {
        DropOldest(m_Cookies, [](const CHTTPCookie&) { return true; });
    }
    if (m_Cookies.size() != before) {
        VT_LOG_WARNING << "CSimpleHTTPCookieStore::Set(): Cookie store full, dropped " << before - m_Cookies.size()
                       << " cookie(s)";
    }
}

void CSimpleHTTPCookieStore::CheckGrowthOfCookieStore() const
{
    const std::size_t count = m_Cookies.size();
    if (count < kGrowthReportStep || count % kGrowthReportStep != 0 || !IsLogLevelEnabled(eLOG_ERROR)) {
        return;
    }
    CLogLine line(eLOG_ERROR);
    std::ostream& os = line.Stream();
    os << "CSimpleHTTPCookieStore::CheckGrowthOfCookieStore(): Unexpected size of cookie store: " << count
       << " cookies values: cookie[] " << " leading cookies: " << " size=" << count << ": [";
    for (std::size_t i = 0; i < std::min(count, kGrowthReportLeading); ++i) {
        os << m_Cookies[i] << ",";
    }
    if (count > kGrowthReportLeading) {
        os << "...";
    }
    os << "]";
}

bool CSimpleHTTPCookieStore::Get(const CEndpointInfo& endpoint, std::vector<CHTTPCookie>& cookies)
{
    const std::size_t before = cookies.size();
    for (const CHTTPCookie& cookie : m_Cookies) {
        if (ValidateCookie(endpoint, cookie) && !CHTTPCookie::IsExpired(cookie) &&
            CHTTPCookie::MatchesEndpoint(cookie, endpoint)) {
            cookies.push_back(cookie);
        }
    }
    if (IsLogLevelEnabled(eLOG_DEBUG)) {
        CLogLine line(eLOG_DEBUG);
        line.Stream() << "CSimpleHTTPCookieStore::Get(): Matched " << cookies.size() << " cookie(s) for URL "
                      << endpoint.GetURL();
        for (std::size_t i = before; i < cookies.size(); ++i) {
            line.Stream() << "\n\t" << cookies[i];
        }
    }
    return !cookies.empty();
}

void CSimpleHTTPCookieStore::Clear(bool keepPersistent)
{
    VT_LOG_DEBUG << "CSimpleHTTPCookieStore::Clear(): bKeepPersistent[" << (keepPersistent ? 1 : 0) << "] ";
    if (keepPersistent) {
        m_Cookies.erase(std::remove_if(m_Cookies.begin(), m_Cookies.end(),
                                       [](const CHTTPCookie& c) { return !c.HasFlag(CHTTPCookie::eHAS_EXPIRY); }),
                        m_Cookies.end());
    } else {
        m_Cookies.clear();
    }
}

void CSimpleHTTPCookieStore::Invalidate()
{
    const std::size_t before = m_Cookies.size();
    m_Cookies.erase(std::remove_if(m_Cookies.begin(), m_Cookies.end(), CHTTPCookie::IsExpired), m_Cookies.end());
    VT_LOG_DEBUG << "CSimpleHTTPCookieStore::Invalidate(): invalidated " << before - m_Cookies.size()
                 << " cookies (current items count: " << m_Cookies.size() << ")";
}

bool CSharedHTTPCookieStore::Set(const CEndpointInfo& endpoint, const CHTTPCookie& cookie)
{
    CAutoSyncLock guard(m_Lock);
    return CSimpleHTTPCookieStore::Set(endpoint, cookie);
}

bool CSharedHTTPCookieStore::Get(const CEndpointInfo& endpoint, std::vector<CHTTPCookie>& cookies)
{
    CAutoSyncLock guard(m_Lock);
    return CSimpleHTTPCookieStore::Get(endpoint, cookies);
}

void CSharedHTTPCookieStore::Clear(bool keepPersistent)
{
    CAutoSyncLock guard(m_Lock);
    CSimpleHTTPCookieStore::Clear(keepPersistent);
}

void CSharedHTTPCookieStore::Invalidate()
{
    CAutoSyncLock guard(m_Lock);
    CSimpleHTTPCookieStore::Invalidate();
}

std::shared_ptr<IHTTPCookieStore> CreateHTTPCookieStore(std::uint32_t kind)
{
    switch (kind) {
        case 0:
            return std::make_shared<CSimpleHTTPCookieStore>();
        case 1:
            return std::make_shared<CSharedHTTPCookieStore>();
        default:
            return nullptr;
    }
}

}  // namespace vantorkit
