// The certificate provider's stores, client identity, expiry warnings and
// enrollment results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "provider/certificate/CertificateTestSupport.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "provider/certificate/apple/AppleCertificateProvider.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

using test::CertificateSpec;
using test::TestCertificatePtr;
using ::testing::HasSubstr;

// Seconds in a day. The certificate specs give their times in seconds relative to now, so -2 *
// kDay means two days ago.
constexpr std::int64_t kDay = 86400;

// Keeps just the permission bits, so a directory with mode 040700 gives 0700. If stat fails, the
// zeroed structure gives 0 and the failure is reported with the path.
mode_t Mode(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// Members are initialized in the order they are declared. The authority must stay first, because
// Client signs the other three with it.
struct Identities {
    TestCertificatePtr authority = test::IssueAuthority("/O=Kit Test/CN=Client CA");
    TestCertificatePtr first = Client("/CN=first client", {test::KeyKind::kEC, 256, 1});
    TestCertificatePtr second = Client("/CN=second client", {test::KeyKind::kEC, 256, 2});
    // 1024 bits lie below the 2048 that ProviderIdentityTest sets as the minimum for RSA keys, so
    // this identity is the one the store must refuse.
    TestCertificatePtr shortKey = Client("/CN=short key", {test::KeyKind::kRSA, 1024});

    TestCertificatePtr Client(const std::string& subject, test::KeySpec key)
    {
        CertificateSpec spec;
        spec.subject = subject;
        spec.key = key;
        spec.extensions = {"extendedKeyUsage=clientAuth"};
        return test::IssueCertificate(spec, authority.get());
    }
};

// Built on first use and then shared by the tests of this process, so keys and certificates are
// generated once. Tests must treat them as read-only. The object is not deleted, so no destructor
// runs for it at exit.
Identities& IDs()
{
    static Identities* identities = new Identities();
    return *identities;
}

// Leaf first, then its issuer. The save and load test relies on this order when it expects the
// authority at index 1.
CertificateArray Chain(const TestCertificatePtr& leaf) { return {leaf->Ref(), IDs().authority->Ref()}; }

class ProviderIdentityTest : public ::testing::Test {
protected:
    ProviderIdentityTest() { configuration.m_nMinimumRSAKeyLength = 2048; }
    void TearDown() override { Drop(); }

    // Builds a provider from the current configuration on the same scratch directory each time, so
    // a second call finds what the first provider saved. Call Drop before calling it again, or the
    // old provider is released without a Shutdown. The provider is not started here.
    std::shared_ptr<CAppleCertificateProvider> Make()
    {
        // The hub gets its security policy before the provider exists, from the same configuration
        // the provider receives, so both work with the same limits.
        running.hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(configuration));
        provider = CAppleCertificateProvider::Create(running.hub, configuration, data.Path().string());
        provider->AddListener(listener);
        return provider;
    }
    // Shuts the provider down on the loop thread and then releases it. Without a provider it does
    // nothing, so TearDown may follow a test that has already dropped it.
    void Drop()
    {
        if (provider) {
            running.OnLoop([&] { provider->Shutdown(); });
            provider.reset();
        }
    }
    // Compares the certificate of the identity in use and not its key. GetClientIdentity is
    // dereferenced unchecked, so it must return an object even when no identity is set; a null
    // identity inside it gives false.
    bool Holds(const TestCertificatePtr& certificate)
    {
        const platform::security::IdentityRef identity = provider->GetClientIdentity()->GetIdentity();
        return identity && identity->GetCertificate()->IsEqual(*certificate->Ref());
    }
    // Opens the keychain directory directly instead of asking the provider, so a test sees what is
    // really saved. The password in configuration must be the one the provider saved with.
    bool InKeychain(const platform::security::IdentityRef& identity)
    {
        platform::security::Keychain::Match match;
        return platform::security::Keychain::AtDirectory(data.File("Keychain"),
                                                         configuration.m_sCertificateStorePassword)
                   ->CopyMatchingValue(identity, &match) == platform::security::errSecSuccess;
    }

    test::CCapturingLogSink log;
    test::CRunningHub running;
    test::CScratchDirectory data;
    CSecurityPolicyConfiguration configuration;
    // Outlives the individual providers and is added to each one Make creates, so its enrollments
    // keep counting across a Drop and a Make.
    std::shared_ptr<test::CRecordingProviderListener> listener = std::make_shared<test::CRecordingProviderListener>();
    std::shared_ptr<CAppleCertificateProvider> provider;
};

