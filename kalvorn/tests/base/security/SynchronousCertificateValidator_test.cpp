// The synchronous validator, against the client's real certificate manager on
// a running core thread and against one that never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/http/platform/CoreFoundationCertificateRequester.h"
#include "base/http/platform/ServerTrustEvaluation.h"
#include "platform/system/BackgroundTasks.h"
#include "provider/certificate/AppCertificateManager.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "base/security/SynchronousCertificateValidator.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/StderrLogSink.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

using ::testing::HasSubstr;

// The two leaves carry the same host name and differ in their issuer: server comes from root,
// which WithManager puts into the system trust store, while the issuer of stranger is added to no
// store. A different verdict on them therefore cannot come from the name. The root must stay
// declared before server, whose initialiser uses it.
struct Chain {
    test::TestCertificatePtr root = test::IssueAuthority("/CN=Requester Root");
    test::TestCertificatePtr server = test::IssueServer({"server.example.com"}, *root);
    test::TestCertificatePtr stranger = test::IssueServer({"server.example.com"}, *test::IssueAuthority("/CN=Other"));
};

// Issued on the first call and shared by the tests here. The object is never deleted, so
// references to it stay valid however late in the process they are used.
Chain& Certificates()
{
    static Chain* chain = new Chain();
    return *chain;
}

// Only the leaf goes in, so the issuer has to be found in the trust store. The check is EXPECT
// because the fatal ASSERT form cannot be used in a function that returns a value.
platform::security::TrustRef TrustOf(const test::TestCertificatePtr& leaf)
{
    platform::security::TrustRef trust;
    EXPECT_EQ(platform::security::Trust::CreateWithCertificates({leaf->Ref()}, {}, &trust), 0);
    return trust;
}

// The client's manager and provider, as the client makes them.
class WithManager : public ::testing::Test {
protected:
    // The members below are already built when this body runs. The hub gets its policy before the
    // manager is made on it, and the manager is registered before Start runs on the loop.
    WithManager()
    {
        running.hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(CSecurityPolicyConfiguration()));
        manager = std::make_shared<CAppCertificateManager>(running.hub, CSecurityPolicyConfiguration(),
                                                           data.Path().string());
        running.hub->SetCertificateManager(manager);
        running.OnLoop([&] { manager->Start(); });
    }
    // Undoes the constructor in reverse: shut down on the loop, take the manager off the hub, drop
    // the last reference held here, then settle the loop. Members are destroyed after this body,
    // so the log, the hub and the trust store are still there for whatever the loop has left to
    // run.
    ~WithManager() override
    {
        running.OnLoop([&] { manager->Shutdown(); });
        running.hub->SetCertificateManager(nullptr);
        manager.reset();
        running.Settle();
    }

    test::CCapturingLogSink log;
    test::CRunningHub running;
    test::CScratchDirectory data;
    // Declared before the manager, and so destroyed after it.
    test::CScopedSystemTrustStore system{{Certificates().root->Pem()}};
    std::shared_ptr<CAppCertificateManager> manager;
};

using SynchronousCertificateValidatorTest = WithManager;

TEST_F(SynchronousCertificateValidatorTest, AnswersTrustedChainsOnly)
{
    const auto validator = std::make_shared<CSynchronousCertificateValidator>(running.hub);
    // ValidateServerTrust takes no host, so the one set here is what the certificate's name is
    // held against, and it is also what the log lines show.
    validator->SetExpectedHost("server.example.com", 443);
    EXPECT_TRUE(validator->ValidateServerTrust(TrustOf(Certificates().server), false));
    EXPECT_FALSE(validator->ValidateServerTrust(TrustOf(Certificates().stranger), false));
    EXPECT_EQ(log.Matching("Server: server.example.com:443 eCERT_VALIDATION_ERR_UNTRUSTED: ").size(), 1u);
    // The chain accepted above is now refused for its name alone, with its own log line in place
    // of the untrusted one.
    validator->SetExpectedHost("other.example.com", 5061);
    EXPECT_FALSE(validator->ValidateServerTrust(TrustOf(Certificates().server), false));
    EXPECT_EQ(log.Matching("Server: other.example.com:5061 provides certificates which doesn't comply to the "
                           "requirements regarding hostname validation! ")
                  .size(),
              1u);
}

