/*
 * Drives CAppCertificateManager against a provider that records its calls, and checks what the
 * manager does between the two sides. A validation goes from a requester through the manager to
 * the provider, and the answer comes back by request id to a requester still waiting for it. The
 * manager posts provider calls to the core thread, so a test settles the running hub before it
 * reads what the provider recorded. Status events travel the other way, from the provider on the
 * core thread to listeners on the host's queue. The last test takes a bare manager and checks how
 * the interface's default operations answer.
 */
#include "provider/certificate/AppCertificateManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/Log.h"
#include "platform/system/BackgroundTasks.h"
#include "provider/certificate/CertificateTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/RunningHub.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records what the manager asks of it; answers what a test sets.
class CRecordingProvider : public ICertificateProvider {
public:
    // Start, Shutdown and the two listener calls share one list, so a test can check their order
    // against each other and not just that they happened.
    void Start() override { calls.push_back("Start"); }
    void Shutdown() override { calls.push_back("Shutdown"); }
    bool IsStarted() override { return false; }
    void Suspend() override {}
    void Resume() override {}
    void AddListener(const std::weak_ptr<ICertificateProviderListener>& listener) override
    {
        calls.push_back("AddListener");
        // Kept weak, so the recorded listener, which is the manager itself, can still be destroyed
        // when the fixture resets its own pointer.
        this->listener = listener;
    }
    void RemoveListener(const std::weak_ptr<ICertificateProviderListener>&) override
    {
        calls.push_back("RemoveListener");
    }
    bool DeleteCertificateStore() override { return deleteAnswer; }
    CertificateStoreResult SetCertificates(const std::vector<std::string>&) override { return {}; }
    void SetSecurityPolicyConfiguration(const CSecurityPolicyConfiguration& newConfiguration) override
    {
        configuration = newConfiguration;
    }
    CSecurityPolicyConfiguration GetSecurityPolicyConfiguration() override { return configuration; }
    bool IsCertificateStoreCreated() override { return false; }
    void ValidateCertificates(const CCertificateValidationRequest& request) override
    {
        // The mutex guards validations and cancellations while calls arrive. The tests read both
        // lists without it, so they must settle the hub first.
        std::lock_guard<std::mutex> lock(mutex);
        validations.push_back(request);
    }
    std::vector<std::string> GetCertificates() override { return {}; }
    CertificateStoreResult SetClientIdentityCertificateChain(const platform::security::IdentityRef&,
                                                             const std::optional<CertificateArray>&) override
    {
        return {};
    }
    platform::security::IdentityRef GetClientIdentityFromCertAndPrivateKey(const std::string&,
                                                                          const std::string&) override
    {
        return nullptr;
    }
    platform::security::OSStatus DeleteClientIdentityFromKeyChain(const std::string&) override { return 0; }
    std::shared_ptr<IClientIdentity> GetClientIdentity() override { return identity; }
    CertificateStoreResult DeleteClientIdentityCertificateChain() override { return deleteIdentityAnswer; }
    std::string GetProviderValue() override { return {}; }
    void CancelCertificateValidations(const std::vector<std::uint32_t>& requestIds) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancellations.push_back(requestIds);
    }
    void StartSCEPClient(const CSCEPConfiguration& scep, bool onlyWithoutValidIdentity) override
    {
        // Stores the configuration by value, so a later change to the caller's object leaves this
        // entry as it was.
        enrollments.emplace_back(scep, onlyWithoutValidIdentity);
    }
    void StopSCEPClient() override {}
    bool IsIdentityCertificateExpired() override { return false; }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::weak_ptr<ICertificateProviderListener> listener;
    std::vector<CCertificateValidationRequest> validations;
    std::vector<std::vector<std::uint32_t>> cancellations;
    std::vector<std::pair<CSCEPConfiguration, bool>> enrollments;
    CSecurityPolicyConfiguration configuration;
    std::shared_ptr<IClientIdentity> identity;
    bool deleteAnswer = true;
    CertificateStoreResult deleteIdentityAnswer{eCERT_STORE_SUCCESS, 0, ""};
};

