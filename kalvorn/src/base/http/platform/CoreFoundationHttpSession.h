// The HTTP session on the URL session: every attempt of CHTTPSession::Send
// becomes one platform task (a streamed upload when the request has a body),
// labelled with the proxy the system names for its URL. The task's response and
// body arrive on the URL session's worker thread into the record; completion
// and progress are posted to the core thread, where one of the caller's final
// handlers runs once. A 401 whose challenge the delegate cancelled arrives as a
// response; a task that cannot connect (or is cancelled by the platform, not by
// Cancel) is retried up to three times. Suspend drops the URL session (its tasks
// end cancelled, its unanswered certificate questions are withdrawn); Resume
// builds a new one.
#pragma once

#include <memory>
#include <optional>

#include "base/http/HttpSession.h"
#include "base/http/platform/VTHTTPDownoadTaskProxy.h"
#include "platform/urlsession/UrlError.h"

namespace vantorkit {

class VTHTTPSessionWrapper;

// The handle of one platform data task, which holds the task's record (one
// allocation for both); without a record when the send failed before one existed.
class CCoreFoundationHttpTask : public CHTTPTask {
public:
    // Keeps a copy of the request.
    explicit CCoreFoundationHttpTask(const CHTTPRequest& request) : CHTTPTask(request) {}
    // Holds a record made with the request and the handlers' owner, and reads the
    // request the record reads.
    struct WithRecord {};
    CCoreFoundationHttpTask(WithRecord, const CHTTPRequest& request, std::shared_ptr<const void> owner)
        : m_Record(request, std::move(owner)), m_bHasRecord(true)
    {
    }
    // The record, sharing the handle's ownership. Only for a handle made with a
    // record and owned by a shared pointer.
    std::shared_ptr<VTHTTPDownoadTaskProxy> Record() { return {shared_from_this(), &m_Record}; }
    // True when a cancellation was started, or there was no platform task;
    // false when the platform task had completed.
    bool Cancel() override;
    const CHTTPRequest& GetRequest() const override;

private:
    VTHTTPDownoadTaskProxy m_Record;
    bool m_bHasRecord = false;
};

class CCoreFoundationHttpSession : public CHTTPSession {
public:
    explicit CCoreFoundationHttpSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CCoreFoundationHttpSession() override;

    std::shared_ptr<CHTTPTask> PlatformSpecSend(const CHTTPRequest& request, ResponseHandler onResponse,
                                                ErrorHandler onError, ProgressHandler onProgress, bool retry,
                                                std::shared_ptr<const void> owner) override;
    void SetUseProxy(bool useProxy) override;

    // Drops the URL session; Resume builds a new one.
    void Suspend() override;
    void Resume() override;

    const std::shared_ptr<VTHTTPSessionWrapper>& GetWrapper() const { return m_pWrapper; }

    // Core thread: the end of a platform task (error null on success).
    static void CompleteDataTask(const platform::urlsession::CUrlError* error,
                                 const std::shared_ptr<VTHTTPDownoadTaskProxy>& record,
                                 const std::shared_ptr<VTHTTPSessionWrapper>& wrapper);
    // Core thread: the progress handler with the record's progress now.
    static void ReportProgress(const std::shared_ptr<VTHTTPDownoadTaskProxy>& record);

private:
    // Invalidates and lets go of the URL session.
    void DropUrlSession();
    // Starts the record's task with the proxy as its label.
    static void StartWithProxy(const std::shared_ptr<VTHTTPDownoadTaskProxy>& record,
                               const platform::urlsession::UrlTaskPtr& task, const CProxyInfo& proxy);
    static void DeliverResponse(const std::shared_ptr<VTHTTPDownoadTaskProxy>& record);

    std::shared_ptr<VTHTTPSessionWrapper> m_pWrapper;
};

}  // namespace vantorkit