TEST_F(ProviderIdentityTest, PrivateTrustStore)
{
    Make();
    // An empty list is an error and does not create a store, which the check two lines down
    // confirms.
    const CertificateStoreResult none = provider->SetCertificates({});
    EXPECT_EQ(none, CertificateStoreResult(eCERT_STORE_ERR_CERT_ERROR, 0, "Certificates are not available."));
    EXPECT_FALSE(provider->IsCertificateStoreCreated());

    const std::vector<std::string> pems{IDs().authority->Pem(), IDs().first->Pem()};
    EXPECT_EQ(provider->SetCertificates(pems), CertificateStoreResult(eCERT_STORE_SUCCESS, 0, ""));
    EXPECT_TRUE(provider->IsCertificateStoreCreated());
    // The directory is open to its owner alone, and so is each file in it, since the entries are
    // certificates the provider trusts.
    EXPECT_EQ(Mode(data.File("TrustStore")), 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(data.File("TrustStore"))) {
        EXPECT_EQ(entry.path().extension(), ".der");
        EXPECT_EQ(Mode(entry.path()), 0600u);
    }
    // Listed only while the private store is enabled.
    EXPECT_TRUE(provider->GetCertificates().empty());
    EXPECT_EQ(log.Matching("Cannot retrieve certificates from system certificate store.").size(), 1u);
    configuration.m_bPrivateTrustStoreEnabled = true;
    provider->SetSecurityPolicyConfiguration(configuration);
    const std::vector<std::string> listed = provider->GetCertificates();
    // Compared as sets, because the order in which the store lists its certificates is not part of
    // the contract.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(pems.begin(), pems.end()));

    // A text that is no certificate leaves the store empty; the store's code 2 reads as 6.
    const CertificateStoreResult bad = provider->SetCertificates({IDs().authority->Pem(), "no certificate"});
    EXPECT_EQ(bad, CertificateStoreResult(eCERT_STORE_ERR_CERT_STORE_ERROR, 0,
                                          "Invalid/Corrupted certificate or unsupported encoding type.. "));
    EXPECT_TRUE(provider->GetCertificates().empty());
    EXPECT_TRUE(provider->DeleteCertificateStore());
    EXPECT_FALSE(provider->IsCertificateStoreCreated());
}

