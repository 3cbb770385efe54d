// Trust evaluation of the certificate provider, on a running core thread, with a
// CA hierarchy made at test time standing in for the system trust store.
#include "provider/certificate/apple/AppleCertificateProvider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/Log.h"
#include "provider/certificate/CertificateTestSupport.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "support/CapturingLogSink.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

using test::CertificateSpec;
using test::IssueAuthority;
using test::IssueCertificate;
using test::IssueServer;
using test::TestCertificatePtr;
using ::testing::HasSubstr;

// Certificate chains made in memory are handed to the provider as requests, and the verdicts that
// come back to a recording requester are compared with the expected ones, often together with the
// log lines written on the way. One hierarchy of certificates is built on first use and shared by
// the tests, while the hub, log, scratch directory and system trust store belong to the fixture
// and are new for each test. Configure must run before a request is made, since it gives the hub
// its security policy and creates the provider. Validation is started on the core thread, and the
// test thread then waits for the requester.
std::string Hex(const std::uint8_t* bytes, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // The high four bits come first, so 0x3F gives "3F" and a 20-byte key identifier gives 40
        // digits without separators.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The hierarchy: a root the system store trusts, an intermediate, and leaves.
struct Hierarchy {
    // Members are initialized in the order they are declared, so an issuer has to stand above
    // whatever it signs: the intermediate uses root, and the server uses the intermediate.
    TestCertificatePtr root = IssueAuthority("/O=Kit Test/CN=System Root");
    TestCertificatePtr intermediate = IssueAuthority("/O=Kit Test/CN=Issuing CA", root.get());
    TestCertificatePtr server = IssueServer({"server.example.com"}, *intermediate);
    // This root is not put in the system store, so stranger has the right host name and still no
    // path to a trusted root.
    TestCertificatePtr otherRoot = IssueAuthority("/O=Elsewhere/CN=Unknown Root");
    TestCertificatePtr stranger = IssueServer({"server.example.com"}, *otherRoot);
    // The subject key identifier is forced to the provider's own constant. That makes a test
    // authority recognizable as the SIP authority although its key is made here.
    TestCertificatePtr sipAuthority = IssueAuthority(
        "/O=Norvane/CN=SIP CA", nullptr,
        {"subjectKeyIdentifier=" + Hex(CAppleCertificateProvider::kSIPAuthorityKeyIdentifier, 20)});
    TestCertificatePtr sipServer = IssueServer({"sip.example.net"}, *sipAuthority);

    // Both times are offsets in seconds from the present: (-10 * 86400, -86400) is a leaf that
    // became valid ten days ago and expired yesterday. The intermediate signs it, so the dates are
    // the only thing wrong with the chain.
    TestCertificatePtr Leaf(std::int64_t notBefore, std::int64_t notAfter)
    {
        CertificateSpec spec;
        spec.notBefore = notBefore;
        spec.notAfter = notAfter;
        spec.extensions = {"subjectAltName=DNS:server.example.com", "authorityKeyIdentifier=keyid:always"};
        return IssueCertificate(spec, intermediate.get());
    }
    // Self-signed when the digest is one the intermediate's EC key cannot sign with.
    TestCertificatePtr Leaf(test::KeySpec key, const EVP_MD* digest)
    {
        CertificateSpec spec;
        spec.key = key;
        spec.digest = digest;
        spec.extensions = {"subjectAltName=DNS:server.example.com"};
        return IssueCertificate(spec, digest == nullptr ? intermediate.get() : nullptr);
    }
};

// The static pointer is set once, on the first call, and the object is never deleted, so
// references to its certificates stay valid until the process ends. Tests share it and should not
// change its members.
Hierarchy& PKI()
{
    static Hierarchy* hierarchy = new Hierarchy();
    return *hierarchy;
}

class AppleCertificateProviderTest : public ::testing::Test {
protected:
    // Each test starts with a provider for the default configuration. A test that needs other
    // settings calls Configure again, which replaces it.
    void SetUp() override { Configure(CSecurityPolicyConfiguration()); }
    void TearDown() override
    {
        // The pointer is null when a test has released the provider itself. Otherwise Shutdown has
        // to run on the core thread, like the validations.
        if (provider) {
            running.OnLoop([&] { provider->Shutdown(); });
        }
    }

    // A new provider (and security policy) for the configuration.
    void Configure(const CSecurityPolicyConfiguration& configuration)
    {
        // The policy and the provider come from the same configuration; changing one alone would
        // test a mixture. Providers made within one test also share the directory, so a
        // certificate store can be carried from one Configure to the next.
        running.hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(configuration));
        provider = CAppleCertificateProvider::Create(running.hub, configuration, data.Path().string());
    }

    // The chain is given leaf first, followed by its issuers. No policies are passed, so the trust
    // object itself knows nothing of the host name; that travels in the request.
    platform::security::TrustRef Trust(const std::vector<TestCertificatePtr>& chain)
    {
        std::vector<platform::security::CertificateRef> certificates;
        for (const TestCertificatePtr& certificate : chain) {
            certificates.push_back(certificate->Ref());
        }
        platform::security::TrustRef trust;
        EXPECT_EQ(platform::security::Trust::CreateWithCertificates(certificates, {}, &trust), 0);
        return trust;
    }

    // An empty chain gives a request with a null trust. The request keeps a pointer to the
    // fixture's requester, where the verdict is delivered.
    CCertificateValidationRequest Request(const std::vector<TestCertificatePtr>& chain,
                                          const std::string& host = "server.example.com", std::int32_t override = 0)
    {
        return CCertificateValidationRequest(chain.empty() ? nullptr : Trust(chain), "", host, 443, override,
                                             &requester);
    }

    // Validates and waits for the verdict.
    CCertificateValidationResult Validate(const CCertificateValidationRequest& request)
    {
        // Results pile up over a test, so the new one is found by its position: with one result
        // already there, this waits for two and reads index 1. That holds only while no other
        // request is outstanding. If too few results arrive, a default result is returned instead
        // of reading past the end.
        const std::size_t before = requester.Results().size();
        running.OnLoop([&] { provider->ValidateCertificates(request); });
        const std::vector<test::CRecordingRequester::Result> results = requester.WaitFor(before + 1);
        return results.size() > before ? results[before].second : CCertificateValidationResult();
    }

    // Members are destroyed in reverse order: the provider goes before the requester, directory
    // and hub it works with, and the log goes last, so it can still take lines written while the
    // others are torn down.
    test::CCapturingLogSink log;
    test::CRunningHub running;
    test::CScratchDirectory data;
    // Only the root and the SIP authority are anchors. The intermediate is left out, which is why
    // a server certificate sent without it is expected to be untrusted.
    test::CScopedSystemTrustStore system{{PKI().root->Pem(), PKI().sipAuthority->Pem()}};
    test::CRecordingRequester requester;
    std::shared_ptr<CAppleCertificateProvider> provider;
};

