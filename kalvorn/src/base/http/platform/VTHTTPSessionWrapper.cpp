/*
 * Receives the platform URL session's callbacks and matches each to a task record through a
 * registry keyed by the task's address. Records enter through addStreamedDataTasksObject;
 * challenges, redirections, the response and the body pieces look theirs up, fill it and answer
 * the platform through a completion or a return value. The end of the task takes the record out
 * and posts CompleteDataTask to the core thread. m_SessionLock guards the session and the fault
 * settings, m_RegistryLock the records and the open certificate questions; completions and
 * question withdrawals run outside both.
 */
#include "base/http/platform/VTHTTPSessionWrapper.h"

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "base/CoreFoundationEventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/eventstream/HttpEventStream.h"
#include "base/http/platform/CoreFoundationCertificateRequester.h"
#include "base/http/platform/CoreFoundationHttpSession.h"
#include "base/http/platform/HttpPlatformConversion.h"
#include "base/http/platform/ServerTrustEvaluation.h"
#include "base/http/platform/VTCoreFoundationCppInputStreamWrapper.h"
#include "base/http/platform/VTHTTPDownoadTaskProxy.h"
#include "base/security/CertificateManager.h"
#include "base/security/SecurityPolicy.h"
#include "base/security/SecurityStreamUtilsCoreFoundation.h"
#include "base/security/VTCertificateLogger.h"