// Follows one identity from an empty store through saving, reloading by a second provider and
// deletion, looking at both the provider's answers and the files on disk.
TEST_F(ProviderIdentityTest, ClientIdentitySaveLoadDelete)
{
    Make();
    EXPECT_FALSE(provider->GetClientIdentity()->IsSet());
    EXPECT_EQ(provider->SetClientIdentityCertificateChain(IDs().first->Identity(), Chain(IDs().first)),
              CertificateStoreResult(eCERT_STORE_SUCCESS, 0, ""));
    EXPECT_TRUE(Holds(IDs().first));
    EXPECT_EQ(Mode(data.File("Keychain")), 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(data.File("Keychain"))) {
        EXPECT_EQ(Mode(entry.path()), 0600u) << entry.path();
    }
    EXPECT_EQ(Mode(data.File("UserDefaults.json")), 0600u);

    // A provider made later finds the identity with its chain.
    Drop();
    Make();
    ASSERT_TRUE(provider->GetClientIdentity()->IsSet());
    EXPECT_TRUE(Holds(IDs().first));
    const std::optional<CertificateArray> chain = provider->GetClientIdentity()->GetCertificateChain();
    ASSERT_TRUE(chain.has_value());
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_TRUE((*chain)[1]->IsEqual(*IDs().authority->Ref()));
    EXPECT_FALSE(provider->IsIdentityCertificateExpired());

    EXPECT_EQ(provider->DeleteClientIdentityCertificateChain(), CertificateStoreResult(eCERT_STORE_SUCCESS, 0, ""));
    EXPECT_FALSE(provider->GetClientIdentity()->IsSet());
    // Deletion has to clear three places: the identity in memory, the keychain entry and the
    // reference in the user defaults. A leftover in the last two could bring the identity back for
    // the next provider.
    EXPECT_FALSE(InKeychain(IDs().first->Identity()));
    EXPECT_FALSE(platform::foundation::NSUserDefaults::defaultsAtPath(data.File("UserDefaults.json"))
                     ->dataForKey(VTAppleCertificateStore::kIdentityReferenceKey));
    // No identity counts as not expired, so callers that need to know whether one exists must ask
    // for that separately.
    EXPECT_FALSE(provider->IsIdentityCertificateExpired());
    EXPECT_EQ(log.Matching("Empty client identity chain").size(), 1u);
    Drop();
    Make();
    EXPECT_FALSE(provider->GetClientIdentity()->IsSet());
    // Deleting when nothing is saved succeeds.
    EXPECT_EQ(provider->DeleteClientIdentityCertificateChain().m_eCode, eCERT_STORE_SUCCESS);
}

TEST_F(ProviderIdentityTest, IdentitiesTheStoreRefuses)
{
    Make();
    // A null identity is reported as a result with its own message and does not crash the call.
    EXPECT_EQ(provider->SetClientIdentityCertificateChain(nullptr, std::nullopt),
              CertificateStoreResult(eCERT_STORE_ERR_INTERNAL_ERROR, 0, "SecIdentityRef is NULL."));
    EXPECT_EQ(provider->SetClientIdentityCertificateChain(IDs().shortKey->Identity(), Chain(IDs().shortKey)),
              CertificateStoreResult(eCERT_STORE_ERR_KEY_LENGTH_TOO_SMALL, 0,
                                     "Certificate does not comply with the security policy."));
    // The refusal must leave no trace: the identity is neither in use nor written to the keychain.
    EXPECT_FALSE(provider->GetClientIdentity()->IsSet());
    EXPECT_FALSE(InKeychain(IDs().shortKey->Identity()));
    // Without a chain the identity's own certificate is its chain.
    EXPECT_EQ(provider->SetClientIdentityCertificateChain(IDs().second->Identity(), std::nullopt).m_eCode,
              eCERT_STORE_SUCCESS);
    ASSERT_EQ(provider->GetClientIdentity()->GetCertificateChain()->size(), 1u);
    Drop();
    Make();
    EXPECT_TRUE(Holds(IDs().second));
    // The chain of one certificate survives the reload as well, so a later provider does not add
    // the issuer to it.
    EXPECT_EQ(provider->GetClientIdentity()->GetCertificateChain()->size(), 1u);
}