// A manager that never answers, counting what it is asked.
class CSilentManager : public ICertificateManager {
public:
    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return false; }
    void ValidateCertificates(const CCertificateValidationRequest&) override
    {
        // The count goes up before the promise is set, so a thread woken by the promise already
        // sees it. A promise can be set once; a second request to the same manager would throw
        // std::future_error.
        ++validations;
        asked.set_value();
    }
    void CancelCertificateValidations(ICertificateRequester*) override { ++cancellations; }
    // Atomic because the manager may be called on a different thread from the one on which the
    // test reads the counts.
    std::atomic<int> validations{0};
    std::atomic<int> cancellations{0};
    std::promise<void> asked;
};

// With this manager on the hub, ValidateServerTrust blocks until something other than an answer
// wakes it. The manager and the validator have initialisers of their own, which run before the
// constructor body, so the hub is given a finished object.
class SynchronousCertificateValidatorWaitTest : public ::testing::Test {
protected:
    SynchronousCertificateValidatorWaitTest() { running.hub->SetCertificateManager(silent); }
    ~SynchronousCertificateValidatorWaitTest() override { running.hub->SetCertificateManager(nullptr); }

    // Validates on another thread; the stop runs once the manager has been asked.
    bool ValidateAndStop(const std::function<void()>& stop)
    {
        // The call blocks, so it needs a thread of its own while this one does the stopping.
        // Without std::launch::async the library could defer the call until get(), and the manager
        // would not be asked in time.
        std::future<bool> answer = std::async(std::launch::async, [&] {
            return validator->ValidateServerTrust(TrustOf(Certificates().server), false);
        });
        // Stopping before the manager has been asked would test a caller that is not waiting yet.
        // A promise hands out its future once, so this helper can be used once per test.
        EXPECT_EQ(silent->asked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        stop();
        // A caller that the stop did not wake is recorded as a failure after ten seconds.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return answer.get();
    }

    test::CCapturingLogSink log;
    test::CRunningHub running;
    std::shared_ptr<CSilentManager> silent = std::make_shared<CSilentManager>();
    std::shared_ptr<CSynchronousCertificateValidator> validator =
        std::make_shared<CSynchronousCertificateValidator>(running.hub);
};

TEST_F(SynchronousCertificateValidatorWaitTest, CancelWakesTheWaitingCaller)
{
    // False could also mean a rejected certificate, so the stored result is checked as well: it
    // must hold the cancelled code and the message that belongs to Cancel.
    EXPECT_FALSE(ValidateAndStop([&] { validator->Cancel(); }));
    EXPECT_EQ(validator->GetResult().m_eResult, eCERT_VALIDATION_ERR_REQUEST_CANCELED);
    EXPECT_EQ(validator->GetResult().m_sMessage, "Validation request was canceled");
    EXPECT_EQ(silent->cancellations, 1);
}

TEST_F(SynchronousCertificateValidatorWaitTest, ShutdownWakesTheCallerAndRefusesLaterOnes)
{
    EXPECT_FALSE(ValidateAndStop([&] { validator->Shutdown(); }));
    EXPECT_EQ(validator->GetResult().m_eResult, eCERT_VALIDATION_ERR_REQUEST_CANCELED);
    // Shutdown shares its result code with Cancel but not the message.
    EXPECT_EQ(validator->GetResult().m_sMessage, "");
    // A repeated Shutdown must do nothing more: the manager still counts one cancellation and the
    // log line below appears once. The validation that follows is refused without asking the
    // manager, so the count of requests stays at one as well.
    validator->Shutdown();
    EXPECT_EQ(silent->cancellations, 1);
    EXPECT_FALSE(validator->ValidateServerTrust(TrustOf(Certificates().server), false));
    EXPECT_EQ(silent->validations, 1);
    EXPECT_EQ(log.Matching("SynchronousCertificateValidator::Client is being shutdown, cancel pending validation "
                           "requests")
                  .size(),
              1u);
}

// Nobody is registered on the hub who could answer, so waiting would never end. The call is made
// on the test's own thread and has to return by itself.
TEST(SynchronousCertificateValidatorNoManager, AnswersFalseAtOnce)
{
    test::CRunningHub running;
    const auto validator = std::make_shared<CSynchronousCertificateValidator>(running.hub);
    EXPECT_FALSE(validator->ValidateServerTrust(TrustOf(Certificates().server), false));
}

TEST(SynchronousCertificateValidatorDeathTest, RefusesTheCoreThread)
{
    test::CStderrLogSink sink;
    // The loop, hub and validator are built inside the statement, so they exist only in the child
    // process that dies.
    EXPECT_DEATH(
        {
            auto loop = std::make_shared<test::CManualEventLoop>();
            auto hub = std::make_shared<test::CLoopFacilities>(loop);
            const auto validator = std::make_shared<CSynchronousCertificateValidator>(hub);
            validator->ValidateServerTrust(TrustOf(Certificates().server), false);
        },
        "Invalid use of CSynchronousCertificateValidator!");
}

// The URL session's certificate requester: one answer, one background task, nothing held after.
platform::urlsession::CProtectionSpace Space(const std::string& host, const platform::security::TrustRef& trust)
{
    // Host and trust are what the tests vary. The trust may be null where no certificate is going
    // to be examined.
    platform::urlsession::CProtectionSpace space;
    space.method = platform::urlsession::eAuthenticationMethod::eSERVER_TRUST;
    space.host = host;
    space.port = 443;
    space.protocol = "https";
    space.realm = "realm";
    space.serverTrust = trust;
    return space;
}

using CoreFoundationCertificateRequesterTest = WithManager;

// The local shared_ptr ends with the inner block, before the answer is awaited, so KeepAlive has
// to hold the requester until then. Both orders are tried because the answer may already have
// arrived when KeepAlive is called after the hand-over.
TEST_F(CoreFoundationCertificateRequesterTest, AnswersTheChallengeOnceAndLetsItselfGo)
{
    struct Case {
        const char* name;
        test::TestCertificatePtr leaf;
        bool keepAliveFirst;
        etCertificateValidationResult result;
    };
    const Case cases[] = {
        {"trusted", Certificates().server, true, eCERT_VALIDATION_TRUSTED},
        {"untrusted", Certificates().stranger, true, eCERT_VALIDATION_ERR_UNTRUSTED},
        {"keep-alive after the hand-over", Certificates().server, false, eCERT_VALIDATION_TRUSTED},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Read again for each case as its baseline: creating the requester must add one background
        // task, and the answer must end it.
        const std::size_t tasks = platform::system::RunningBackgroundTaskCount();
        std::promise<CCertificateValidationResult> answer;
        int calls = 0;
        std::weak_ptr<CCoreFoundationCertificateRequester> weak;
        {
            const std::shared_ptr<CCoreFoundationCertificateRequester> requester =
                CCoreFoundationCertificateRequester::Create(
                    Space("server.example.com", TrustOf(testCase.leaf)),
                    [&](const CCertificateValidationResult& result) {
                        // Counted before the promise is set, so the thread released by the future
                        // sees the new value.
                        ++calls;
                        answer.set_value(result);
                    });
            weak = requester;
            EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), tasks + 1);
            // The request is given a plain pointer to the requester, so the requester's lifetime
            // has to be secured separately.
            const CCertificateValidationRequest request(requester->GetServerTrust(), requester->GetServiceName(),
                                                        requester->GetPeerHostName(), requester->GetPeerPort(),
                                                        requester.get());
            if (testCase.keepAliveFirst) {
                requester->KeepAlive();
                manager->ValidateCertificates(request);
            } else {
                manager->ValidateCertificates(request);
                requester->KeepAlive();
            }
        }
        std::future<CCertificateValidationResult> future = answer.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future.get().m_eResult, testCase.result);
        // The future is ready while the callback may still be returning on its own thread.
        // Settling first gives the requester time to let go of itself and end its task before the
        // checks below.
        running.Settle();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), tasks);
    }
    // The log belongs to the fixture and gathers the three cases: the first and third are
    // accepted, the second is rejected.
    EXPECT_EQ(log.Matching("Certificate was accepted for host: server.example.com").size(), 2u);
    // The error string is OpenSSL's reason for the rejection.
    EXPECT_EQ(log.Matching("Certificate was rejected for host: server.example.com with error string: unable to get "
                           "local issuer certificate (error 20 at depth 0) and Error value: "
                           "eCERT_VALIDATION_ERR_UNTRUSTED")
                  .size(),
              1u);
}