namespace vantorkit {

namespace {
using namespace platform::urlsession;

constexpr char kUnexpectedTask[] = " Unexpected data task for URL: ";
constexpr char kChallengeMethod[] = "-[VTHTTPSessionWrapper URLSession:task:didReceiveChallenge:completionHandler:]";
constexpr char kClientIdentityMethod[] =
    "-[VTHTTPSessionWrapper handleClientIdentityWithCertificateManager:andCompletionHandler:]";
// Covers bits 0 to 3, the same four that maximumTLSprotocolForSecurityPolicy walks through.
constexpr std::uint64_t kTLSVersionBits = 0xF;

std::string TaskUrl(const UrlTaskPtr& task)
{
    return task ? task->OriginalRequest().Url() : std::string();
}

// Bit 0 gives 0x0301 (TLS 1.0), bit 2 gives 0x0303 (TLS 1.2) and bit 3 gives 0x0304 (TLS 1.3). The
// bit must be within 0 to 3 for the result to be one of these versions.
std::uint16_t WireVersionOfBit(int bit)
{
    return static_cast<std::uint16_t>(0x0301 + bit);
}
}  // namespace

std::shared_ptr<VTHTTPSessionWrapper> VTHTTPSessionWrapper::initWithCoreFacilities(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, bool useSystemProxySettings)
{
    std::shared_ptr<VTHTTPSessionWrapper> wrapper(new VTHTTPSessionWrapper(coreFacilities, useSystemProxySettings));
    // A separate step after construction: setupNSURLSession calls shared_from_this, which works
    // only once a shared_ptr owns the wrapper.
    wrapper->setupNSURLSession();
    return wrapper;
}

VTHTTPSessionWrapper::VTHTTPSessionWrapper(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                           bool useSystemProxySettings)
    : m_bSystemProxies(useSystemProxySettings), m_pCore(coreFacilities)
{
}

// The core facilities are held weakly, so this gives null once they are gone. The two TLS bound
// methods and setupNSURLSession accept a null policy.
std::shared_ptr<ISecurityPolicy> VTHTTPSessionWrapper::securityPolicy() const
{
    const auto core = m_pCore.lock();
    return core ? core->GetSecurityPolicy() : nullptr;
}

std::uint16_t VTHTTPSessionWrapper::minimumTLSprotocolForSecurityPolicy(const std::shared_ptr<ISecurityPolicy>& policy)
{
    if (!policy) {
        return 0x0303;
    }
    const std::uint16_t version = SSLProtocolToTLSVersion(SupportedTLSProtocolVersion(policy));
    // A policy that allows no version gets TLS 1.2, not TLS 1.0.
    return (policy->GetAllowedTLSVersions() & kTLSVersionBits) == 0 ? 0x0303 : version;
}

// Picks the highest allowed version by testing the bits from 3 down. If bits 1 and 2 are set, bit
// 2 is met first and the result is 0x0303. Without a policy, or with none of the four bits set,
// the result is 0.
std::uint16_t VTHTTPSessionWrapper::maximumTLSprotocolForSecurityPolicy(const std::shared_ptr<ISecurityPolicy>& policy)
{
    if (!policy) {
        return 0;
    }
    for (int bit = 3; bit >= 0; --bit) {
        if ((policy->GetAllowedTLSVersions() & (std::uint64_t{1} << bit)) != 0) {
            return WireVersionOfBit(bit);
        }
    }
    return 0;
}

// Reads the policy, the proxy setting and the faults as they are now and makes a session from them
// with this wrapper as its delegate. Later changes to any of these reach only a session made by
// another call, which then replaces the stored one.
void VTHTTPSessionWrapper::setupNSURLSession()
{
    const auto policy = securityPolicy();
    CUrlSessionConfiguration configuration;
    configuration.tlsMinimumVersion = minimumTLSprotocolForSecurityPolicy(policy);
    configuration.tlsMaximumVersion = maximumTLSprotocolForSecurityPolicy(policy);
    if (policy) {
        configuration.cipherList = policy->GetCipherList() != nullptr ? policy->GetCipherList() : "";
        configuration.tls13CipherList = policy->GetTLS13CipherList() != nullptr ? policy->GetTLS13CipherList() : "";
    }
    configuration.useSystemProxies = m_bSystemProxies.load();
    configuration.maximumConnectionsPerHost = 1;
    configuration.timeoutIntervalForResource = kResourceTimeoutSeconds;
    // The session's I/O runs on the core thread's run loop while it runs.
    const auto core = m_pCore.lock();
    configuration.ownerRunLoop = CCoreFoundationEventLoop::RunLoopWhileRunning(core ? core->GetEventLoop() : nullptr);
    {
        // The lock ends with this block because setSession takes the same non-recursive mutex
        // below; holding it further would deadlock.
        std::lock_guard<std::mutex> lock(m_SessionLock);
        configuration.faults = m_pFaults;
    }
    setSession(CUrlSession::Create(configuration, shared_from_this()));
}

// The caller gets its own reference, so the session it works with stays alive even if setSession
// replaces the stored one meanwhile.
std::shared_ptr<CUrlSession> VTHTTPSessionWrapper::session() const
{
    std::lock_guard<std::mutex> lock(m_SessionLock);
    return m_pSession;
}

void VTHTTPSessionWrapper::setSession(std::shared_ptr<CUrlSession> session)
{
    std::lock_guard<std::mutex> lock(m_SessionLock);
    m_pSession = std::move(session);
}

// Takes effect at the next setupNSURLSession, which copies the pointer into the configuration; a
// session already made keeps what it was given.
void VTHTTPSessionWrapper::setFaultInjection(std::shared_ptr<CUrlFaultInjection> faults)
{
    std::lock_guard<std::mutex> lock(m_SessionLock);
    m_pFaults = std::move(faults);
}

std::size_t VTHTTPSessionWrapper::streamedDataTasksCount()
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    return m_StreamedDataTasks.size();
}

// The caller must hold m_RegistryLock, and the iterator is good only until the vector changes.
// Entries are compared by task address alone, in a linear scan.
std::vector<VTHTTPSessionWrapper::RegistryEntry>::iterator VTHTTPSessionWrapper::FindRegistered(
    const CUrlSessionTask* task)
{
    return std::find_if(m_StreamedDataTasks.begin(), m_StreamedDataTasks.end(),
                        [task](const RegistryEntry& entry) { return entry.first == task; });
}