// What each store error stands for; codes the table does not name are store errors.
TEST(ProviderStoreErrors, EachCodeMapsToItsResult)
{
    const struct {
        std::int64_t code;
        etCertificateStoreResult result;
    } cases[] = {
        {1, eCERT_STORE_SUCCESS},
        {3, eCERT_STORE_ERR_INTERNAL_ERROR},
        {4, eCERT_STORE_ERR_CERT_STORE_CREATION_FAILURE},
        {5, eCERT_STORE_ERR_CERT_STORE_EXISTS},
        {0, eCERT_STORE_ERR_CERT_STORE_ERROR},
        {2, eCERT_STORE_ERR_CERT_STORE_ERROR},
        {6, eCERT_STORE_ERR_CERT_STORE_ERROR},
        {-25300, eCERT_STORE_ERR_CERT_STORE_ERROR},
    };
    for (const auto& c : cases) {
        const auto error = platform::foundation::NSError::errorWithDomain(
            VTAppleCertificateStore::kErrorDomain, c.code,
            {{platform::foundation::NSLocalizedDescriptionKey, std::string("What. why")}});
        EXPECT_EQ(CAppleCertificateProvider::GetCertificateStoreResultFromNSError(error),
                  CertificateStoreResult(c.result, 0, "What. why"))
            << c.code;
    }
    // A null error means that nothing went wrong, so it maps to success with an empty message.
    EXPECT_EQ(CAppleCertificateProvider::GetCertificateStoreResultFromNSError(nullptr),
              CertificateStoreResult(eCERT_STORE_SUCCESS, 0, ""));
}

TEST_F(ProviderIdentityTest, WithoutADataDirectoryNothingIsKept)
{
    running.hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(configuration));
    // Calls Create directly, because Make passes the scratch directory. No listener is added, so
    // this test looks at return values alone.
    provider = CAppleCertificateProvider::Create(running.hub, configuration, "");
    EXPECT_EQ(provider->SetCertificates({IDs().authority->Pem()}).m_eCode, eCERT_STORE_ERR_CERT_STORE_CREATION_FAILURE);
    EXPECT_FALSE(provider->IsCertificateStoreCreated());
    EXPECT_NE(provider->SetClientIdentityCertificateChain(IDs().first->Identity(), Chain(IDs().first)).m_eCode,
              eCERT_STORE_SUCCESS);
    // Saving failed, so the identity must not be in use either. Otherwise it would work until the
    // next start and then be gone.
    EXPECT_FALSE(provider->GetClientIdentity()->IsSet());
    // The two deletions differ on purpose here: the keychain call reports that no item was found,
    // while deleting the whole chain counts an empty store as success.
    EXPECT_EQ(provider->DeleteClientIdentityFromKeyChain(IDs().first->Pem()), platform::security::errSecItemNotFound);
    EXPECT_EQ(provider->DeleteClientIdentityCertificateChain().m_eCode, eCERT_STORE_SUCCESS);
}

