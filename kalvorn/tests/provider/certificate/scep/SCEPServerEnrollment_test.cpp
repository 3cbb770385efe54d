// Enrolments against Debian's scepserver: through the client alone, and
// through the certificate provider, which stores the identity and renews it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "base/security/CertUtils.h"
#include "provider/certificate/CertificateTestSupport.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "provider/certificate/apple/AppleCertificateProvider.h"
#include "provider/certificate/scep/SCEPEnrollmentHarness.h"
#include "support/CapturingLogSink.h"

namespace vantorkit::test::scep {
namespace {

// Lets a std::unique_ptr own an OpenSSL key. The pointer does not call its deleter when it is
// null, so a PEM read that fails needs no special case.
struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Adds the scepserver program and a log sink to the enrolment fixture. The tests start the server
// themselves, because the options differ between them, and copy its URL into the configuration
// before they start an enrolment.
class SCEPServerEnrollmentTest : public CEnrollmentTest {
protected:
    void SetUp() override
    {
        // Asked for ahead of the base set-up, so the need for the program is settled before the
        // enrolment harness is built.
        KIT_REQUIRE_PROGRAM("scepserver");
        CEnrollmentTest::SetUp();
    }
    CScepServer server;
    CCapturingLogSink log;
};

TEST_F(SCEPServerEnrollmentTest, IssuedCertificateIsForTheConfiguredNameAndTheNewKey)
{
    ASSERT_TRUE(server.Start("secret"));
    configuration.m_sURL = server.Url();
    Start();
    // The outcome is optional, so ASSERT_TRUE has to stop the test before the lines below
    // dereference it.
    const std::optional<EnrollmentOutcome> outcome = driver->WaitForOutcome();
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->result.m_eResult, eCERT_ENROLLMENT_SUCCESS) << outcome->result.m_sMessage;
    ASSERT_EQ(outcome->certificates.size(), 1u);

    const X509Handle issued = CertificateFromPem(outcome->certificates[0]);
    ASSERT_TRUE(issued);
    EXPECT_EQ(CommonName(issued.get()), "alice");
    const X509Handle ca = server.CACertificate();
    ASSERT_TRUE(ca);
    // X509_check_issued compares names and key identifiers but verifies no signature, hence the
    // X509_verify with the CA's public key next. That one returns 1 for a good signature and 0 or
    // a negative number otherwise, so it is compared with 1 and not just tested for being nonzero.
    EXPECT_EQ(X509_check_issued(ca.get(), issued.get()), X509_V_OK);
    EXPECT_EQ(X509_verify(issued.get(), X509_get0_pubkey(ca.get())), 1);

    // The memory BIO reads the string in place without copying it, so the outcome must outlive the
    // BIO. The explicit length means no terminating null is relied on.
    const BIOHandle keyText(BIO_new_mem_buf(outcome->privateKey.data(), static_cast<int>(outcome->privateKey.size())));
    const std::unique_ptr<EVP_PKEY, PKeyFree> key(PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    // Compares the public key in the certificate with the one of the private key, which shows that
    // the certificate was issued for the very key handed out.
    EXPECT_EQ(X509_check_private_key(issued.get(), key.get()), 1);

    // The CA came over plain HTTP: its fingerprint is logged for an out-of-band check.
    EXPECT_EQ(log.Matching("CA certificate SHA-256 fingerprint: " +
                           CCertUtils::GetCertThumbprint_SHA256(ca.get()))
                  .size(),
              1u);
    // The challenge the server was started with must not turn up in the captured log.
    EXPECT_EQ(log.Matching("secret").size(), 0u);
}

TEST_F(SCEPServerEnrollmentTest, WrongChallengeIsAWrongPassword)
{
    ASSERT_TRUE(server.Start("secret"));
    configuration.m_sURL = server.Url();
    configuration.m_sPassword = "not the secret";
    Start();
    const std::optional<EnrollmentOutcome> outcome = driver->WaitForOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result.m_eResult, eCERT_ENROLLMENT_ERR_WRONG_PASSWORD);
    EXPECT_EQ(outcome->result.m_sMessage,
              "The SCEPPASSWORD configuration parameter is incorrect. Please contact your administrator.");
    // A refused enrolment hands out neither a certificate nor a key, so the caller is not left
    // with half an identity.
    EXPECT_TRUE(outcome->certificates.empty());
    EXPECT_TRUE(outcome->privateKey.empty());