void VTHTTPSessionWrapper::addStreamedDataTasksObject(const UrlTaskPtr& task, const TaskRecord& record)
{
    if (!task) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    const auto found = FindRegistered(task.get());
    if (found != m_StreamedDataTasks.end()) {
        // A task added again gets its record replaced instead of a second entry, so one
        // TakeRegistered call is enough to remove the task entirely.
        found->second = record;
    } else {
        m_StreamedDataTasks.emplace_back(task.get(), record);
    }
}

// Leaves the entry in place and returns a shared reference, so a callback can go on using the
// record after the lock is released even if the task's end removes it. A task that was not added,
// or a null one, gives null.
VTHTTPSessionWrapper::TaskRecord VTHTTPSessionWrapper::streamedDataTaskForHttpTask(const UrlTaskPtr& task)
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    const auto found = FindRegistered(task.get());
    return found != m_StreamedDataTasks.end() ? found->second : nullptr;
}

VTHTTPSessionWrapper::TaskRecord VTHTTPSessionWrapper::takeAndRemoveStreamedDataTaskForHttpTask(
    const UrlTaskPtr& task)
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    return TakeRegistered(task.get());
}

// The caller must hold m_RegistryLock. This lets DidCompleteWithError remove the record and the
// questions in one locked step, while takeAndRemoveStreamedDataTaskForHttpTask is the variant that
// locks by itself.
VTHTTPSessionWrapper::TaskRecord VTHTTPSessionWrapper::TakeRegistered(const CUrlSessionTask* task)
{
    const auto found = FindRegistered(task);
    if (found == m_StreamedDataTasks.end()) {
        return nullptr;
    }
    // The record is moved out first because its slot is then overwritten by the last entry. With
    // entries A, B, C, taking A moves C into the first slot and drops the end, leaving C, B. When
    // the entry is already the last one, the move is skipped so that it is not moved onto itself.
    TaskRecord record = std::move(found->second);
    // The order of the entries does not matter.
    if (found != std::prev(m_StreamedDataTasks.end())) {
        *found = std::move(m_StreamedDataTasks.back());
    }
    m_StreamedDataTasks.pop_back();
    return record;
}

void VTHTTPSessionWrapper::addPendingCertificateQuestion(const UrlTaskPtr& task, Question question)
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    // Entries whose requester is gone are swept out on each addition, so the collection does not
    // grow with finished questions. The iterator continues from what erase returns, since the
    // erased one is no longer valid.
    for (auto entry = m_PendingQuestions.begin(); entry != m_PendingQuestions.end();) {
        entry = entry->second.expired() ? m_PendingQuestions.erase(entry) : std::next(entry);
    }
    m_PendingQuestions.emplace(task.get(), std::move(question));
}

// The caller must hold m_RegistryLock. The matching questions are only moved to the caller's list;
// withdrawing them is a second step done after unlocking. The loop goes on after a match, so all
// questions of the task are taken, and a null task takes those of all tasks.
void VTHTTPSessionWrapper::TakeQuestions(const CUrlSessionTask* task, std::vector<Question>& questions)
{
    for (auto entry = m_PendingQuestions.begin(); entry != m_PendingQuestions.end();) {
        if (task == nullptr || entry->first == task) {
            questions.push_back(std::move(entry->second));
            entry = m_PendingQuestions.erase(entry);
        } else {
            ++entry;
        }
    }
}

// The caller must not hold m_RegistryLock. A question whose requester no longer exists is passed
// over.
void VTHTTPSessionWrapper::Withdraw(const std::vector<Question>& questions)
{
    for (const Question& question : questions) {
        if (const auto requester = question.lock()) {
            requester->Cancel();
        }
    }
}

void VTHTTPSessionWrapper::cancelCertificateQuestions(const CUrlSessionTask* task)
{
    std::vector<Question> questions;
    {
        std::lock_guard<std::mutex> lock(m_RegistryLock);
        TakeQuestions(task, questions);
    }
    // Outside the registry lock: an answer runs the challenge's completion.
    Withdraw(questions);
}

void VTHTTPSessionWrapper::cancelPendingCertificateQuestions() { cancelCertificateQuestions(nullptr); }