// Adds nothing but a public constructor, so what the tests observe is the behaviour of
// CAppCertificateManager itself.
class CTestManager : public CAppCertificateManager {
public:
    CTestManager(const std::shared_ptr<ICoreFacilities>& core, std::shared_ptr<ICertificateProvider> provider)
        : CAppCertificateManager(core, std::move(provider))
    {
    }
};

// Turns each event into one string, so a single ElementsAre checks kind, content and order
// together. An empty text with 5 days becomes "expiry 5".
class CRecordingStatusListener : public ICertificateStatusListener {
public:
    void OnCertificateExpiryNotification(const std::string& text, std::int32_t days) override
    {
        events.push_back("expiry " + text + std::to_string(days));
    }
    void OnCertificateEnrollmentNotification(const std::optional<CertificateArray>&,
                                             const platform::security::IdentityRef&,
                                             const CCertificateEnrollmentResult& result) override
    {
        events.push_back("enrollment " + std::to_string(result.m_eResult));
    }
    std::vector<std::string> events;
};

class AppCertificateManagerTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, which would take the two requesters away before the
    // manager that was given raw pointers to them. Resetting the manager first avoids that, and
    // settling then runs what it has posted while provider and hub still exist.
    ~AppCertificateManagerTest() override
    {
        manager.reset();
        running.Settle();
    }

    // Host and port are the same in every request made here, so the tests tell two questions of
    // one requester apart by m_unRequestId alone.
    CCertificateValidationRequest Request(ICertificateRequester* requester)
    {
        return CCertificateValidationRequest(nullptr, "", "server.example.com", 443, requester);
    }
    // The provider's answer, on the core thread as the provider gives it.
    void Answer(std::size_t validation, etCertificateValidationResult code)
    {
        // The lambda captures the arguments by reference and the tests look at the results
        // straight afterwards, so the answer must have been delivered by the time OnLoop returns.
        running.OnLoop([&] {
            // Hands back the request as the manager forwarded it, not the caller's original. If it
            // has not reached the provider yet, at() throws instead of reading past the end.
            manager->OnCertificateValidationResult(provider->validations.at(validation),
                                                   CCertificateValidationResult(code, 0, ""));
        });
    }

    // Declared first, so it captures from before the hub and the manager are built until after
    // both are gone. The manager comes after the hub and the provider because its initializer uses
    // them.
    test::CCapturingLogSink log;
    test::CRunningHub running;
    std::shared_ptr<CRecordingProvider> provider = std::make_shared<CRecordingProvider>();
    std::shared_ptr<CTestManager> manager = std::make_shared<CTestManager>(running.hub, provider);
    test::CRecordingRequester first;
    test::CRecordingRequester second;
};

// Cancelling does not take back a question already on its way: the provider still receives both,
// and the manager has to drop the first answer when it arrives.
TEST_F(AppCertificateManagerTest, OnlyRequestersStillWaitingHearTheirResult)
{
    const CCertificateValidationRequest one = Request(&first);
    const CCertificateValidationRequest two = Request(&second);
    manager->ValidateCertificates(one);
    manager->ValidateCertificates(two);
    manager->CancelCertificateValidations(&first);
    running.Settle();
    ASSERT_EQ(provider->validations.size(), 2u);
    // The provider answers the manager, under the caller's request id.
    EXPECT_EQ(provider->validations[0].m_pRequester, manager.get());
    EXPECT_EQ(provider->validations[0].m_unRequestId, one.m_unRequestId);
    // A cancellation by requester reaches the provider as a list of request ids. Here it is one
    // call with one id, and the second requester's question is left alone.
    EXPECT_THAT(provider->cancellations, ElementsAre(ElementsAre(one.m_unRequestId)));
    Answer(0, eCERT_VALIDATION_TRUSTED);
    Answer(1, eCERT_VALIDATION_ERR_EXPIRED);
    EXPECT_TRUE(first.Results().empty());
    ASSERT_EQ(second.Results().size(), 1u);
    EXPECT_EQ(second.Results()[0].first, two.m_unRequestId);
    EXPECT_EQ(second.Results()[0].second.m_eResult, eCERT_VALIDATION_ERR_EXPIRED);
    // Every result is logged, the dropped one too.
    EXPECT_EQ(log.Matching("[SECURITY] INFO CCertificateManagerSecurityLogger::LogCertificateValidationResult(): "
                           "[Request id = " +
                           std::to_string(one.m_unRequestId) + "] Certificate validation passed.")
                  .size(),
              1u);
}