TEST_F(AppleCertificateProviderTest, VerdictsOfTheSystemStore)
{
    Hierarchy& pki = PKI();
    struct Case {
        const char* name;
        std::vector<TestCertificatePtr> chain;
        const char* host;
        etCertificateValidationResult result;
    };
    // Each row departs from the trusted chain in one respect, so a wrong verdict points to a
    // single check.
    const Case cases[] = {
        {"trusted", {pki.server, pki.intermediate}, "server.example.com", eCERT_VALIDATION_TRUSTED},
        {"trusted, host in other case", {pki.server, pki.intermediate}, "SERVER.example.com", eCERT_VALIDATION_TRUSTED},
        {"expired", {pki.Leaf(-10 * 86400, -86400), pki.intermediate}, "server.example.com", eCERT_VALIDATION_ERR_EXPIRED},
        {"not yet valid", {pki.Leaf(86400, 10 * 86400), pki.intermediate}, "server.example.com",
         eCERT_VALIDATION_ERR_NOT_YET_VALID},
        {"unknown root", {pki.stranger}, "server.example.com", eCERT_VALIDATION_ERR_UNTRUSTED},
        {"missing intermediate", {pki.server}, "server.example.com", eCERT_VALIDATION_ERR_UNTRUSTED},
        {"host mismatch", {pki.server, pki.intermediate}, "other.example.com", eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY},
        // The SIP authority's certificates are held to their host names like any other.
        {"SIP authority, other host", {pki.sipServer}, "server.example.com", eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY},
        {"SIP authority, its host", {pki.sipServer}, "sip.example.net", eCERT_VALIDATION_TRUSTED},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(Validate(Request(testCase.chain, testCase.host)).m_eResult, testCase.result);
    }
    // The two SIP rows account for the count of 2: the line is expected whether the host name then
    // matches or not.
    EXPECT_EQ(log.Matching("Certificate is issued by Norvane SIP Certificate Authority; hostname validation still applies.")
                  .size(),
              2u);
}