// Counts only requesters that are alive and still unanswered. The size of the collection would be
// too high, since an answered question stays in it until it is taken or its requester is gone.
std::size_t VTHTTPSessionWrapper::pendingCertificateQuestionsCount()
{
    std::lock_guard<std::mutex> lock(m_RegistryLock);
    std::size_t count = 0;
    for (const auto& entry : m_PendingQuestions) {
        const auto requester = entry.second.lock();
        count += requester && !requester->IsAnswered() ? 1 : 0;
    }
    return count;
}

// ---- challenges ----

// The certificate manager for a certificate challenge; none after answering the
// challenge: rejected without a record, cancelled (storing the error) without a manager.
std::shared_ptr<ICertificateManager> VTHTTPSessionWrapper::CertificateManagerFor(const TaskRecord& record,
                                                                               const UrlTaskPtr& task,
                                                                               const ChallengeCompletion& completion,
                                                                               const CChannelError& missing)
{
    if (!record) {
        VT_LOG_ERROR << kChallengeMethod << kUnexpectedTask << TaskUrl(task);
        completion(eChallengeDisposition::eREJECT_PROTECTION_SPACE, nullptr);
        return nullptr;
    }
    // The core facilities come from the record, which holds them weakly, so a missing manager can
    // also mean that they are gone.
    const auto core = record->coreFacilities();
    auto manager = core ? core->GetCertificateManager() : nullptr;
    if (!manager) {
        record->setCppError(missing);
        completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
    }
    return manager;
}

// Answers by the kind of challenge: server trust is put to the certificate manager and may be
// answered later, HTTP authentication and client certificates are answered before this returns,
// and other kinds are rejected. The completion must run once on each path.
void VTHTTPSessionWrapper::DidReceiveChallenge(const UrlTaskPtr& task, const CAuthenticationChallenge& challenge,
                                               ChallengeCompletion completion)
{
    const CProtectionSpace& space = challenge.protectionSpace;
    const TaskRecord record = streamedDataTaskForHttpTask(task);
    switch (space.method) {
    case eAuthenticationMethod::eSERVER_TRUST: {
        const auto manager = CertificateManagerFor(
            record, task, completion,
            CChannelError("Can't validate server certificate since certificate provider is missing!",
                          CChannelError::eINVALID_CERTIFICATE));
        // A null manager means CertificateManagerFor has already run the completion, so running it
        // again here would answer the challenge twice.
        if (!manager) {
            return;
        }
        // The question holds the record weakly: an unanswered one keeps nothing of the task.
        const auto question = EvaluateServerTrust(
            manager, space, overridePrivateTrustStore(),
            [weakRecord = std::weak_ptr<VTHTTPDownoadTaskProxy>(record),
             completion](const CCertificateValidationResult& result) {
                if (result.m_eResult == eCERT_VALIDATION_TRUSTED) {
                    auto credential = std::make_shared<CUrlCredential>();
                    credential->trustsServer = true;
                    completion(eChallengeDisposition::eUSE_CREDENTIAL, credential);
                    return;
                }
                if (const auto stored = weakRecord.lock()) {
                    if (result.m_eResult == eCERT_VALIDATION_ERR_REQUEST_CANCELED) {
                        // A withdrawn question is no verdict on the certificate: its request ends, unretried.
                        stored->setWasCanceled(true);
                    } else {
                        std::ostringstream text;
                        text << result;
                        stored->setCppError(CChannelError(text.str(), CChannelError::eINVALID_CERTIFICATE));
                    }
                }
                // Runs whether or not the record still exists, so the challenge is answered even
                // after the task's record has gone.
                completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
            });
        // A question answered within EvaluateServerTrust needs no withdrawal and is not
        // registered. One answered between this check and the insertion is registered all the
        // same, and pendingCertificateQuestionsCount leaves it out.
        if (!question->IsAnswered()) {
            addPendingCertificateQuestion(task, question);
        }
        return;
    }
    case eAuthenticationMethod::eHTTP_BASIC:
    case eAuthenticationMethod::eHTTP_DIGEST:
    case eAuthenticationMethod::eDEFAULT:
    case eAuthenticationMethod::eNEGOTIATE:
        // The refused response is stored whatever its status, and DidReceiveResponse later looks
        // at it when it judges a stale challenge. A 401 then cancels the challenge; a 407 is
        // stored too, but goes on to the completion below with no credential.
        if (record && challenge.failureResponse) {
            record->setResponse(challenge.failureResponse);
            if (challenge.failureResponse->statusCode == 401) {
                // The HTTP session authenticates itself: the 401 reaches it as the response.
                completion(eChallengeDisposition::eCANCEL_CHALLENGE, nullptr);
                return;
            }
        }
        completion(eChallengeDisposition::eUSE_CREDENTIAL, nullptr);
        return;
    case eAuthenticationMethod::eCLIENT_CERTIFICATE: {
        const auto manager = CertificateManagerFor(
            record, task, completion,
            CChannelError("Client identity is not available since certificate provider is missing!",
                          CChannelError::eIDENTITY_NO_CERTIFICATE));
        if (!manager) {
            return;
        }
        // The record can be captured strongly here because
        // handleClientIdentityWithCertificateManager runs the completion before it returns, unlike
        // the server trust question, which may stay open.
        handleClientIdentityWithCertificateManager(
            manager, [record, completion](eChallengeDisposition disposition,
                                          std::shared_ptr<const CUrlCredential> credential) {
                // Without an identity the error is noted on the record, but the disposition is
                // passed on unchanged as ePERFORM_DEFAULT_HANDLING, so the challenge is not
                // cancelled here.
                if (!credential) {
                    record->setCppError(
                        CChannelError("Client identity is not available", CChannelError::eIDENTITY_NO_CERTIFICATE));
                }
                completion(disposition, std::move(credential));
            });
        return;
    }
    default:
        completion(eChallengeDisposition::eREJECT_PROTECTION_SPACE, nullptr);
        return;
    }
}