// The manager does not filter by what is pending. A requester without questions yields an empty
// list, and the unknown id 4242 is passed on unchanged.
TEST_F(AppCertificateManagerTest, CancellationsArePostedEvenForNothingPending)
{
    manager->CancelCertificateValidations(&first);
    manager->CancelCertificateValidation(4242);
    running.Settle();
    EXPECT_THAT(provider->cancellations, ElementsAre(ElementsAre(), ElementsAre(4242u)));
}

// Three pending validations share one background task. Withdrawing question 1 leaves 0 and 2, its
// late answer changes nothing, the answer to 0 leaves 2, and the answer to 2 ends the task. Two
// results arrive in total.
TEST_F(AppCertificateManagerTest, WakeLockHeldUntilTheLastPendingResult)
{
    // Counts are compared with this starting value, because the counter is a free function and not
    // tied to this manager.
    const std::size_t before = platform::system::RunningBackgroundTaskCount();
    for (int i = 0; i < 3; ++i) {
        manager->ValidateCertificates(Request(&first));
    }
    running.Settle();
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before + 1);
    EXPECT_EQ(log.Matching("CMobileWakeLock: CAppCertificateManager::ValidateCertificates").size() >= 1, true);
    manager->CancelCertificateValidation(provider->validations[1].m_unRequestId);
    Answer(1, eCERT_VALIDATION_TRUSTED);
    Answer(0, eCERT_VALIDATION_TRUSTED);
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before + 1);
    Answer(2, eCERT_VALIDATION_TRUSTED);
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);
    EXPECT_EQ(first.Results().size(), 2u);
}

TEST_F(AppCertificateManagerTest, ShutdownAnswersEveryWaitingRequesterCancelledOnce)
{
    const std::size_t before = platform::system::RunningBackgroundTaskCount();
    const CCertificateValidationRequest one = Request(&first);
    const CCertificateValidationRequest two = Request(&second);
    // Shares its requester with the request before it, so the test shows that withdrawing by id
    // affects that one question and not its neighbour.
    const CCertificateValidationRequest withdrawn = Request(&second);
    manager->ValidateCertificates(one);
    manager->ValidateCertificates(two);
    manager->ValidateCertificates(withdrawn);
    manager->CancelCertificateValidation(withdrawn.m_unRequestId);
    running.Settle();
    // The results and the task count are read without settling again, so Shutdown must have
    // answered the waiting requesters and released the wake lock before it returns.
    manager->Shutdown();
    ASSERT_EQ(first.Results().size(), 1u);
    EXPECT_EQ(first.Results()[0].first, one.m_unRequestId);
    EXPECT_EQ(first.Results()[0].second.m_eResult, eCERT_VALIDATION_ERR_REQUEST_CANCELED);
    ASSERT_EQ(second.Results().size(), 1u) << "a withdrawn question is not answered";
    EXPECT_EQ(second.Results()[0].first, two.m_unRequestId);
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);
    // A late answer from the provider reaches nobody.
    Answer(0, eCERT_VALIDATION_TRUSTED);
    EXPECT_EQ(first.Results().size(), 1u);
}