// Three enrolments that end badly must each leave the first identity in place, and a fourth that
// succeeds must replace it on disk too.
TEST_F(ProviderIdentityTest, EnrollmentResultsAndRenewal)
{
    Make();
    ASSERT_EQ(provider->SetClientIdentityCertificateChain(IDs().first->Identity(), Chain(IDs().first)).m_eCode,
              eCERT_STORE_SUCCESS);
    running.OnLoop([&] {
        // A failure reaches the listeners as it came.
        provider->NotifyEnrollmentCertificateStatus(
            {}, "", CCertificateEnrollmentResult(eCERT_ENROLLMENT_ERR_REQUEST_PENDING, 0, "pending"));
        // A renewal that cannot be saved keeps the identity there was.
        provider->NotifyEnrollmentCertificateStatus(
            {IDs().shortKey->Pem(), IDs().authority->Pem()}, IDs().shortKey->KeyPem(),
            CCertificateEnrollmentResult(eCERT_ENROLLMENT_SUCCESS, 0, "issued"));
        // A key that is no key.
        provider->NotifyEnrollmentCertificateStatus({IDs().second->Pem()}, "garbage",
                                                    CCertificateEnrollmentResult(eCERT_ENROLLMENT_SUCCESS, 0, ""));
    });
    ASSERT_EQ(listener->enrollments.size(), 3u);
    EXPECT_EQ(listener->enrollments[0].result.m_eResult, eCERT_ENROLLMENT_ERR_REQUEST_PENDING);
    EXPECT_EQ(listener->enrollments[0].result.m_sMessage, "pending");
    EXPECT_FALSE(listener->enrollments[0].chain.has_value());
    EXPECT_EQ(listener->enrollments[0].identity, nullptr);
    // The enrolment itself succeeded, but the 1024-bit key fails the policy when the identity is
    // saved. The result code is replaced by the save error while the message "issued" is kept.
    EXPECT_EQ(listener->enrollments[1].result.m_eResult, eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY);
    EXPECT_EQ(listener->enrollments[1].result.m_sMessage, "issued");
    EXPECT_EQ(listener->enrollments[1].identity, nullptr);
    EXPECT_EQ(listener->enrollments[2].result.m_eResult, eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY);
    EXPECT_THAT(listener->enrollments[2].result.m_sMessage,
                HasSubstr("Failed to retrieve the certificate chain and private key. "));
    // Still the first identity, in use and in the keychain, after two renewals that could not be
    // saved. The old one may be removed only once its successor is stored.
    EXPECT_TRUE(Holds(IDs().first));
    EXPECT_TRUE(InKeychain(IDs().first->Identity()));

    // A renewal that works replaces the identity and removes the old one.
    running.OnLoop([&] {
        provider->NotifyEnrollmentCertificateStatus({IDs().second->Pem()}, IDs().second->KeyPem(),
                                                    CCertificateEnrollmentResult(eCERT_ENROLLMENT_SUCCESS, 0, ""));
    });
    ASSERT_EQ(listener->enrollments.size(), 4u);
    EXPECT_EQ(listener->enrollments[3].result.m_eResult, eCERT_ENROLLMENT_SUCCESS);
    // The notification came with an empty message, and the provider fills in this text on success.
    EXPECT_EQ(listener->enrollments[3].result.m_sMessage, "Enrollment succeeded.");
    ASSERT_NE(listener->enrollments[3].identity, nullptr);
    EXPECT_TRUE(Holds(IDs().second));
    // The replaced identity must leave the keychain, so that old keys do not pile up with every
    // renewal.
    EXPECT_FALSE(InKeychain(IDs().first->Identity()));
    Drop();
    Make();
    EXPECT_TRUE(Holds(IDs().second));
}

TEST_F(ProviderIdentityTest, KeychainByIssuerAndIdentitiesFromPEM)
{
    Make();
    ASSERT_EQ(provider->SetClientIdentityCertificateChain(IDs().first->Identity(), Chain(IDs().first)).m_eCode,
              eCERT_STORE_SUCCESS);
    // The certificate passed in is the second one, which was not saved, yet the first is deleted.
    // Both come from the same authority, and the match is by issuer, not by certificate. The
    // repeated call then finds nothing.
    EXPECT_EQ(provider->DeleteClientIdentityFromKeyChain(IDs().second->Pem()), platform::security::errSecSuccess);
    EXPECT_FALSE(InKeychain(IDs().first->Identity()));
    EXPECT_EQ(provider->DeleteClientIdentityFromKeyChain(IDs().second->Pem()), platform::security::errSecItemNotFound);
    EXPECT_EQ(log.Matching(" Cannot extract the identity from keychain : error code: -25300").size(), 1u);

    // Building an identity from PEM text must work with and without a store password, so both
    // settings are run through the same steps.
    for (const char* password : {"", "store password"}) {
        configuration.m_sCertificateStorePassword = password;
        provider->SetSecurityPolicyConfiguration(configuration);
        const platform::security::IdentityRef identity =
            provider->GetClientIdentityFromCertAndPrivateKey(IDs().second->Pem(), IDs().second->KeyPem());
        ASSERT_NE(identity, nullptr) << password;
        EXPECT_TRUE(identity->GetCertificate()->IsEqual(*IDs().second->Ref()));
    }
    // The certificate and the key belong to different identities, so no identity may come out of
    // them.
    EXPECT_EQ(provider->GetClientIdentityFromCertAndPrivateKey(IDs().second->Pem(), IDs().first->KeyPem()), nullptr);
}