// Runs the completion exactly once, before returning. Only a missing identity counts as not
// configured; a missing chain still gives a credential, with the identity alone.
void VTHTTPSessionWrapper::handleClientIdentityWithCertificateManager(
    const std::shared_ptr<ICertificateManager>& manager, const Completion& completion)
{
    const std::optional<CertificateArray> chain = manager->GetClientIdentityCertificateChain();
    const platform::security::IdentityRef identity = manager->GetClientIdentityRef();
    if (!identity) {
        VT_LOG_WARNING << "[SECURITY] WARN " << kClientIdentityMethod
                       << " Server requested client certificate, but it is not configured!";
        completion(eChallengeDisposition::ePERFORM_DEFAULT_HANDLING, nullptr);
        return;
    }
    auto credential = std::make_shared<CUrlCredential>();
    credential->identity = identity;
    // The identity is set on its own, so the chain's first certificate is left out. A chain of
    // three adds its second and third; a chain of one, or none, adds nothing.
    if (chain && chain->size() >= 2) {
        credential->certificates.assign(chain->begin() + 1, chain->end());
    }
    VT_LOG_INFO << "[SECURITY] INFO " << kClientIdentityMethod << " Using client certificate: "
                << CertificateChainLogItem(chain);
    completion(eChallengeDisposition::eUSE_CREDENTIAL, credential);
}

// Each call makes a new wrapper around the same request body, so the wrappers of one request all
// read from one underlying stream. A request without a body is answered with null.
void VTHTTPSessionWrapper::NeedNewBodyStream(const UrlTaskPtr& task, BodyStreamCompletion completion)
{
    const TaskRecord record = streamedDataTaskForHttpTask(task);
    if (!record) {
        VT_LOG_ERROR << "-[VTHTTPSessionWrapper URLSession:task:needNewBodyStream:]" << kUnexpectedTask
                     << TaskUrl(task);
        completion(nullptr);  // the task fails rather than wait for a body
        return;
    }
    const std::shared_ptr<IIOStream>& body = record->cppRequest().m_Data;
    completion(body ? std::make_shared<VTCoreFoundationCppInputStreamWrapper>(body, record) : nullptr);
}

