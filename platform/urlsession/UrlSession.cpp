/*
 * Turns calls on sessions and tasks, which may come from any thread, into work for one engine, and
 * supplies the delegate's default answers. A session owns its engine and hands each task only a
 * weak reference, so a task can outlive its session. Resume, Cancel and ContinueReceiving post
 * commands that the engine runs on its own driving thread. A task's mutex guards the state,
 * description, response and pending answer that both sides touch.
 */
#include "platform/urlsession/UrlSession.h"

#include <utility>

#include "platform/urlsession/UrlSessionEngine.h"

namespace platform::urlsession {

bool CUrlFaultInjection::Fail(eUrlOperation)
{
    // Every kind of operation shares one count, since the argument is ignored. With m_ulFailAt 3,
    // the first two calls return false, the third true and later ones false. With 0 the test stops
    // early and nothing is counted.
    return m_ulFailAt != 0 && ++m_ulCount == m_ulFailAt;
}

// ---- delegate defaults ----

void IUrlSessionDelegate::DidReceiveChallenge(const UrlTaskPtr&, const CAuthenticationChallenge&,
                                              ChallengeCompletion completion)
{
    completion(eChallengeDisposition::ePERFORM_DEFAULT_HANDLING, nullptr);
}

void IUrlSessionDelegate::NeedNewBodyStream(const UrlTaskPtr&, BodyStreamCompletion completion)
{
    // No stream means an upload that has to send a body ends with a body-stream error.
    completion(nullptr);
}

void IUrlSessionDelegate::WillPerformHTTPRedirection(const UrlTaskPtr&, const CHttpUrlResponse&,
                                                     const CUrlRequest& newRequest, RedirectionCompletion completion)
{
    completion(newRequest);
}

void IUrlSessionDelegate::DidReceiveResponse(const UrlTaskPtr&, const std::shared_ptr<const CHttpUrlResponse>&,
                                             ResponseCompletion completion)
{
    completion(true);
}

eDataDisposition IUrlSessionDelegate::DidReceiveData(const UrlTaskPtr&, const std::uint8_t*, std::size_t)
{
    return eDataDisposition::eTAKEN;
}

void IUrlSessionDelegate::DidCompleteWithError(const UrlTaskPtr&, const CUrlError*) {}

void IUrlSessionDelegate::DidBecomeInvalidWithError(const CUrlError*) {}

// ---- tasks ----

CUrlSessionTask::CUrlSessionTask(std::uint64_t identifier, CUrlRequest&& request, bool upload,
                                 const std::shared_ptr<CUrlSessionEngine>& engine, std::string description)
    : m_ulIdentifier(identifier),
      m_OriginalRequest(std::move(request)),
      m_bUpload(upload),
      m_pEngine(engine),
      m_sDescription(std::move(description))
{
}

CUrlSessionTask::~CUrlSessionTask() = default;

std::string CUrlSessionTask::TaskDescription() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_sDescription;
}

void CUrlSessionTask::SetTaskDescription(std::string description)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_sDescription = std::move(description);
}

void CUrlSessionTask::SetProxy(std::optional<CProxyEndpoint> proxy)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Once the task runs, the engine reads the request by reference without this mutex, so a later
    // change is dropped rather than raced.
    if (m_eState == eState::eSUSPENDED) {
        m_OriginalRequest.SetProxy(std::move(proxy));
    }
}

CUrlSessionTask::eState CUrlSessionTask::State() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_eState;
}

std::shared_ptr<const CHttpUrlResponse> CUrlSessionTask::Response() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pResponse;
}

void CUrlSessionTask::SetResponse(std::shared_ptr<const CHttpUrlResponse> response)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pResponse = std::move(response);
}

void CUrlSessionTask::Resume()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_eState != eState::eSUSPENDED) {
            return;
        }
        // The state changes before the engine hears of it, so of two concurrent calls only one
        // starts the task. The lock is released first because PostStart may run the transfer, and
        // delegate calls that lock this mutex again, within this call.
        m_eState = eState::eRUNNING;
    }
    if (const auto engine = m_pEngine.lock()) {
        // On the owner's thread the transfer starts here, sparing the loop a wake-up.
        engine->PostStart(shared_from_this());
    }
}

