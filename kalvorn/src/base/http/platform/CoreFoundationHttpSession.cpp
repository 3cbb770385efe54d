/*
 * Sends HTTP requests as tasks of the URL session that the wrapper holds, and turns the end of
 * each task into an answer, a retry or an error. PlatformSpecSend ties a task to a record holding
 * the request, handlers, cookies and proxy; StartWithProxy then starts it, after a proxy lookup if
 * proxies are enabled. CompleteDataTask reads the record to choose the outcome, and a retry puts a
 * new task into the same record. Suspend drops the URL session and Resume makes a new one; in
 * between, new requests fail.
 */
#include "base/http/platform/CoreFoundationHttpSession.h"

#include <sstream>
#include <utility>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/ChannelError.h"
#include "base/http/platform/HttpPlatformConversion.h"
#include "base/http/platform/SystemProxies.h"
#include "base/http/platform/VTHTTPDownoadTaskProxy.h"
#include "base/http/platform/VTHTTPSessionWrapper.h"
#include "platform/system/ExitTimeDestructor.h"

namespace vantorkit {

namespace {
using namespace platform::urlsession;

constexpr char kCompleteMethod[] = "-[VTHTTPSessionWrapper URLSession:task:didCompleteWithError:]_block_invoke";
constexpr std::int64_t kMaxConnectionFailures = 3;

// A streamed upload when the body's size is not 0 (an unknown size counts as not 0).
UrlTaskPtr MakeTask(CUrlSession& session, const CHTTPRequest& request, CUrlRequest platformRequest,
                    const char* description)
{
    if (request.m_Data && request.m_Data->GetSize() != 0) {
        return session.UploadTaskWithStreamedRequest(std::move(platformRequest), description);
    }
    return session.DataTaskWithRequest(std::move(platformRequest), description);
}

bool IsUrlError(const CUrlError* error, std::int64_t code)
{
    return error != nullptr && error->Is(kNSURLErrorDomain, code);
}
}  // namespace

bool CCoreFoundationHttpTask::Cancel()
{
    // A handle without a record comes from a request that failed before a task was made. Nothing
    // is stopped, and the error already posted still reaches its handler.
    if (!m_bHasRecord) {
        VT_LOG_DEBUG << "virtual bool vantorkit::CCoreFoundationHttpTask::Cancel()"
                     << " requestURL=" << GetRequest().m_EndpointInfo.GetURL();
        return true;
    }
    // Set before the task is cancelled, since CompleteDataTask retries a cancelled task whose
    // record lacks this mark. It stays set even when false is returned below because the task is
    // missing or completed.
    m_Record.setWasCanceled(true);
    const UrlTaskPtr task = m_Record.coreTask();
    if (!task || task->State() == CUrlSessionTask::eState::eCOMPLETED) {
        return false;
    }
    task->Cancel();
    VT_LOG_DEBUG << "virtual bool vantorkit::CCoreFoundationHttpTask::Cancel()"
                 << " requestURL=" << GetRequest().m_EndpointInfo.GetURL();
    return true;
}

const CHTTPRequest& CCoreFoundationHttpTask::GetRequest() const
{
    return m_bHasRecord ? m_Record.cppRequest() : CHTTPTask::GetRequest();
}

CCoreFoundationHttpSession::CCoreFoundationHttpSession(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : CHTTPSession(coreFacilities)
{
    m_pWrapper = VTHTTPSessionWrapper::initWithCoreFacilities(coreFacilities, IsProxyEnabled());
}

CCoreFoundationHttpSession::~CCoreFoundationHttpSession() { DropUrlSession(); }

void CCoreFoundationHttpSession::DropUrlSession()
{
    const auto session = m_pWrapper->session();
    // The wrapper loses the session before it is invalidated, so a request sent from here on finds
    // none and fails with eCHANNEL_DISCONNECTED instead of adding a task to a dying session.
    m_pWrapper->setSession(nullptr);
    if (session) {
        session->InvalidateAndCancel();
    }
    m_pWrapper->cancelPendingCertificateQuestions();
}

std::shared_ptr<CHTTPTask> CCoreFoundationHttpSession::PlatformSpecSend(const CHTTPRequest& request,
                                                                        ResponseHandler onResponse,
                                                                        ErrorHandler onError,
                                                                        ProgressHandler onProgress, bool,
                                                                        std::shared_ptr<const void> owner)
{
    // The error is posted, not called from here, so the caller's handler does not run inside its
    // own send call. The posted call also holds the owner until the handler has run.
    const auto fail = [&](const char* text, CChannelError::etErrorType type) {
        if (onError) {
            PostEventLoopMethod([onError, owner, error = CChannelError(text, type)] { onError(error); });
        }
        return std::make_shared<CCoreFoundationHttpTask>(request);
    };
    if (request.m_EndpointInfo.GetPort() == 0 || request.m_EndpointInfo.GetHost().empty()) {
        return fail("Invalid address", CChannelError::eINVALID_URL);
    }
    const auto urlSession = m_pWrapper->session();
    if (!urlSession) {
        return fail("CHttpSession is Susspended!", CChannelError::eCHANNEL_DISCONNECTED);
    }
    auto handle =
        std::make_shared<CCoreFoundationHttpTask>(CCoreFoundationHttpTask::WithRecord{}, request, std::move(owner));
    auto record = handle->Record();
    record->setSession(std::static_pointer_cast<CCoreFoundationHttpSession>(shared_from_this()));
    const UrlTaskPtr task =
        MakeTask(*urlSession, request, HTTPRequestToPlatformRequest(request, record->cookieStore()), "DataTask");
    // The record gets its task, session and handlers, and is registered with the wrapper, before
    // the task is resumed, so a quick completion finds everything in place.
    record->setCoreTask(task);
    record->setTaskUrlSession(urlSession);
    record->setCppResponseHandler(std::move(onResponse));
    record->setCppErrorHandler(std::move(onError));
    record->setCppProgressHandler(std::move(onProgress));
    m_pWrapper->setOverridePrivateTrustStore(false);
    m_pWrapper->addStreamedDataTasksObject(task, record);

    if (IsProxyEnabled()) {
        const std::string url = request.m_EndpointInfo.GetURL();
        // The callback holds the record and the task, so both last until the lookup answers. Only
        // the first proxy of the list is used, and an empty list means a direct connection.
        GetSystemProxiesForURL(url, [record, task, url](const std::vector<CProxyInfo>& proxies) {
            if (IsLogLevelEnabled(eLOG_INFO)) {
                std::ostringstream line;
                line << "[SECURITY] INFO " << "HTTP request to: " << url;
                WriteProxyChoice(line, proxies, " will not use proxy");
                VT_LOG_INFO << line.str();
            }
            StartWithProxy(record, task, proxies.empty() ? CProxyInfo::Direct() : proxies.front());
        });
    } else {
        StartWithProxy(record, task, CProxyInfo::Direct());
    }
    return handle;
}

void CCoreFoundationHttpSession::StartWithProxy(const std::shared_ptr<VTHTTPDownoadTaskProxy>& record,
                                                const UrlTaskPtr& task, const CProxyInfo& proxy)
{
    // The task made with the record: a retry replaces it only after it ran.
    record->proxyInfo() = proxy;
    // A new task goes direct unless it is given another route.
    if (CProxyEndpoint endpoint = ProxyEndpointOf(proxy); endpoint.type != CProxyEndpoint::eDIRECT) {
        task->SetProxy(std::move(endpoint));
    }
    task->Resume();
}

void CCoreFoundationHttpSession::ReportProgress(const std::shared_ptr<VTHTTPDownoadTaskProxy>& record)
{
    if (const auto handler = record->cppProgressHandler()) {
        handler(record->cppProgress());
    }
}

void CCoreFoundationHttpSession::DeliverResponse(const std::shared_ptr<VTHTTPDownoadTaskProxy>& record)
{
    const std::shared_ptr<IIOStream>& body = record->outputStream();
    // The body was written up to its end; rewinding lets the response handler read it from the
    // start.
    body->Rewind();
    record->setPosition(0);
    record->setDataLen(0);
    // Delivered once: the redirections move into the answer.
    VTHTTPDownoadTaskProxy::CEnding ending = record->takeEnding();
    // Allocated once and never freed, so no destructor runs for it at exit. It stands in when the
    // task ended without a stored response.
    static const CHttpUrlResponse& kEmpty = *new CHttpUrlResponse();
    // The core thread's: the texts of the answer delivered last, which the next one writes over.
    // Freed when that thread ends: each client has one.
    KIT_EXIT_TIME_DESTRUCTOR_BEGIN
    thread_local CHTTPResponseTexts spare;
    KIT_EXIT_TIME_DESTRUCTOR_END
    CHTTPResponse response = HTTPResponseFromPlatformResponse(ending.response ? *ending.response : kEmpty, body,
                                                              record->cookieStore(), record->proxyInfo(),
                                                              std::move(ending.redirections), std::move(spare));
    record->cppResponseHandler()(std::as_const(response));
    // Takes the texts back for the next answer once the handler has returned. A handler that needs
    // them later has to copy them.
    KeepResponseTexts(response, spare);
}

void CCoreFoundationHttpSession::CompleteDataTask(const CUrlError* error,
                                                  const std::shared_ptr<VTHTTPDownoadTaskProxy>& record,
                                                  const std::shared_ptr<VTHTTPSessionWrapper>& wrapper)
{
    const std::string& url = record->cppRequest().m_EndpointInfo.GetURL();
    if (error == nullptr) {
        DeliverResponse(record);
        return;
    }
    VT_LOG_DEBUG << kCompleteMethod << " proxytask=" << record.get() << " request URL: " << url
                 << " error code: " << error->code;
    const auto urlSession = wrapper->session();
    const auto stored = record->response();
    const bool cancelled = IsUrlError(error, eURL_ERROR_CANCELLED);
    // The task was cancelled, but not through the handle, after a 401 had arrived. The caller gets
    // that 401 as a normal response, not as an error; this must come before the retry below, whose
    // conditions can match the same case.
    if (urlSession && cancelled && !record->wasCanceled() && stored && stored->statusCode == 401) {
        DeliverResponse(record);
        return;
    }
    const std::int64_t failures = record->connectionFailureCount();
    // Retries a failed connect, or a cancellation the caller did not ask for. With a limit of 3,
    // failures at counts 0, 1 and 2 each start a new task, and the next one goes on to the error
    // handler, so a request runs at most four times this way. After Suspend and Resume the wrapper
    // has another session, and a task of the old one is not repeated there.
    if (record->ranOnUrlSession(urlSession) &&
        (IsUrlError(error, eURL_ERROR_CANNOT_CONNECT_TO_HOST) || (cancelled && !record->wasCanceled())) &&
        failures < kMaxConnectionFailures) {
        record->setConnectionFailureCount(failures + 1);
        // The platform request is built anew from the stored request, so it is converted with the
        // cookie store as it is now.
        const UrlTaskPtr task =
            MakeTask(*urlSession, record->cppRequest(),
                     HTTPRequestToPlatformRequest(record->cppRequest(), record->cookieStore()), "RetryDataTask");
        task->SetProxy(ProxyEndpointOf(record->proxyInfo()));
        // The record now points to the new task, so Cancel on the handle the caller already has
        // reaches the retry.
        record->setCoreTask(task);
        record->setTaskUrlSession(urlSession);
        wrapper->addStreamedDataTasksObject(task, record);
        task->Resume();
        VT_LOG_ERROR << kCompleteMethod << " proxytask=" << record.get()
                     << " Workaround has been activated for this request: " << url << " times: " << failures + 1
                     << " error code: " << error->code;
        return;
    }
    // Only logs; a timeout is not retried and goes on to the error handler.
    if (IsUrlError(error, eURL_ERROR_TIMED_OUT) && failures < kMaxConnectionFailures) {
        VT_LOG_ERROR << kCompleteMethod << " proxytask=" << record.get() << " timeout deteced. Is it valid after: "
                     << record->cppRequest().m_unTimeout << "ms?";
    }
    const CChannelError stored_error = record->cppError();
    // A server that asked for a client certificate and got none may fail the handshake
    // or just drop the connection.
    const bool useStored =
        (stored_error.GetType() != CChannelError::eNO_ERROR &&
         stored_error.GetType() != CChannelError::eIDENTITY_NO_CERTIFICATE) ||
        (stored_error.GetType() == CChannelError::eIDENTITY_NO_CERTIFICATE &&
         (IsUrlError(error, eURL_ERROR_SECURE_CONNECTION_FAILED) ||
          IsUrlError(error, eURL_ERROR_NETWORK_CONNECTION_LOST)));
    const CChannelError delivered = useStored ? stored_error : ChannelErrorFromNSError(error);
    if (const auto& handler = record->cppErrorHandler()) {
        handler(delivered);
    } else {
        VT_LOG_DEBUG << kCompleteMethod << " empty error handler for url[" << url << "] " << "error" << "["
                     << error->description << "] ";
    }
}

void CCoreFoundationHttpSession::SetUseProxy(bool useProxy)
{
    const bool before = IsProxyEnabled();
    CHTTPSession::SetUseProxy(useProxy);
    // Without a session there is nothing to restart, as Resume reads the flag when it makes one.
    // With one, Suspend must come first, because Resume returns at once while a session exists;
    // the restart cancels the requests under way.
    if (before != useProxy && m_pWrapper->session()) {
        VT_LOG_WARNING << "[SECURITY] WARN " << "virtual void vantorkit::CCoreFoundationHttpSession::SetUseProxy(bool)"
                       << " Session needs to be restarted to apply new proxy settings!";
        Suspend();
        Resume();
    }
}

void CCoreFoundationHttpSession::Suspend() { DropUrlSession(); }

void CCoreFoundationHttpSession::Resume()
{
    if (m_pWrapper->session()) {
        return;
    }
    // Set before the session is created, so the new session follows the current proxy flag.
    m_pWrapper->setUseSystemProxySettings(IsProxyEnabled());
    m_pWrapper->setupNSURLSession();
}

}  // namespace vantorkit