// Notes the redirection, stores the response's cookies and then lets the new request go on or
// refuses it. A task without a record is redirected with the request unchanged and no cookie
// handling.
void VTHTTPSessionWrapper::WillPerformHTTPRedirection(const UrlTaskPtr& task, const CHttpUrlResponse& response,
                                                      const CUrlRequest& newRequest, RedirectionCompletion completion)
{
    const TaskRecord record = streamedDataTaskForHttpTask(task);
    if (!record) {
        completion(newRequest);
        return;
    }
    // Noted before the scheme check below, so a refused redirection is in the history as well.
    record->addRedirectionHistoryItem(static_cast<std::uint16_t>(response.statusCode), newRequest.Url());
    VT_LOG_DEBUG << "-[VTHTTPSessionWrapper URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:]"
                 << " statusCode=" << "statusCode" << "[" << response.statusCode << "] "
                 << "newURL=" << "newURL" << "[" << newRequest.Url() << "] ";
    const auto& store = record->cookieStore();
    // Must come before AddCookieHeaderToRequest, so that cookies set by the redirecting response
    // are already in the store when the next request's header is made from it.
    SetCookiesFromResponse(store, response);
    CUrlOrigin from;
    CUrlOrigin to;
    if (ParseUrlOrigin(response.url, from) && ParseUrlOrigin(newRequest.Url(), to) && from.scheme == "https" &&
        to.scheme != "https") {
        VT_LOG_WARNING << "[SECURITY] WARN "
                       << "-[VTHTTPSessionWrapper URLSession:task:willPerformHTTPRedirection:newRequest:"
                          "completionHandler:] Redirection from https to " << to.scheme << " refused";
        // An empty optional refuses the redirection. Going from https to http ends here, while
        // http to https, or https to https, goes on.
        completion(std::nullopt);
        return;
    }
    completion(AddCookieHeaderToRequest(newRequest, store));
}

// ---- the data path ----

bool VTHTTPSessionWrapper::IsStaleAuthenticateResponse(const CHttpUrlResponse* response)
{
    // Null counts as not stale, which lets DidReceiveResponse pass the stored response without
    // checking whether there is one yet.
    if (response == nullptr || response->statusCode != 401) {
        return false;
    }
    const std::string* value = response->headers.Find("Www-Authenticate");
    // The expression is built once and never destroyed, so a delegate thread still running at
    // process exit does not meet a destroyed object.
    static const std::regex& stale = *new std::regex("stale=(true|1)", std::regex::icase);
    return value != nullptr && std::regex_search(*value, stale);
}

CHttpUrlResponse VTHTTPSessionWrapper::WithoutStaleParameter(const CHttpUrlResponse& response)
{
    // The parameter goes together with one neighbouring comma, so the list stays well formed. In
    // "Digest realm=a, stale=true, nonce=b" the first alternative removes ", stale=true"; in
    // "Digest stale=true, nonce=b" there is no comma in front, and the second removes
    // "stale=true,".
    static const std::regex& stale = *new std::regex(", *stale=(true|1)|stale=(true|1) *,", std::regex::icase);
    CHttpUrlResponse rewritten = response;
    if (const std::string* value = response.headers.Find("Www-Authenticate")) {
        rewritten.headers.Set("Www-Authenticate", std::regex_replace(*value, stale, ""));
    }
    return rewritten;
}