TEST_F(ProviderIdentityTest, EnrollmentStartsOnlyWithoutAValidIdentityWhenAsked)
{
    Make();
    // Without a server URL an enrolment that starts ends at once.
    CSCEPConfiguration scep;
    // Each enrolment that really starts adds one failed result, so the size of enrollments shows
    // whether StartSCEPClient went ahead. It runs 1, 1, 2, 3 through this test.
    running.OnLoop([&] { provider->StartSCEPClient(scep, true); });
    ASSERT_EQ(listener->enrollments.size(), 1u);
    EXPECT_EQ(listener->enrollments[0].result.m_eResult, eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION);
    EXPECT_EQ(listener->enrollments[0].result.m_sMessage, "SCEP Client is not configured.");

    CertificateSpec oneSecond;
    // Valid for another 60 seconds, which is enough for the identity to count as valid while the
    // checks below run.
    oneSecond.notAfter = 60;
    const TestCertificatePtr shortLived = test::IssueCertificate(oneSecond, IDs().authority.get());
    ASSERT_EQ(provider->SetClientIdentityCertificateChain(shortLived->Identity(), std::nullopt).m_eCode,
              eCERT_STORE_SUCCESS);
    running.OnLoop([&] { provider->StartSCEPClient(scep, true); });
    EXPECT_EQ(listener->enrollments.size(), 1u);
    EXPECT_EQ(log.Matching("The identity certificate exists.").size(), 1u);
    // With false the valid identity is not considered, so the enrolment starts and the count rises
    // to 2.
    running.OnLoop([&] { provider->StartSCEPClient(scep, false); });
    EXPECT_EQ(listener->enrollments.size(), 2u);

    CertificateSpec expired;
    expired.notBefore = -2 * kDay;
    expired.notAfter = -kDay;
    const TestCertificatePtr old = test::IssueCertificate(expired, IDs().authority.get());
    // The store accepts a certificate that has already expired. Expiry matters afterwards, when
    // the provider decides whether the identity is still valid.
    ASSERT_EQ(provider->SetClientIdentityCertificateChain(old->Identity(), std::nullopt).m_eCode, eCERT_STORE_SUCCESS);
    EXPECT_TRUE(provider->IsIdentityCertificateExpired());
    // An expired identity counts like none at all, so the enrolment starts even though it was
    // asked to respect a valid one.
    running.OnLoop([&] { provider->StartSCEPClient(scep, true); });
    EXPECT_EQ(listener->enrollments.size(), 3u);
}

// The expiry warnings on a loop whose clock the test moves.
class ProviderExpiryTest : public ::testing::Test {
protected:
    // Runs until the loop has waited for the timer the given number of times.
    std::vector<std::uint64_t> RunTimers(const TestCertificatePtr& identity, std::int32_t renewalValue,
                                         std::size_t timers)
    {
        CSecurityPolicyConfiguration configuration;
        configuration.m_nCertificateRenewalValue = renewalValue;
        hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(configuration));
        provider = CAppleCertificateProvider::Create(hub, configuration, data.Path().string());
        provider->AddListener(listener);
        EXPECT_EQ(provider->SetClientIdentityCertificateChain(identity->Identity(), std::nullopt).m_eCode,
                  eCERT_STORE_SUCCESS);
        std::vector<std::uint64_t> waits;
        // Receives the length of each wait in milliseconds before the loop would sleep. Returning
        // limit lets the whole wait pass at once, so a pause of twelve hours costs the test no
        // time.
        loop->waitHook = [&](std::uint64_t limit) {
            waits.push_back(limit);
            // The stop comes one wait after the requested number, so the last requested timer
            // still fires and its check still runs. With timers at 2, three waits are recorded and
            // the third ends the run.
            if (waits.size() > timers) {
                loop->Stop();
                return std::uint64_t{0};
            }
            return limit;
        };
        provider->Start();
        // Runs the loop on the test's own thread and returns after Stop, which is why Shutdown
        // below can be called directly.
        loop->Run();
        // Removes the extra wait during which the loop was stopped, leaving one entry for each
        // timer that fired.
        waits.pop_back();
        provider->Shutdown();
        return waits;
    }

    test::CCapturingLogSink log;
    // The loop comes before the hub because the hub is constructed from it.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    test::CScratchDirectory data;
    std::shared_ptr<test::CRecordingProviderListener> listener = std::make_shared<test::CRecordingProviderListener>();
    std::shared_ptr<CAppleCertificateProvider> provider;
};

