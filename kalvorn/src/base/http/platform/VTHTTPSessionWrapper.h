// The URL-session delegate of one CCoreFoundationHttpSession: it makes the URL
// session from the security policy (TLS versions and ciphers) and the proxy
// settings, keeps the registry of running platform tasks and their records,
// answers the tasks' challenges (server trust through the certificate manager,
// client certificates from the client identity, a 401 handed on to the HTTP
// session as a response), gives uploads their body streams, follows
// redirections recording them and carrying cookies, and moves each task's
// response and body into its record. Its delegate operations run on the URL
// session's worker thread; completion and progress are posted to the core thread.
// A certificate question still unanswered when its task ends, or when the URL
// session is let go, is withdrawn and answered as cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/urlsession/UrlSession.h"

namespace vantorkit {

class CChannelError;
class ICertificateManager;
class ICoreFacilities;
class CCoreFoundationCertificateRequester;
class ISecurityPolicy;
class VTHTTPDownoadTaskProxy;

class VTHTTPSessionWrapper : public platform::urlsession::IUrlSessionDelegate,
                             public std::enable_shared_from_this<VTHTTPSessionWrapper> {
public:
    using TaskRecord = std::shared_ptr<VTHTTPDownoadTaskProxy>;
    using Completion = platform::urlsession::IUrlSessionDelegate::ChallengeCompletion;

    // useSystemProxySettings false: the URL session goes direct. Sets up a URL session.
    static std::shared_ptr<VTHTTPSessionWrapper> initWithCoreFacilities(
        const std::shared_ptr<ICoreFacilities>& coreFacilities, bool useSystemProxySettings);

    // Makes a new URL session and keeps it.
    void setupNSURLSession();
    // The minimum TLS version (wire value) of the policy's allowed versions; TLS 1.2
    // when it allows none or there is no policy.
    static std::uint16_t minimumTLSprotocolForSecurityPolicy(const std::shared_ptr<ISecurityPolicy>& policy);
    // The highest allowed version; 0 (the library's) when it allows none or there is no policy.
    static std::uint16_t maximumTLSprotocolForSecurityPolicy(const std::shared_ptr<ISecurityPolicy>& policy);
    std::shared_ptr<ISecurityPolicy> securityPolicy() const;

    std::shared_ptr<platform::urlsession::CUrlSession> session() const;
    void setSession(std::shared_ptr<platform::urlsession::CUrlSession> session);
    bool useSystemProxySettings() const { return m_bSystemProxies.load(); }
    void setUseSystemProxySettings(bool system) { m_bSystemProxies = system; }
    bool overridePrivateTrustStore() const { return m_bOverridePrivateTrustStore.load(); }
    void setOverridePrivateTrustStore(bool value) { m_bOverridePrivateTrustStore = value; }

    // The registry, keyed by platform task; each call holds its lock throughout.
    // The record's platform task is given along (read without the record's lock).
    void addStreamedDataTasksObject(const platform::urlsession::UrlTaskPtr& task, const TaskRecord& record);
    TaskRecord streamedDataTaskForHttpTask(const platform::urlsession::UrlTaskPtr& task);
    TaskRecord takeAndRemoveStreamedDataTaskForHttpTask(const platform::urlsession::UrlTaskPtr& task);

    std::size_t streamedDataTasksCount();
    // Withdraws every certificate question still unanswered (the URL session goes away).
    void cancelPendingCertificateQuestions();
    std::size_t pendingCertificateQuestionsCount();
    // Makes the next URL sessions fail their N-th operation (tests of every failure path).
    void setFaultInjection(std::shared_ptr<platform::urlsession::CUrlFaultInjection> faults);

    void handleClientIdentityWithCertificateManager(const std::shared_ptr<ICertificateManager>& manager,
                                                    const Completion& completion);

    // Delegate operations (the URL session's worker thread).
    void DidReceiveChallenge(const platform::urlsession::UrlTaskPtr& task,
                             const platform::urlsession::CAuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override;
    void NeedNewBodyStream(const platform::urlsession::UrlTaskPtr& task, BodyStreamCompletion completion) override;
    void WillPerformHTTPRedirection(const platform::urlsession::UrlTaskPtr& task,
                                    const platform::urlsession::CHttpUrlResponse& response,
                                    const platform::urlsession::CUrlRequest& newRequest,
                                    RedirectionCompletion completion) override;
    void DidReceiveResponse(const platform::urlsession::UrlTaskPtr& task,
                            const std::shared_ptr<const platform::urlsession::CHttpUrlResponse>& response,
                            ResponseCompletion completion) override;
    // Into the request's output stream: an event stream that waits for the core thread
    // makes the task wait; one that has ended, or a document past kMaximumBodySize, ends it.
    platform::urlsession::eDataDisposition DidReceiveData(const platform::urlsession::UrlTaskPtr& task,
                                                          const std::uint8_t* data, std::size_t length) override;
    void DidCompleteWithError(const platform::urlsession::UrlTaskPtr& task,
                              const platform::urlsession::CUrlError* error) override;
    void DidBecomeInvalidWithError(const platform::urlsession::CUrlError* error) override;

    // A 401 whose "Www-Authenticate" holds stale=true (or 1).
    static bool IsStaleAuthenticateResponse(const platform::urlsession::CHttpUrlResponse* response);
    // The same response without the stale parameter in its "Www-Authenticate".
    static platform::urlsession::CHttpUrlResponse WithoutStaleParameter(
        const platform::urlsession::CHttpUrlResponse& response);

    static constexpr std::uint64_t kProgressStep = 102400;
    // The largest body of a response that is not an event stream (the service's documents).
    static constexpr std::uint64_t kMaximumBodySize = 1024 * 1024;
    // The deadline of a request that gives none (an event stream's): seconds from its start.
    static constexpr double kResourceTimeoutSeconds = 600;

private:
    static std::shared_ptr<ICertificateManager> CertificateManagerFor(const TaskRecord& record,
                                                                      const platform::urlsession::UrlTaskPtr& task,
                                                                      const ChallengeCompletion& completion,
                                                                      const CChannelError& missing);
    explicit VTHTTPSessionWrapper(const std::shared_ptr<ICoreFacilities>& coreFacilities, bool useSystemProxySettings);
    static bool IsEventStream(VTHTTPDownoadTaskProxy& record);
    // Records why the task ends: its body is too large.
    static void StopForBodySize(VTHTTPDownoadTaskProxy& record);
    using Question = std::weak_ptr<CCoreFoundationCertificateRequester>;
    void addPendingCertificateQuestion(const platform::urlsession::UrlTaskPtr& task, Question question);
    // Under m_RegistryLock: moves the task's questions (all of them without a task) out.
    void TakeQuestions(const platform::urlsession::CUrlSessionTask* task, std::vector<Question>& questions);
    // Not under the lock: an answer runs the challenge's completion.
    static void Withdraw(const std::vector<Question>& questions);
    // Under m_RegistryLock: the task's record, out of the registry; none when absent.
    TaskRecord TakeRegistered(const platform::urlsession::CUrlSessionTask* task);
    // Withdraws the task's questions; all of them without a task.
    void cancelCertificateQuestions(const platform::urlsession::CUrlSessionTask* task);

    std::atomic<bool> m_bOverridePrivateTrustStore{false};
    mutable std::mutex m_SessionLock;
    std::shared_ptr<platform::urlsession::CUrlSession> m_pSession;
    std::mutex m_RegistryLock;
    // A few tasks run at once: searched in a vector whose storage stays from task to task.
    using RegistryEntry = std::pair<const platform::urlsession::CUrlSessionTask*, TaskRecord>;
    std::vector<RegistryEntry> m_StreamedDataTasks;
    std::vector<RegistryEntry>::iterator FindRegistered(const platform::urlsession::CUrlSessionTask* task);
    std::multimap<const platform::urlsession::CUrlSessionTask*, Question> m_PendingQuestions;  // under m_RegistryLock
    std::atomic<bool> m_bSystemProxies;
    std::shared_ptr<platform::urlsession::CUrlFaultInjection> m_pFaults;  // under m_SessionLock
    const std::weak_ptr<ICoreFacilities> m_pCore;
};

}  // namespace vantorkit