// Stores the response, refuses a body announced as too large, and prepares an event stream before
// letting the task go on. The shared response must not be null, since it is dereferenced before
// any check.
void VTHTTPSessionWrapper::DidReceiveResponse(const UrlTaskPtr& task,
                                              const std::shared_ptr<const CHttpUrlResponse>& shared,
                                              ResponseCompletion completion)
{
    const CHttpUrlResponse& response = *shared;
    const TaskRecord record = streamedDataTaskForHttpTask(task);
    if (!record) {
        VT_LOG_ERROR << "-[VTHTTPSessionWrapper URLSession:dataTask:didReceiveResponse:completionHandler:]"
                     << kUnexpectedTask << TaskUrl(task);
        completion(false);  // cancelled: a task nobody follows must not wait
        return;
    }
    // The stored answer is looked at only for a stale challenge.
    if (IsStaleAuthenticateResponse(&response) && !IsStaleAuthenticateResponse(record->response().get())) {
        // Reached when this 401 is stale and the stored response is not, as when nothing is stored
        // yet. The parameter is taken out of a copy, because the task's own response is const and
        // shared. If the stored response is a stale 401 itself, the new one is kept as received.
        record->setResponse(std::make_shared<CHttpUrlResponse>(WithoutStaleParameter(response)));
    } else {
        record->setResponse(shared);  // the task's own, without a copy
    }
    // Only a length above the limit is refused; one equal to it passes. A negative length also
    // passes, and DidReceiveData then counts the bytes as they arrive. Event streams are exempt,
    // as they have no natural end.
    if (!IsEventStream(*record) && response.expectedContentLength > static_cast<std::int64_t>(kMaximumBodySize)) {
        StopForBodySize(*record);
        completion(false);
        return;
    }
    // A stream the record made for itself is a CMemoryIOStream, so the cast is tried only on one
    // that came with the request.
    const auto events = record->madeOutputStream()
                            ? nullptr
                            : std::dynamic_pointer_cast<CHttpEventStream>(record->outputStream());
    // The handler must be in place before completion(true), since a refused piece waits for it to
    // resume the task. It holds the record weakly because the record owns the stream and the
    // stream keeps the handler; a strong hold would be a cycle that frees neither.
    if (events) {
        // Once the core thread has taken the events that made the stream refuse a piece, the task reads on.
        events->SetReadyHandler([weakRecord = std::weak_ptr<VTHTTPDownoadTaskProxy>(record)] {
            const auto stored = weakRecord.lock();
            if (const UrlTaskPtr current = stored ? stored->coreTask() : nullptr) {
                current->ContinueReceiving();
            }
        });
    }
    completion(true);
    // Lengths below 1 become 0, the record's value for unknown. Casting -1 directly would give
    // 18446744073709551615.
    record->setDataLen(response.expectedContentLength >= 1 ? static_cast<std::uint64_t>(response.expectedContentLength)
                                                           : 0);
}

// Decided by the type the request expects, not by what the server sent, so a server cannot lift
// the body limit by its content type.
bool VTHTTPSessionWrapper::IsEventStream(VTHTTPDownoadTaskProxy& record)
{
    return record.cppRequest().m_eExpectedResponseType == CHTTPRequest::EVENT_STREAM;
}

// Only marks the record. The caller must still stop the task: DidReceiveResponse does so with
// completion(false), DidReceiveData by returning eSTOP.
void VTHTTPSessionWrapper::StopForBodySize(VTHTTPDownoadTaskProxy& record)
{
    const std::string text =
        "The response body is larger than the " + std::to_string(kMaximumBodySize) + " bytes a document may have.";
    VT_LOG_ERROR << "-[VTHTTPSessionWrapper URLSession:dataTask:didReceiveData:] " << text
                 << " URL: " << record.cppRequest().m_EndpointInfo.GetURL();
    record.setCppError(CChannelError(text, CChannelError::eUNABLE_TO_HANDLE_RESPONSE));
    // Ended on purpose: not retried.
    record.setWasCanceled(true);
}