TEST_F(ProviderExpiryTest, FirstCheckThenTheRenewalPointPlusThreeSeconds)
{
    CertificateSpec spec;
    spec.notBefore = -10 * kDay;
    spec.notAfter = 90 * kDay;
    // Taken before the certificate is issued, so the measured time covers at least the span by
    // which the provider's clock reading can differ from the moment of issue.
    const auto issued = std::chrono::steady_clock::now();
    const std::vector<std::uint64_t> waits = RunTimers(test::IssueCertificate(spec, IDs().authority.get()), 90, 2);
    // The wall clock moved on meanwhile by this much at most (and the times count whole seconds).
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - issued);
    const std::uint64_t slackMs = (static_cast<std::uint64_t>(passed.count()) + 1) * 1000;
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], 3000u);
    // The renewal point lies at 90 % of the 100 days from 10 days ago, and 3 s on.
    const std::uint64_t expected = (80 * kDay + 3) * 1000;
    EXPECT_LE(waits[1], expected);
    // The provider reads the clock after the certificate was issued, so its wait can be shorter
    // than expected but not longer. The slack allows for the elapsed seconds plus one for
    // rounding.
    EXPECT_GE(waits[1] + slackMs, expected);
    // The second timer fires on the loop's clock while the wall clock has hardly moved. The
    // renewal point is therefore still ahead for both checks, and neither of them warns.
    EXPECT_TRUE(listener->expiries.empty());
    EXPECT_EQ(log.Matching("[SECURITY] INFO void vantorkit::CAppleCertificateProvider::CheckIdentityExpirationDate():")
                  .size(),
              2u);
}

TEST_F(ProviderExpiryTest, PastTheRenewalPointEveryTwelveHours)
{
    CertificateSpec spec;
    spec.notBefore = -95 * kDay;
    // The extra hour keeps the remaining time above five full days while the test runs, so the
    // count of whole days stays 5. The renewal point, at 90 % of the span, passed about five days
    // ago.
    spec.notAfter = 5 * kDay + 3600;
    const std::vector<std::uint64_t> waits = RunTimers(test::IssueCertificate(spec, IDs().authority.get()), 90, 3);
    // The first check comes after 3 seconds, and the following ones are 12 * 3600 * 1000 =
    // 43200000 ms apart.
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{3000, 43200000, 43200000}));
    // Each check past the renewal point warns, the first one too.
    EXPECT_EQ(listener->expiries,
              (std::vector<std::pair<std::string, std::int32_t>>{{"", 5}, {"", 5}, {"", 5}}));
}

TEST_F(ProviderExpiryTest, AnExpiredIdentityCountsZeroDays)
{
    CertificateSpec spec;
    spec.notBefore = -10 * kDay;
    spec.notAfter = -kDay;
    // 150 % of the 9 days of validity would put the renewal point 3.5 days ahead. The checks must
    // warn all the same, since the certificate ran out a day ago.
    const std::vector<std::uint64_t> waits = RunTimers(test::IssueCertificate(spec, IDs().authority.get()), 150, 2);
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{3000, 43200000}));
    // A day past its end the count is 0 and not -1, so listeners do not receive negative days.
    EXPECT_EQ(listener->expiries, (std::vector<std::pair<std::string, std::int32_t>>{{"", 0}, {"", 0}}));
}

}  // namespace
}  // namespace vantorkit