// Plays the result arriving first, by calling the requester directly with no manager in between.
// The second result must not reach the callback, so the count stays at one.
TEST_F(CoreFoundationCertificateRequesterTest, AResultBeforeTheKeepAliveLeavesNothingHeld)
{
    const std::size_t tasks = platform::system::RunningBackgroundTaskCount();
    int calls = 0;
    std::weak_ptr<CCoreFoundationCertificateRequester> weak;
    {
        const std::shared_ptr<CCoreFoundationCertificateRequester> requester = CCoreFoundationCertificateRequester::Create(
            Space("", nullptr), [&](const CCertificateValidationResult&) { ++calls; });
        weak = requester;
        EXPECT_EQ(requester->GetPeerHostName(), "");
        const CCertificateValidationRequest request(nullptr, "", "", 443, requester.get());
        requester->OnCertificateValidationResult(request, CCertificateValidationResult());
        // The result that would end the hold has already come. A reference taken on itself now
        // would never be released, and weak would not expire.
        requester->KeepAlive();
        requester->OnCertificateValidationResult(request, CCertificateValidationResult());
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), tasks);
}

// Keeps each question, as a manager whose answer has not come yet.
class CHoldingManager : public ICertificateManager {
public:
    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return false; }
    // The stored request lets the test answer later through m_pRequester, which may be used only
    // while the requester still keeps itself alive.
    void ValidateCertificates(const CCertificateValidationRequest& request) override { held.push_back(request); }
    // Withdrawal is by request id, unlike the call CSilentManager counts, which names the
    // requester.
    void CancelCertificateValidation(std::uint32_t requestId) override { withdrawn.push_back(requestId); }
    std::vector<CCertificateValidationRequest> held;
    std::vector<std::uint32_t> withdrawn;
};

