// The URL session: HTTP(S) data tasks and streamed-upload tasks carried by
// libcurl's multi interface, on the run loop of the thread that owns the session
// when the configuration names one, and on a worker thread of the session
// otherwise and while a TLS connection opens. Whichever carries it is the
// session's serial delegate queue: the delegate calls of a session come one at a time.
//
// What libcurl is never allowed to do on its own: read proxies from the
// environment (every transfer names its proxy or none), keep cookies, answer
// authentication demands, or follow redirections. Redirections are followed here
// (method and body rules of RFC 9110, credentials and cookies dropped on a
// cross-origin hop), each hop offered to the delegate first. The server's trust
// is decided inside the TLS handshake, before any request byte is sent: the
// worker thread asks the delegate and waits for its answer (bounded by the
// request's time-out). A request's time-out is an idle time-out: the time
// without traffic; its deadline bounds the whole task, redirections included.
// The delegate takes the body at its own pace: a piece it cannot take yet waits
// in the transfer, which reads nothing more until the delegate asks for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "platform/urlsession/UrlAuthentication.h"
#include "platform/urlsession/UrlError.h"
#include "platform/urlsession/UrlRequest.h"

namespace platform::urlsession {

class CUrlSession;
class CUrlSessionEngine;

// A request body the session pulls on its thread.
class IUrlInputStream {
public:
    virtual ~IUrlInputStream() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Up to maximum bytes; 0 at the end; negative on failure.
    virtual std::int64_t Read(std::uint8_t* buffer, std::size_t maximum) = 0;
};

// Operations the session counts, for tests that fail the N-th of them.
enum class eUrlOperation { eCONNECT, eHANDSHAKE, eHEADER, eBODY_READ, eBODY_WRITE };

class CUrlFaultInjection {
public:
    // failAt 0 never fails.
    explicit CUrlFaultInjection(std::uint64_t failAt) : m_ulFailAt(failAt) {}
    // Counts the operation; true when it is the one to fail.
    bool Fail(eUrlOperation operation);
    std::uint64_t Count() const { return m_ulCount.load(); }

private:
    const std::uint64_t m_ulFailAt;
    std::atomic<std::uint64_t> m_ulCount{0};
};

struct CUrlSessionConfiguration {
    // TLS wire versions: 0x0303 is TLS 1.2. The minimum is raised to the system's
    // when that is higher; a maximum of 0 leaves the library's.
    std::uint16_t tlsMinimumVersion = 0x0303;
    std::uint16_t tlsMaximumVersion = 0;
    // OpenSSL cipher lists; empty leaves the library's.
    std::string cipherList;
    std::string tls13CipherList;
    // False: every request goes direct. True: a request goes through the proxy it
    // names (direct when it names none).
    bool useSystemProxies = true;
    long maximumConnectionsPerHost = 1;
    // The idle time-out of requests that give none.
    double timeoutIntervalForRequest = 60.0;
    // The deadline of requests that give none: seconds from a task's start to its end.
    double timeoutIntervalForResource = 7 * 24 * 3600.0;
    std::shared_ptr<CUrlFaultInjection> faults;
    // The run loop of the thread that owns the session (any thread asks), none while
    // no run loop of the owner's runs: the session's I/O runs there whenever it can.
    std::function<std::shared_ptr<runloop::CRunLoop>()> ownerRunLoop;
};

class CUrlSessionTask : public std::enable_shared_from_this<CUrlSessionTask> {
public:
    enum class eState { eRUNNING, eSUSPENDED, eCANCELING, eCOMPLETED };

    ~CUrlSessionTask();
    CUrlSessionTask(const CUrlSessionTask&) = delete;
    CUrlSessionTask& operator=(const CUrlSessionTask&) = delete;

    std::uint64_t TaskIdentifier() const { return m_ulIdentifier; }
    const CUrlRequest& OriginalRequest() const { return m_OriginalRequest; }
    bool IsUpload() const { return m_bUpload; }
    std::string TaskDescription() const;
    void SetTaskDescription(std::string description);
    // The proxy of the request, decided before Resume.
    void SetProxy(std::optional<CProxyEndpoint> proxy);
    eState State() const;
    // The response the delegate was last asked about; none before. Any thread.
    std::shared_ptr<const CHttpUrlResponse> Response() const;

    // Starts a suspended task; nothing otherwise. Any thread; on the thread of the owner's
    // run loop the transfer starts within the call.
    void Resume();
    // The task ends with a cancellation error unless it has completed. Any thread.
    void Cancel();
    // The delegate can take body bytes again (after it answered eLATER). Any thread.
    void ContinueReceiving();

    // The session's worker side.
    // The state moves to completed; false when it already was.
    bool MarkCompleted();
    bool IsCancelRequested() const { return m_bCancelRequested.load(); }
    // The handshake decision the worker waits for; a cancel abandons it.
    void SetPendingAnswer(std::shared_ptr<CChallengeAnswer> answer);
    void SetResponse(std::shared_ptr<const CHttpUrlResponse> response);

private:
    friend class CUrlSession;

