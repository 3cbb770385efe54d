// The state of one platform task of the URL-session bridge: the request (a copy,
// or the one its handlers' owner keeps unchanged), the response stream and proxy
// record it goes with, the caller's handlers, the response and progress as they
// arrive, the redirections followed, the error a challenge stored, and the retry
// count. Written on the URL session's delegate thread and on the core thread; the
// values both touch are atomic or behind the record's lock. The record holds its session weakly
// (the session's URL session holds the record until the task ends: a strong
// hold would keep a session its owner let go), and what the delegate thread
// needs of it (the core facilities, the cookie store) on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/ICoreFacilities.h"
#include "base/http/Challenge.h"
#include "base/http/ChannelError.h"
#include "base/http/HttpRequest.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "platform/urlsession/UrlSession.h"

namespace vantorkit {

class CCoreFoundationHttpSession;
class IHTTPCookieStore;

class VTHTTPDownoadTaskProxy {
public:
    VTHTTPDownoadTaskProxy() : VTHTTPDownoadTaskProxy(CHTTPRequest(), nullptr) {}
    // Reads the request where it is when the owner points at it (and holds the owner as
    // the handlers' owner); keeps a copy otherwise. The request's response stream, or a
    // plain memory stream of the session's, and its proxy record, or a new one.
    VTHTTPDownoadTaskProxy(const CHTTPRequest& request, std::shared_ptr<const void> owner);
    VTHTTPDownoadTaskProxy(const VTHTTPDownoadTaskProxy&) = delete;
    VTHTTPDownoadTaskProxy& operator=(const VTHTTPDownoadTaskProxy&) = delete;

    const CHTTPRequest& cppRequest() const { return *m_pRequest; }
    // Where the response body goes.
    const std::shared_ptr<IIOStream>& outputStream() const { return m_pOutputStream; }
    // The proxy the task goes through (shared with the request's own record).
    CProxyInfo& proxyInfo() const { return *m_pProxyInfo; }
    // True when the request came without a response stream and got a plain memory stream.
    bool madeOutputStream() const { return m_bMadeOutputStream; }

    // A snapshot of the expected length (0 when unknown) and the bytes counted.
    CHTTPProgress cppProgress() const { return {m_ulDataLen.load(), m_ulPosition.load()}; }
    void setDataLen(std::uint64_t length) { m_ulDataLen = length; }
    void setPosition(std::uint64_t position) { m_ulPosition = position; }
    // Adds the count; true when the total passed a multiple of the step.
    bool addPosition(std::uint64_t count, std::uint64_t step);
    // Adds the count to the body bytes received; the new total.
    std::uint64_t addReceived(std::uint64_t count) { return m_ulReceived += count; }

    bool wasCanceled() const { return m_bCanceled.load(); }
    void setWasCanceled(bool canceled) { m_bCanceled = canceled; }

    platform::urlsession::UrlTaskPtr coreTask() const;
    void setCoreTask(platform::urlsession::UrlTaskPtr task);

    std::shared_ptr<const platform::urlsession::CHttpUrlResponse> response() const;
    void setResponse(std::shared_ptr<const platform::urlsession::CHttpUrlResponse> response);

    // Core thread: the URL session the current task runs on. Only a task of the session
    // still in use is tried again; one a suspend cancelled ends with the cancellation.
    bool ranOnUrlSession(const std::shared_ptr<platform::urlsession::CUrlSession>& session) const
    {
        return session && m_pTaskUrlSession.lock() == session;
    }
    void setTaskUrlSession(const std::shared_ptr<platform::urlsession::CUrlSession>& session)
    {
        m_pTaskUrlSession = session;
    }

    std::int64_t connectionFailureCount() const { return m_nConnectionFailures; }
    void setConnectionFailureCount(std::int64_t count) { m_nConnectionFailures = count; }

    // Core thread: the session, unless its owner let it go. Also takes its core
    // facilities and cookie store.
    std::shared_ptr<CCoreFoundationHttpSession> session() const { return m_pSession.lock(); }
    void setSession(const std::shared_ptr<CCoreFoundationHttpSession>& session);
    // Any thread.
    const std::shared_ptr<IHTTPCookieStore>& cookieStore() const { return m_pCookieStore; }
    std::shared_ptr<ICoreFacilities> coreFacilities() const { return m_pCore.lock(); }
    // Posts the call to the core thread; false when the core facilities are gone.
    // The call is made in place in the posted one.
    template <class Call>
    bool postToCoreThread(Call&& call) const
    {
        const std::shared_ptr<ICoreFacilities> core = m_pCore.lock();
        if (!core) {
            return false;
        }
        core->PostEventLoopMethod(ICoreFacilities::Method(std::forward<Call>(call)));
        return true;
    }

    // Core thread, once the task has ended for good: the response and the redirections
    // followed, taken out of the record in one step.
    struct CEnding {
        std::shared_ptr<const platform::urlsession::CHttpUrlResponse> response;
        HTTPRedirectionList redirections;
    };
    CEnding takeEnding();
    void addRedirectionHistoryItem(std::uint16_t status, const std::string& url);

    const CHTTPSession::ResponseHandler& cppResponseHandler() const { return m_ResponseHandler; }
    void setCppResponseHandler(CHTTPSession::ResponseHandler&& handler) { m_ResponseHandler = std::move(handler); }
    const CHTTPSession::ErrorHandler& cppErrorHandler() const { return m_ErrorHandler; }
    void setCppErrorHandler(CHTTPSession::ErrorHandler&& handler) { m_ErrorHandler = std::move(handler); }
    CHTTPSession::ProgressHandler cppProgressHandler() const { return m_ProgressHandler; }
    void setCppProgressHandler(CHTTPSession::ProgressHandler&& handler) { m_ProgressHandler = std::move(handler); }
    bool hasProgressHandler() const { return static_cast<bool>(m_ProgressHandler); }

    CChannelError cppError() const;
    void setCppError(const CChannelError& error);

    CChallenge cppChallenge() const { return m_Challenge; }
    void setCppChallenge(const CChallenge& challenge) { m_Challenge = challenge; }

private:
    std::optional<CHTTPRequest> m_OwnRequest;
    const CHTTPRequest* m_pRequest;
    std::shared_ptr<IIOStream> m_pOutputStream;
    std::shared_ptr<CProxyInfo> m_pProxyInfo;
    bool m_bMadeOutputStream = false;
    std::atomic<std::uint64_t> m_ulDataLen{0};
    std::atomic<std::uint64_t> m_ulPosition{0};
    std::atomic<std::uint64_t> m_ulReceived{0};
    std::atomic<bool> m_bCanceled{false};
    std::atomic<std::int64_t> m_nConnectionFailures{0};
    std::weak_ptr<platform::urlsession::CUrlSession> m_pTaskUrlSession;
    std::weak_ptr<CCoreFoundationHttpSession> m_pSession;
    std::weak_ptr<ICoreFacilities> m_pCore;
    std::shared_ptr<IHTTPCookieStore> m_pCookieStore;
    std::shared_ptr<const void> m_pHandlerOwner;
    CHTTPSession::ResponseHandler m_ResponseHandler;
    CHTTPSession::ErrorHandler m_ErrorHandler;
    CHTTPSession::ProgressHandler m_ProgressHandler;
    CChallenge m_Challenge;

    mutable std::mutex m_Lock;  // the values below
    platform::urlsession::UrlTaskPtr m_pCoreTask;
    std::shared_ptr<const platform::urlsession::CHttpUrlResponse> m_pResponse;
    HTTPRedirectionList m_RedirectionHistory;
    CChannelError m_Error;
};

}  // namespace vantorkit