TEST_F(AppleCertificateProviderTest, IdentityFailuresAreForgivenOnlyWhenAskedWithAWarning)
{
    CSecurityPolicyConfiguration configuration;
    configuration.m_bContinueOnTLSServerIdentityFailure = true;
    Configure(configuration);
    // Lines from setting up the providers are dropped, so the search below sees only this
    // validation.
    log.Clear();
    EXPECT_EQ(Validate(Request({PKI().server, PKI().intermediate}, "other.example.com")).m_eResult,
              eCERT_VALIDATION_TRUSTED);
    const std::vector<test::CapturedLine> lines = log.Lines();
    const auto forgiven = std::find_if(lines.begin(), lines.end(), [](const test::CapturedLine& line) {
        return line.text.find("After applying security policy, hostname validation result = eCERT_VALIDATION_TRUSTED") !=
               std::string::npos;
    });
    ASSERT_NE(forgiven, lines.end());
    EXPECT_EQ(forgiven->level, eLOG_WARNING);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // line begins with the prefix.
    EXPECT_EQ(forgiven->text.rfind("[SECURITY] WARN CAppleCertificateProvider::EvaluateSecTrustCallback():", 0), 0u);
    // An untrusted chain is not forgiven.
    EXPECT_EQ(Validate(Request({PKI().stranger}, "other.example.com")).m_eResult, eCERT_VALIDATION_ERR_UNTRUSTED);
}

TEST_F(AppleCertificateProviderTest, SecurityPolicyRefusesBeforeAnyEvaluation)
{
    CSecurityPolicyConfiguration configuration;
    configuration.m_nMinimumRSAKeyLength = 2048;
    Configure(configuration);
    // A null digest makes the intermediate sign this leaf, so the chain is sound and the 1024-bit
    // key, below the minimum of 2048, is the only ground for refusal.
    const TestCertificatePtr shortKey = PKI().Leaf({test::KeyKind::kRSA, 1024}, nullptr);
    log.Clear();
    const CCertificateValidationResult result = Validate(Request({shortKey, PKI().intermediate}));
    EXPECT_EQ(result.m_eResult, eCERT_VALIDATION_ERR_KEY_LENGTH_TOO_SMALL);
    EXPECT_EQ(result.m_sMessage, "Certificate does not comply with the security policy.");
    // The absence of this line shows that the refusal came before the trust evaluation, not after
    // it.
    EXPECT_TRUE(log.Matching("Overall Trust Result").empty());
    EXPECT_EQ(log.Matching("Certificate does not comply with the security policy: ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT")
                  .size(),
              1u);

    // Starting from a fresh configuration drops the 2048-bit minimum, so the refusals below come
    // under FIPS mode alone.
    configuration = CSecurityPolicyConfiguration();
    configuration.m_bFIPSModeEnabled = true;
    Configure(configuration);
    // The key has 2048 bits so that the digest, not the key length, decides the verdict.
    const TestCertificatePtr md5 = PKI().Leaf({test::KeyKind::kRSA, 2048}, EVP_md5());
    // Making an MD5 signature can fail, and Trust dereferences every certificate it is given, so a
    // null one has to stop the test here.
    ASSERT_NE(md5, nullptr);
    EXPECT_EQ(Validate(Request({md5})).m_eResult, eCERT_VALIDATION_ERR_INVALID_DIGEST_ALGORITHM);
    // Every certificate of the chain is held to the policy, the authorities too.
    CertificateSpec spec;
    spec.key = {test::KeyKind::kRSA, 1024};
    const TestCertificatePtr weakRoot = IssueCertificate(spec);
    EXPECT_EQ(Validate(Request({PKI().server, PKI().intermediate, weakRoot})).m_eResult,
              eCERT_VALIDATION_ERR_KEY_LENGTH_TOO_SMALL);
}