    // A later start runs a whole new enrolment.
    configuration.m_sPassword = "secret";
    Start();
    // Outcomes are numbered across starts: 0 is the refusal above, so the second enrolment is 1.
    const std::optional<EnrollmentOutcome> second = driver->WaitForOutcome(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result.m_eResult, eCERT_ENROLLMENT_SUCCESS) << second->result.m_sMessage;
}

// The provider's listener, read from the test thread.
class CWaitingProviderListener : public ICertificateProviderListener {
public:
    void OnCertificateExpiryNotification(const std::string&, std::int32_t) override {}
    // Appends and never overwrites, so a notification that comes before the test thread asks for
    // it is still found under its index.
    void OnCertificateEnrollmentNotification(const std::optional<CertificateArray>& chain,
                                             const platform::security::IdentityRef& identity,
                                             const CCertificateEnrollmentResult& result) override
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Enrollments.push_back({chain, identity, result});
        m_Changed.notify_all();
    }
    // Waits for more than index notifications: Wait(0) needs one, Wait(1) needs two. The result is
    // a copy made under the lock, because a later push_back may move the vector's elements. It is
    // empty when kEnrollmentBound runs out first.
    std::optional<CRecordingProviderListener::Enrollment> Wait(std::size_t index)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is tested before sleeping and after each wake-up, which covers both an
        // early notification and a spurious wake-up.
        if (!m_Changed.wait_for(lock, kEnrollmentBound, [&] { return m_Enrollments.size() > index; })) {
            return std::nullopt;
        }
        return m_Enrollments[index];
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<CRecordingProviderListener::Enrollment> m_Enrollments;
};

TEST_F(SCEPServerEnrollmentTest, ProviderStoresTheIdentityAndRenewsIt)
{
    // A CA that re-issues for a name at any time, as renewal needs.
    ASSERT_TRUE(server.Start("secret", {"-allowrenew", "0"}));
    configuration.m_sURL = server.Url();
    CScratchDirectory data;
    CSecurityPolicyConfiguration policy;
    running.hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(policy));
    const std::shared_ptr<CAppleCertificateProvider> provider =
        CAppleCertificateProvider::Create(running.hub, policy, data.Path().string());
    const auto listener = std::make_shared<CWaitingProviderListener>();
    provider->AddListener(listener);
    // Asks the provider afresh at each call, so the same lambda gives the enrolled certificate
    // first and the renewed one later. Null means that the provider holds no identity.
    const auto storedCertificate = [&]() -> X509* {
        const platform::security::IdentityRef identity = provider->GetClientIdentity()->GetIdentity();
        return identity ? identity->GetCertificate()->Get() : nullptr;
    };

    running.OnLoop([&] { provider->StartSCEPClient(configuration, true); });
    const auto first = listener->Wait(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->result.m_eResult, eCERT_ENROLLMENT_SUCCESS) << first->result.m_sMessage;
    EXPECT_EQ(first->result.m_sMessage, "Enrollment succeeded.");
    ASSERT_NE(first->identity, nullptr);
    // Borrowed from first->identity, so first has to stay in scope until the comparison with the
    // renewal below.
    X509* enrolled = first->identity->GetCertificate()->Get();
    EXPECT_EQ(CommonName(enrolled), "alice");
    ASSERT_NE(storedCertificate(), nullptr);
    EXPECT_EQ(X509_cmp(storedCertificate(), enrolled), 0);

    // A valid identity exists: the asking-only start does nothing; a forced one renews.
    running.OnLoop([&] { provider->StartSCEPClient(configuration, true); });
    // Read straight after OnLoop, so it relies on the lambda having run by then. As this start
    // enrols nothing, the renewal's notification is still number 1.
    EXPECT_EQ(log.Matching("The identity certificate exists.").size(), 1u);
    running.OnLoop([&] { provider->StartSCEPClient(configuration, false); });
    const auto renewed = listener->Wait(1);
    ASSERT_TRUE(renewed);
    ASSERT_EQ(renewed->result.m_eResult, eCERT_ENROLLMENT_SUCCESS) << renewed->result.m_sMessage;
    ASSERT_NE(renewed->identity, nullptr);
    X509* renewal = renewed->identity->GetCertificate()->Get();
    // X509_cmp gives 0 for the same certificate, so a nonzero result shows that the renewal
    // brought a new one and did not report the old one again.
    EXPECT_NE(X509_cmp(renewal, enrolled), 0);
    ASSERT_NE(storedCertificate(), nullptr);
    EXPECT_EQ(X509_cmp(storedCertificate(), renewal), 0);

    running.OnLoop([&] { provider->Shutdown(); });
}

}  // namespace
}  // namespace vantorkit::test::scep