// The wake lock must also go when no answer ever comes. The count is read directly after each
// cancellation, before settling, so the release belongs to the cancelling call and not to the
// posted work.
TEST_F(AppCertificateManagerTest, WithdrawingTheLastWaitingQuestionLetsTheWakeLockGo)
{
    const std::size_t before = platform::system::RunningBackgroundTaskCount();
    const CCertificateValidationRequest one = Request(&first);
    manager->ValidateCertificates(one);
    manager->ValidateCertificates(Request(&second));
    running.Settle();
    manager->CancelCertificateValidation(one.m_unRequestId);
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before + 1);
    manager->CancelCertificateValidations(&second);
    EXPECT_EQ(platform::system::RunningBackgroundTaskCount(), before);
    running.Settle();
}

TEST_F(AppCertificateManagerTest, EnrollLogsNoPassword)
{
    CSCEPConfiguration scep;
    scep.m_sURL = "https://scep.example.com/";
    scep.m_sCN = "client";
    scep.m_sPassword = "challenge-secret";
    scep.m_nKeySize = 2048;
    manager->Enroll(scep);
    // Cleared before the hub settles, yet the first recorded enrolment must still carry the
    // password. The manager therefore has to take its own copy when Enroll is called.
    scep.m_sPassword.clear();
    manager->Enroll(scep);
    running.Settle();
    EXPECT_EQ(log.Matching("challenge-secret").size(), 0u);
    // A password that is set shows as four stars whatever its length, and an empty one shows as
    // nothing, so the log still tells the two cases apart.
    EXPECT_EQ(log.Matching(", Password: ****, Keysize: 2048, Wait: 0").size(), 1u);
    EXPECT_EQ(log.Matching(", Password: , Keysize: 2048").size(), 1u);
    EXPECT_EQ(log.Matching("[SECURITY] INFO CAppCertificateManager::Enroll()Enrollment started: URL: "
                           "https://scep.example.com/, CN: client")
                  .size(),
              2u);
    ASSERT_EQ(provider->enrollments.size(), 2u);
    // Enroll passes false, so the provider is to enrol even when a valid identity exists. Masking
    // concerns the log alone, and the provider receives the real password.
    EXPECT_FALSE(provider->enrollments[0].second);
    EXPECT_EQ(provider->enrollments[0].first.m_sPassword, "challenge-secret");
}

TEST_F(AppCertificateManagerTest, StatusListenersHearOnTheHostsQueue)
{
    CRecordingStatusListener kept;
    CRecordingStatusListener removed;
    manager->AddListener(&kept);
    // A second registration of the same listener must not double its events, and the null one
    // further down must be ignored.
    manager->AddListener(&kept);
    manager->AddListener(&removed);
    manager->AddListener(nullptr);
    manager->Start();
    // The manager registers with the provider before starting it, so it is already listening when
    // the first notification can come.
    EXPECT_THAT(provider->calls, ElementsAre("AddListener", "Start"));
    const std::shared_ptr<ICertificateProviderListener> listener = provider->listener.lock();
    ASSERT_EQ(listener.get(), static_cast<ICertificateProviderListener*>(manager.get()));
    running.OnLoop([&] {
        listener->OnCertificateExpiryNotification("", 5);
        listener->OnCertificateEnrollmentNotification(std::nullopt, nullptr,
                                                      CCertificateEnrollmentResult(eCERT_ENROLLMENT_SUCCESS, 0, ""));
    });
    // Nothing reaches a listener on the core thread; a listener gone before the queue runs hears nothing.
    EXPECT_TRUE(kept.events.empty());
    // Both events are already queued at this point. The removed listener still hears nothing, so
    // the list of listeners has to be consulted at delivery and not at queueing.
    manager->RemoveListener(&removed);
    running.DrainHost();
    EXPECT_THAT(kept.events, ElementsAre("expiry 5", "enrollment 1"));
    EXPECT_TRUE(removed.events.empty());
    manager->Shutdown();
    // Shutdown mirrors the start: the manager unregisters first and then shuts the provider down.
    EXPECT_THAT(provider->calls, ElementsAre("AddListener", "Start", "RemoveListener", "Shutdown"));
}

