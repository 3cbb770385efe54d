// Cookie stores: keep the cookies the sessions of one connection received and
// give back those a request may carry. Cookies are kept in store order (longer
// path first, then older first), which is the order of the "Cookie" header.
// The store is bounded (RFC 6265 §6.1 minimums): at most kMaxCookies in all and
// kMaxCookiesPerDomain per domain; an addition beyond a bound drops the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/SyncLock.h"
#include "base/http/EndpointInfo.h"
#include "base/http/HttpCookie.h"

namespace vantorkit {

class IHTTPCookieStore {
public:
    virtual ~IHTTPCookieStore() = default;

    // The endpoint is the URL that sent the cookie. True when the cookie was added,
    // or replaced or removed a stored one.
    virtual bool Set(const CEndpointInfo& endpoint, const CHTTPCookie& cookie) = 0;
    // Appends the unexpired cookies the request may carry, in store order;
    // true when the vector is not empty afterwards.
    virtual bool Get(const CEndpointInfo& endpoint, std::vector<CHTTPCookie>& cookies) = 0;
    // keepPersistent keeps the cookies that have an expiry of their own.
    virtual void Clear(bool keepPersistent) = 0;
    // Removes the expired cookies.
    virtual void Invalidate() = 0;
};

// Without a lock: one thread at a time.
class CSimpleHTTPCookieStore : public IHTTPCookieStore {
public:
    static constexpr std::size_t kMaxCookies = 3000;
    static constexpr std::size_t kMaxCookiesPerDomain = 50;

    bool Set(const CEndpointInfo& endpoint, const CHTTPCookie& cookie) override;
    bool Get(const CEndpointInfo& endpoint, std::vector<CHTTPCookie>& cookies) override;
    void Clear(bool keepPersistent) override;
    void Invalidate() override;

private:
    static bool ValidateCookie(const CEndpointInfo& endpoint, const CHTTPCookie& cookie);
    // Makes room for one more cookie of the domain.
    void MakeRoomFor(const CHTTPCookie& cookie);
    void CheckGrowthOfCookieStore() const;

    std::vector<CHTTPCookie> m_Cookies;
};

// The simple store with every operation under one lock; what the sessions share.
class CSharedHTTPCookieStore : public CSimpleHTTPCookieStore {
public:
    bool Set(const CEndpointInfo& endpoint, const CHTTPCookie& cookie) override;
    bool Get(const CEndpointInfo& endpoint, std::vector<CHTTPCookie>& cookies) override;
    void Clear(bool keepPersistent) override;
    void Invalidate() override;

private:
    CSyncLock m_Lock;
};

// Kind 0: a CSimpleHTTPCookieStore; kind 1: a CSharedHTTPCookieStore; otherwise null.
std::shared_ptr<IHTTPCookieStore> CreateHTTPCookieStore(std::uint32_t kind);

}  // namespace vantorkit