// Writes one piece to the record's stream and tells the platform how to go on: eTAKEN to continue,
// eLATER to pause until the stream is ready, eSTOP to end the task. A piece without a record is
// dropped as taken.
eDataDisposition VTHTTPSessionWrapper::DidReceiveData(const UrlTaskPtr& task, const std::uint8_t* data,
                                                      std::size_t length)
{
    const TaskRecord record = streamedDataTaskForHttpTask(task);
    if (!record) {
        VT_LOG_ERROR << "-[VTHTTPSessionWrapper URLSession:dataTask:didReceiveData:]" << kUnexpectedTask
                     << TaskUrl(task);
        return eDataDisposition::eTAKEN;
    }
    // addReceived returns the total including this piece, so the piece that crosses the limit is
    // not written. This catches bodies whose length was not announced or was announced too small.
    // For event streams the count is skipped altogether.
    if (!IsEventStream(*record) && record->addReceived(length) > kMaximumBodySize) {
        StopForBodySize(*record);
        return eDataDisposition::eSTOP;
    }
    if (const auto& output = record->outputStream()) {
        if (output->Write(data, length) < length) {
            const auto events = std::dynamic_pointer_cast<CHttpEventStream>(output);
            if (events && !events->HasEnded()) {
                // A short write from an event stream that has not ended only means that it is full
                // for now. The ready handler set in DidReceiveResponse calls ContinueReceiving
                // later. Progress is not advanced on this path.
                return eDataDisposition::eLATER;
            }
            // The stream takes nothing more: whatever the server still sends is not read.
            record->setCppError(CChannelError(events ? "An event stream line is longer than " +
                                                           std::to_string(CHttpEventStream::kMaxLineLength) + " bytes."
                                                     : std::string("The response stream took no more bytes."),
                                              CChannelError::eUNABLE_TO_HANDLE_RESPONSE));
            record->setWasCanceled(true);
            return eDataDisposition::eSTOP;
        }
    }
    // The position advances only when someone listens. A report is posted when the total crosses a
    // multiple of kProgressStep, so many small pieces cause few posts, and one piece that crosses
    // several multiples causes one. The call holds the record, which keeps it alive until the core
    // thread runs it.
    if (record->hasProgressHandler() && record->addPosition(length, kProgressStep)) {
        record->postToCoreThread([record] { CCoreFoundationHttpSession::ReportProgress(record); });
    }
    return eDataDisposition::eTAKEN;
}

void VTHTTPSessionWrapper::DidCompleteWithError(const UrlTaskPtr& task, const CUrlError* error)
{
    // The handshake that asked is over: its questions go with the record, under one lock,
    // and are withdrawn outside it before the end is posted.
    std::vector<Question> questions;
    TaskRecord record;
    {
        std::lock_guard<std::mutex> lock(m_RegistryLock);
        TakeQuestions(task.get(), questions);
        record = TakeRegistered(task.get());
    }
    // The local record is still held here, so a question answered with the cancellation result
    // finds it through its weak pointer and marks it canceled before CompleteDataTask is posted.
    Withdraw(questions);
    // The record leaves the registry with the first completion, so a second one for the same task
    // ends here and the caller is not told twice.
    if (!record) {
        VT_LOG_ERROR << "-[VTHTTPSessionWrapper URLSession:task:didCompleteWithError:]" << kUnexpectedTask
                     << TaskUrl(task);
        return;
    }
    // A success posts nothing but the two pointers: the call is kept in place, without an allocation.
    std::unique_ptr<const CUrlError> copy = error != nullptr ? std::make_unique<const CUrlError>(*error) : nullptr;
    // The caller hears of the end also when the session's owner let it go (its URL session then
    // cancelled the task); what the record holds is let go on the core thread.
    record->postToCoreThread([copy = std::move(copy), record, wrapper = shared_from_this()] {
        // The error is passed as a copy because the platform's pointer need not outlive the
        // callback; null stands for success. The posted call also holds this wrapper, so it is
        // still there when the call runs. If the core facilities are gone, nothing is posted and
        // the record is simply released.
        CCoreFoundationHttpSession::CompleteDataTask(copy.get(), record, wrapper);
    });
}

// Only logs. A null error is an invalidation without a failure and passes silently; the stored
// session and the registry are left as they are.
void VTHTTPSessionWrapper::DidBecomeInvalidWithError(const CUrlError* error)
{
    if (error != nullptr) {
        VT_LOG_ERROR << "-[VTHTTPSessionWrapper URLSession:didBecomeInvalidWithError:]"
                     << " error.localizedDescription: " << error->description;
    }
}

}  // namespace vantorkit