TEST_F(AppleCertificateProviderTest, ChainsWithoutATrust)
{
    CCertificateValidationRequest empty(nullptr, "", "server.example.com", 443, &requester);
    const CCertificateValidationResult none = Validate(empty);
    EXPECT_EQ(none.m_eResult, eCERT_VALIDATION_ERR_UNTRUSTED);
    EXPECT_EQ(none.m_sMessage, "Invalid certificate trust.");
    // Texts that are no certificate are skipped.
    CCertificateValidationRequest texts(nullptr, "", "server.example.com", 443, &requester);
    // With a null trust the provider builds one from these texts. Of the three, the first is
    // dropped, which leaves the 2 certificates named in the log line below.
    texts.m_vCertificates = {"not a certificate", PKI().server->Pem(), PKI().intermediate->Pem()};
    EXPECT_EQ(Validate(texts).m_eResult, eCERT_VALIDATION_TRUSTED);
    EXPECT_EQ(log.Matching("Successfully created certificate trust containing 2 certificates.").size(), 1u);
}

TEST_F(AppleCertificateProviderTest, PrivateTrustStoreModes)
{
    Hierarchy& pki = PKI();
    struct Case {
        const char* name;
        bool privateEnabled;
        eTrustStoreMode mode;
        std::vector<TestCertificatePtr> stored;
        std::int32_t override;
        etCertificateValidationResult result;
    };
    // The chain is the same in every row and the system store would accept it, so an untrusted
    // verdict can only come from the private store. The override of 1 turns the verdict for the
    // store of another root into a trusted one.
    const Case cases[] = {
        {"private only, store with the root", true, eMODE_PRIVATE_ONLY, {pki.root}, 0, eCERT_VALIDATION_TRUSTED},
        {"private only, store with the intermediate", true, eMODE_PRIVATE_ONLY, {pki.intermediate}, 0,
         eCERT_VALIDATION_TRUSTED},
        {"private only, store of another root", true, eMODE_PRIVATE_ONLY, {pki.otherRoot}, 0,
         eCERT_VALIDATION_ERR_UNTRUSTED},
        {"private only, overridden", true, eMODE_PRIVATE_ONLY, {pki.otherRoot}, 1, eCERT_VALIDATION_TRUSTED},
        {"private and system, store of another root", true, eMODE_PRIVATE_AND_SYSTEM, {pki.otherRoot}, 0,
         eCERT_VALIDATION_TRUSTED},
        {"private and system, no store", true, eMODE_PRIVATE_AND_SYSTEM, {}, 0, eCERT_VALIDATION_TRUSTED},
        {"private store disabled", false, eMODE_PRIVATE_ONLY, {pki.otherRoot}, 0, eCERT_VALIDATION_TRUSTED},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CSecurityPolicyConfiguration configuration;
        configuration.m_bPrivateTrustStoreEnabled = testCase.privateEnabled;
        configuration.m_eTrustStoreMode = testCase.mode;
        Configure(configuration);
        // The directory is shared by all rows, so a store left by the row before has to go; the
        // row without a store depends on it.
        provider->DeleteCertificateStore();
        if (!testCase.stored.empty()) {
            std::vector<std::string> pems;
            for (const TestCertificatePtr& certificate : testCase.stored) {
                pems.push_back(certificate->Pem());
            }
            ASSERT_EQ(provider->SetCertificates(pems).m_eCode, eCERT_STORE_SUCCESS);
        }
        EXPECT_EQ(Validate(Request({pki.server, pki.intermediate}, "server.example.com", testCase.override)).m_eResult,
                  testCase.result);
    }
    // The log is not cleared between rows, and only the last one combines a disabled private store
    // with private-only mode, hence exactly one line.
    EXPECT_EQ(log.Matching("Private trust store has been disabled, but the trust store mode has been set to "
                           "\"privateOnly\", using system trust store.")
                  .size(),
              1u);
}