TEST_F(AppCertificateManagerTest, StoreOperationsLogTheirOutcome)
{
    provider->deleteIdentityAnswer = CertificateStoreResult(eCERT_STORE_ERR_INTERNAL_ERROR, 0, "no keychain");
    // The provider's result comes back unchanged, while its message and code also go to the log as
    // a warning.
    EXPECT_EQ(manager->DeleteClientIdentityCertificateChain(), provider->deleteIdentityAnswer);
    EXPECT_EQ(log.Matching("[SECURITY] WARN CAppCertificateManager::DeleteClientIdentityCertificateChain()Delete client "
                           "identity certificate store failed with following details: no keychain:  ( error = "
                           "0x3(eCERT_STORE_ERR_INTERNAL_ERROR)).")
                  .size(),
              1u);
    provider->deleteAnswer = false;
    EXPECT_FALSE(manager->DeleteCertificateStore());
    EXPECT_EQ(log.Matching("Failed to delete certificate store, some of the components failed to be deleted.").size(),
              1u);

    CSecurityPolicyConfiguration configuration;
    configuration.m_bPrivateTrustStoreEnabled = true;
    configuration.m_sCertificateStorePassword = "store-secret";
    manager->SetSecurityPolicyConfiguration(configuration);
    EXPECT_TRUE(manager->IsPrivateTrustStoreEnabled());
    EXPECT_EQ(log.Matching("Changing security settings.\nOld values: CSecurityPolicyConfiguration {").size(), 1u);
    EXPECT_EQ(log.Matching("New values: CSecurityPolicyConfiguration {").size(), 1u);
    // The old and new settings are both written out in the log, so the store password must be left
    // out of that text.
    EXPECT_TRUE(log.Matching("store-secret").empty());

    // The provider has no identity object here. The manager must turn that null pointer into a
    // null reference and an absent chain instead of dereferencing it.
    EXPECT_EQ(manager->GetClientIdentityRef(), nullptr);
    EXPECT_FALSE(manager->GetClientIdentityCertificateChain().has_value());
}

// A manager that offers only the first three operations.
class CBareManager : public ICertificateManager {
public:
    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return true; }
};

// A question put to a manager that cannot validate is answered at once with an error, so the
// requester is not left waiting and does not take silence for consent. The store operations
// likewise report something other than success.
TEST(CertificateManagerInterface, OperationsAManagerDoesNotOfferFailClosed)
{
    std::shared_ptr<ICertificateManager> manager = std::make_shared<CBareManager>();
    test::CRecordingRequester requester;
    manager->ValidateCertificates(CCertificateValidationRequest(nullptr, "", "h", 1, &requester));
    ASSERT_EQ(requester.Results().size(), 1u);
    EXPECT_EQ(requester.Results()[0].second.m_eResult, eCERT_VALIDATION_ERR_INTERNAL_ERROR);
    EXPECT_EQ(manager->GetClientIdentityRef(), nullptr);
    EXPECT_FALSE(manager->GetClientIdentityCertificateChain().has_value());
    EXPECT_NE(manager->SetCertificates({"x"}).m_eCode, eCERT_STORE_SUCCESS);
    EXPECT_NE(manager->DeleteClientIdentityCertificateChain().m_eCode, eCERT_STORE_SUCCESS);

    std::ostringstream text;
    text << TrustStoreStateLogItem{&manager} << " | ";
    std::shared_ptr<ICertificateManager> none;
    // The log item takes a pointer to the shared pointer. This address is valid but the shared
    // pointer behind it is empty, and that is what selects the second text.
    text << TrustStoreStateLogItem{&none};
    EXPECT_EQ(text.str(), "Private trust store enabled. | No certificate manager!");
}

}  // namespace
}  // namespace vantorkit