void CUrlSessionTask::Cancel()
{
    std::shared_ptr<CChallengeAnswer> waiting;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_eState == eState::eCOMPLETED || m_eState == eState::eCANCELING) {
            return;
        }
        m_eState = eState::eCANCELING;
        m_bCancelRequested = true;
        waiting = m_pPendingAnswer;
    }
    if (waiting) {
        // The engine's thread may be blocked in a handshake waiting for this answer. The command
        // posted below could not run until that wait ends, so the wait is broken first.
        waiting->Abandon();
    }
    if (const auto engine = m_pEngine.lock()) {
        const UrlTaskPtr self = shared_from_this();
        engine->Post([engine, self] { engine->CancelTask(self); });
    }
}

void CUrlSessionTask::ContinueReceiving()
{
    if (const auto engine = m_pEngine.lock()) {
        // Only the identifier travels: if the transfer has ended by then, the engine finds none
        // and does nothing.
        engine->Post([engine, id = m_ulIdentifier] { engine->ContinueReceiving(id); });
    }
}

bool CUrlSessionTask::MarkCompleted()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only the first caller gets true, which keeps DidCompleteWithError to one call per task.
    if (m_eState == eState::eCOMPLETED) {
        return false;
    }
    m_eState = eState::eCOMPLETED;
    m_pPendingAnswer.reset();
    return true;
}

void CUrlSessionTask::SetPendingAnswer(std::shared_ptr<CChallengeAnswer> answer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pPendingAnswer = std::move(answer);
    // A cancel that came before the answer was stored found nothing to abandon, so it is made up
    // for here. Passing null just clears the answer.
    if (m_pPendingAnswer && m_bCancelRequested) {
        m_pPendingAnswer->Abandon();
    }
}

// ---- sessions ----

std::shared_ptr<CUrlSession> CUrlSession::Create(const CUrlSessionConfiguration& configuration,
                                                 std::shared_ptr<IUrlSessionDelegate> delegate)
{
    std::shared_ptr<CUrlSession> session(new CUrlSession(configuration));
    session->m_pEngine = std::make_shared<CUrlSessionEngine>(configuration, std::move(delegate));
    // On failure the local session is destroyed on return, and its destructor shuts the engine
    // down.
    if (!session->m_pEngine->Start()) {
        return nullptr;
    }
    return session;
}

CUrlSession::CUrlSession(const CUrlSessionConfiguration& configuration) : m_Configuration(configuration) {}

CUrlSession::~CUrlSession()
{
    if (m_pEngine) {
        m_pEngine->Shutdown();
    }
}

// A task and its count in one allocation.
struct CUrlSession::CMadeTask : CUrlSessionTask {
    // Public so that make_shared can call it; the base constructor is private and reached through
    // CUrlSession's friendship.
    CMadeTask(std::uint64_t identifier, CUrlRequest&& request, bool upload,
              const std::shared_ptr<CUrlSessionEngine>& engine, std::string description)
        : CUrlSessionTask(identifier, std::move(request), upload, engine, std::move(description))
    {
    }
};

UrlTaskPtr CUrlSession::MakeTask(CUrlRequest&& request, bool upload, std::string description)
{
    // Identifiers start at 1 and are never reused within a session. The engine keeps its transfers
    // sorted by them and finds one by binary search.
    return std::make_shared<CMadeTask>(m_ulNextTaskId++, std::move(request), upload, m_pEngine,
                                       std::move(description));
}

UrlTaskPtr CUrlSession::DataTaskWithRequest(const CUrlRequest& request)
{
    return MakeTask(CUrlRequest(request), false, {});
}

UrlTaskPtr CUrlSession::DataTaskWithRequest(CUrlRequest&& request, std::string description)
{
    return MakeTask(std::move(request), false, std::move(description));
}

UrlTaskPtr CUrlSession::UploadTaskWithStreamedRequest(const CUrlRequest& request)
{
    return MakeTask(CUrlRequest(request), true, {});
}

UrlTaskPtr CUrlSession::UploadTaskWithStreamedRequest(CUrlRequest&& request, std::string description)
{
    return MakeTask(std::move(request), true, std::move(description));
}

void CUrlSession::InvalidateAndCancel()
{
    // Tasks resumed after the engine has handled this complete as cancelled without starting a
    // transfer.
    m_pEngine->Invalidate();
}

}  // namespace platform::urlsession