TEST_F(AppleCertificateProviderTest, PrivateOnlyWithoutAStoreFailsOnce)
{
    CSecurityPolicyConfiguration configuration;
    configuration.m_bPrivateTrustStoreEnabled = true;
    configuration.m_eTrustStoreMode = eMODE_PRIVATE_ONLY;
    Configure(configuration);
    const CCertificateValidationResult result = Validate(Request({PKI().server, PKI().intermediate}));
    EXPECT_EQ(result.m_eResult, eCERT_VALIDATION_ERR_PRIVATE_TRUST_STORE_ERROR);
    EXPECT_EQ(result.m_sMessage, "Private Trust Store Error");
    // A second request is evaluated afterwards: the failure ended the first one.
    EXPECT_EQ(Validate(Request({PKI().server, PKI().intermediate})).m_eResult,
              eCERT_VALIDATION_ERR_PRIVATE_TRUST_STORE_ERROR);
    // Work still queued on the core thread is let through first, so a second answer to either
    // request would show up in the count.
    running.Settle();
    EXPECT_EQ(requester.Results().size(), 2u);
}

TEST_F(AppleCertificateProviderTest, RevocationAsConfigured)
{
    Hierarchy& pki = PKI();
    // Both leaves are issued directly by the root, so a single revocation list signed by the root
    // covers them.
    const TestCertificatePtr revoked = IssueServer({"server.example.com"}, *pki.root);
    const TestCertificatePtr good = IssueServer({"server.example.com"}, *pki.root);
    struct Case {
        etSecurityPolicy policy;
        bool crl;
        const TestCertificatePtr* leaf;
        etCertificateValidationResult result;
    };
    // The revoked leaf passes only when checking is disabled. Without a list the status of the
    // good leaf is unknown, which fails when checking is required and is tolerated under best
    // effort.
    const Case cases[] = {
        {eSECURITY_REQUIRED, true, &revoked, eCERT_VALIDATION_ERR_REVOKED},
        {eSECURITY_BEST_EFFORT, true, &revoked, eCERT_VALIDATION_ERR_REVOKED},
        {eSECURITY_DISABLED, true, &revoked, eCERT_VALIDATION_TRUSTED},
        {eSECURITY_REQUIRED, true, &good, eCERT_VALIDATION_TRUSTED},
        {eSECURITY_REQUIRED, false, &good, eCERT_VALIDATION_ERR_REVOCATION_STATUS_UNKNOWN},
        {eSECURITY_BEST_EFFORT, false, &good, eCERT_VALIDATION_TRUSTED},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.policy) + (testCase.crl ? " with CRL" : " without CRL"));
        std::vector<std::string> bundle{pki.root->Pem()};
        if (testCase.crl) {
            bundle.push_back(test::MakeCRL(*pki.root, {revoked.get()}));
        }
        // This store replaces the fixture's for one row and has to stay alive until the verdict is
        // in, so it is declared in the loop body ahead of Validate.
        test::CScopedSystemTrustStore store(bundle);
        CSecurityPolicyConfiguration configuration;
        configuration.m_eRevocationCheckPolicy = testCase.policy;
        Configure(configuration);
        EXPECT_EQ(Validate(Request({*testCase.leaf})).m_eResult, testCase.result);
    }
}