TEST(CoreFoundationCertificateRequesterCancel, WithdrawsAnUnansweredQuestionAndAnswersItCancelledOnce)
{
    for (const bool answeredFirst : {false, true}) {
        SCOPED_TRACE(answeredFirst ? "answered first" : "unanswered");
        const std::size_t tasks = platform::system::RunningBackgroundTaskCount();
        const auto manager = std::make_shared<CHoldingManager>();
        std::vector<etCertificateValidationResult> answers;
        // Only a weak pointer is kept, so the test itself does not hold the requester and expiry
        // shows when it has let go.
        std::weak_ptr<CCoreFoundationCertificateRequester> weak = EvaluateServerTrust(
            manager, Space("server.example.com", nullptr), false,
            [&](const CCertificateValidationResult& result) { answers.push_back(result.m_eResult); });
        ASSERT_EQ(manager->held.size(), 1u);
        EXPECT_FALSE(weak.expired()) << "an unanswered question keeps itself";
        if (answeredFirst) {
            const CCertificateValidationRequest& question = manager->held[0];
            question.m_pRequester->OnCertificateValidationResult(question, CCertificateValidationResult());
        } else {
            // The temporary from lock() holds the requester until the statement ends, even when
            // Cancel gives up the requester's hold on itself.
            weak.lock()->Cancel();
        }
        // Entered only if the requester is still alive at this point. A late Cancel must then add
        // neither a second answer nor a withdrawal, which the checks below would show.
        if (const auto requester = weak.lock()) {
            requester->Cancel();
        }
        EXPECT_TRUE(weak.expired());
        ASSERT_EQ(answers.size(), 1u);
        if (answeredFirst) {
            EXPECT_TRUE(manager->withdrawn.empty()) << "an answered question has nothing to withdraw";
        } else {
            EXPECT_EQ(answers[0], eCERT_VALIDATION_ERR_REQUEST_CANCELED);
            EXPECT_THAT(manager->withdrawn, ::testing::ElementsAre(manager->held[0].m_unRequestId));
        }
        EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), tasks);
    }
}

}  // namespace
}  // namespace vantorkit