    // The request moves in once (it is one request's worth of texts).
    CUrlSessionTask(std::uint64_t identifier, CUrlRequest&& request, bool upload,
                    const std::shared_ptr<CUrlSessionEngine>& engine, std::string description);

    const std::uint64_t m_ulIdentifier;
    CUrlRequest m_OriginalRequest;
    const bool m_bUpload;
    std::weak_ptr<CUrlSessionEngine> m_pEngine;
    mutable std::mutex m_Mutex;
    std::string m_sDescription;
    eState m_eState = eState::eSUSPENDED;
    std::atomic<bool> m_bCancelRequested{false};
    std::shared_ptr<CChallengeAnswer> m_pPendingAnswer;
    std::shared_ptr<const CHttpUrlResponse> m_pResponse;
};

using UrlTaskPtr = std::shared_ptr<CUrlSessionTask>;

// What the delegate did with a piece of the body.
enum class eDataDisposition {
    eTAKEN,  // all of it
    eLATER,  // none of it: the transfer reads nothing more and offers the same bytes
             // again once the task's ContinueReceiving is called
    eSTOP,   // none of it: the transfer is aborted and the task ends cancelled
};

// Called on the session's thread (the owner's, or the worker). The completions
// may be called on any thread, once; until a challenge's answer (or a response's) comes, the task
// waits. The body-stream completion must be called before the call returns.
class IUrlSessionDelegate {
public:
    using ChallengeCompletion = std::function<void(eChallengeDisposition, std::shared_ptr<const CUrlCredential>)>;
    using BodyStreamCompletion = std::function<void(std::shared_ptr<IUrlInputStream>)>;
    // The request to follow, or none to take the redirection response as the answer.
    using RedirectionCompletion = std::function<void(std::optional<CUrlRequest>)>;
    // True lets the task go on; false cancels it.
    using ResponseCompletion = std::function<void(bool allow)>;

    virtual ~IUrlSessionDelegate() = default;

    virtual void DidReceiveChallenge(const UrlTaskPtr& task,
                                     const CAuthenticationChallenge& challenge, ChallengeCompletion completion);
    virtual void NeedNewBodyStream(const UrlTaskPtr& task, BodyStreamCompletion completion);
    virtual void WillPerformHTTPRedirection(const UrlTaskPtr& task,
                                            const CHttpUrlResponse& response, const CUrlRequest& newRequest,
                                            RedirectionCompletion completion);
    // The response is the one the task holds (its Response()), shared.
    virtual void DidReceiveResponse(const UrlTaskPtr& task, const std::shared_ptr<const CHttpUrlResponse>& response,
                                    ResponseCompletion completion);
    // The default takes every piece.
    virtual eDataDisposition DidReceiveData(const UrlTaskPtr& task, const std::uint8_t* data,
                                            std::size_t length);
    // Last call of a task; no error when it succeeded.
    virtual void DidCompleteWithError(const UrlTaskPtr& task, const CUrlError* error);
    // Last call of the session.
    virtual void DidBecomeInvalidWithError(const CUrlError* error);
};

class CUrlSession : public std::enable_shared_from_this<CUrlSession> {
public:
    // The session keeps the delegate until it has become invalid.
    static std::shared_ptr<CUrlSession> Create(const CUrlSessionConfiguration& configuration,
                                               std::shared_ptr<IUrlSessionDelegate> delegate);
    // Invalidates and cancels when that was not done, then waits for the session's
    // thread (unless the last reference goes on that thread itself).
    ~CUrlSession();
    CUrlSession(const CUrlSession&) = delete;
    CUrlSession& operator=(const CUrlSession&) = delete;

    const CUrlSessionConfiguration& Configuration() const { return m_Configuration; }

    // New suspended tasks; after invalidation they complete as cancelled when resumed. The
    // description is the task's first (as SetTaskDescription would set it).
    UrlTaskPtr DataTaskWithRequest(const CUrlRequest& request);
    UrlTaskPtr DataTaskWithRequest(CUrlRequest&& request, std::string description = {});
    // The body comes from the delegate (NeedNewBodyStream) each time it is sent.
    UrlTaskPtr UploadTaskWithStreamedRequest(const CUrlRequest& request);
    UrlTaskPtr UploadTaskWithStreamedRequest(CUrlRequest&& request, std::string description = {});

    // Every task ends with a cancellation error, then the delegate hears that the
    // session became invalid and is released. Any thread.
    void InvalidateAndCancel();

private:
    struct CMadeTask;

    explicit CUrlSession(const CUrlSessionConfiguration& configuration);
    UrlTaskPtr MakeTask(CUrlRequest&& request, bool upload, std::string description);

    const CUrlSessionConfiguration m_Configuration;
    std::shared_ptr<CUrlSessionEngine> m_pEngine;
    std::atomic<std::uint64_t> m_ulNextTaskId{1};
};

}  // namespace platform::urlsession