TEST_F(AppleCertificateProviderTest, OneEvaluationAtATimeAndCancelledRequestsAreNeverEvaluated)
{
    const CCertificateValidationRequest first = Request({PKI().server, PKI().intermediate});
    const CCertificateValidationRequest second = Request({PKI().stranger});
    const CCertificateValidationRequest third = Request({PKI().server, PKI().intermediate}, "other.example.com");
    const CCertificateValidationRequest fourth = Request({PKI().server, PKI().intermediate});
    // The closing bracket is part of the search text, so request 1 is not confused with request
    // 12.
    const auto evaluating = [&](const CCertificateValidationRequest& request) {
        return log.Matching("[Request id = " + std::to_string(request.m_unRequestId) +
                            "] Evaluating server certificates")
            .size();
    };
    // All calls are made in one task on the core thread, so no result can be handled between them.
    // The first request is still in progress at the end, the others are waiting, and the third is
    // cancelled before its turn. The additional id 999999 must not disturb the rest.
    running.OnLoop([&] {
        provider->ValidateCertificates(first);
        provider->ValidateCertificates(second);
        provider->ValidateCertificates(third);
        provider->ValidateCertificates(fourth);
        provider->CancelCertificateValidations({third.m_unRequestId, 999999});
        EXPECT_EQ(evaluating(second), 0u);
    });
    // Three results are awaited for four requests, because a cancelled one reports nothing. The
    // fourth therefore takes the third place.
    const std::vector<test::CRecordingRequester::Result> results = requester.WaitFor(3);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].first, first.m_unRequestId);
    EXPECT_EQ(results[1].first, second.m_unRequestId);
    EXPECT_EQ(results[1].second.m_eResult, eCERT_VALIDATION_ERR_UNTRUSTED);
    EXPECT_EQ(results[2].first, fourth.m_unRequestId);
    EXPECT_EQ(evaluating(third), 0u);
    EXPECT_EQ(log.Matching("Deleting the requests id = " + std::to_string(third.m_unRequestId)).size(), 1u);
    // The lines of each evaluation end before the next one begins.
    const std::vector<std::string> texts = log.Texts();
    // Gives the index of the first line containing the text, or the number of lines when there is
    // none.
    const auto position = [&](const std::string& part) {
        return std::find_if(texts.begin(), texts.end(),
                            [&](const std::string& text) { return text.find(part) != std::string::npos; }) -
               texts.begin();
    };
    EXPECT_LT(position("[Request id = " + std::to_string(first.m_unRequestId) + "] Certificate chain validation result"),
              position("[Request id = " + std::to_string(second.m_unRequestId) + "] Evaluating server certificates"));
}

TEST_F(AppleCertificateProviderTest, AResultForAProviderThatIsGoneIsDropped)
{
    const CCertificateValidationRequest request = Request({PKI().server, PKI().intermediate});
    // Watches the provider without keeping it alive, so the test can tell when the last owner has
    // let go.
    const std::weak_ptr<CAppleCertificateProvider> weakProvider = provider;
    std::promise<void> release;
    running.OnLoop([&] {
        provider->ValidateCertificates(request);
        // Drops the test's own reference while the evaluation is under way. TearDown then finds a
        // null pointer and skips Shutdown.
        provider.reset();
        // Keeps the core thread busy until the evaluation has let the provider go.
        running.hub->PostEventLoopMethod([&, future = release.get_future().share()] { future.wait(); });
    });
    // The wait is bounded, so a provider that is never released becomes a failed expectation after
    // ten seconds instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!weakProvider.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(weakProvider.expired());
    // Only now can the core thread go on to the evaluation's result, whose provider no longer
    // exists. Settle lets it be handled before the requester and the log are checked.
    release.set_value();
    running.Settle();
    EXPECT_TRUE(requester.Results().empty());
    EXPECT_EQ(log.Matching("Tried to invoke callback with an object that is no longer alive.").size(), 1u);
}

}  // namespace
}  // namespace vantorkit
