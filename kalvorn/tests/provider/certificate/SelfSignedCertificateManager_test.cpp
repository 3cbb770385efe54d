// The pool of self-signed certificates: filled to eight by its worker, handed
// out oldest first, each certificate as the openssl program reads it.
#include "provider/certificate/SelfSignedCertificateManager.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>

#include "base/security/CertUtils.h"
#include "support/CapturingLogSink.h"
#include "support/ChildProcess.h"
#include "support/ProgramRequirement.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

// What a pool's worker did, kept apart from the pool so that it outlives it.
struct Observations {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool fail = false;
    int started = 0;
    std::vector<std::string> added;  // thumbprints in adding order

    template <class Predicate>
    bool WaitUntil(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), predicate);
    }
    void Set(bool* flag, bool value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        *flag = value;
        changed.notify_all();
    }
};

// A pool whose certificate making the test can hold back or make fail.
class CObservedPool : public CSelfSignedCertificateManager {
public:
    CObservedPool(std::shared_ptr<Observations> observations, std::uint32_t waitTimeMs)
        : CSelfSignedCertificateManager(waitTimeMs), m_pSeen(std::move(observations))
    {
    }
    ~CObservedPool() override
    {
        // Stop first, so that a certificate held back now is discarded.
        RequestStop();
        m_pSeen->Set(&m_pSeen->open, true);
        StopWorker();
    }

protected:
    std::optional<CSelfSignedCertificate> CreateSelfSignedCertificate() override
    {
        {
            std::unique_lock<std::mutex> lock(m_pSeen->mutex);
            ++m_pSeen->started;
            m_pSeen->changed.notify_all();
            m_pSeen->changed.wait(lock, [this] { return m_pSeen->open; });
            if (m_pSeen->fail) {
                return std::nullopt;
            }
        }
        return CSelfSignedCertificateManager::CreateSelfSignedCertificate();
    }
    void AddCertificate(CSelfSignedCertificate certificate) override
    {
        const std::string thumbprint = certificate.m_sThumbprint;
        CSelfSignedCertificateManager::AddCertificate(std::move(certificate));
        std::lock_guard<std::mutex> lock(m_pSeen->mutex);
        m_pSeen->added.push_back(thumbprint);
        m_pSeen->changed.notify_all();
    }

private:
    std::shared_ptr<Observations> m_pSeen;
};

class SelfSignedPoolTest : public ::testing::Test {
protected:
    std::shared_ptr<CObservedPool> Make(std::uint32_t waitTimeMs = CSelfSignedCertificateManager::kWaitTimeMs)
    {
        return std::make_shared<CObservedPool>(seen, waitTimeMs);
    }
    bool WaitForAdded(std::size_t count)
    {
        return seen->WaitUntil([&] { return seen->added.size() >= count; });
    }
    std::vector<std::string> Added()
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        return seen->added;
    }

    test::CCapturingLogSink log;
    std::shared_ptr<Observations> seen = std::make_shared<Observations>();
};

// Seconds from now to the time (negative when it has passed).
long SecondsFromNow(const ASN1_TIME* time)
{
    int days = 0;
    int seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, time), 1);
    return days * 86400L + seconds;
}

void ExpectTheTable(const CSelfSignedCertificate& record, const test::CScratchDirectory& scratch)
{
    const std::string file = scratch.Write("certificate.pem", record.m_sCertificate);
    // Still valid in 6 days 23 hours, or the program answers with a failure.
    const std::optional<std::string> text = test::RunProgram(
        {test::kOpensslPath, "x509", "-noout", "-text", "-fingerprint", "-sha256", "-checkend", "601200", "-in", file});
    ASSERT_TRUE(text.has_value());
    for (const char* part : {"Version: 1 (0x0)", "Serial Number: 1 (0x1)",
                             "Issuer: C = US, O = Norvane LLC., CN = localhost",
                             "Subject: C = US, O = Norvane LLC., CN = localhost", "ASN1 OID: prime256v1",
                             "Signature Algorithm: ecdsa-with-SHA1"}) {
        EXPECT_NE(text->find(part), std::string::npos) << part << " in\n" << *text;
    }
    EXPECT_EQ(text->find("X509v3"), std::string::npos) << *text;
    EXPECT_NE(text->find("Fingerprint=" + record.m_sThumbprint + "\n"), std::string::npos) << *text;
    // Its own signature checks.
    EXPECT_EQ(test::RunProgram({test::kOpensslPath, "verify", "-check_ss_sig", "-CAfile", file, file}),
              file + ": OK\n");

    const X509Ptr certificate(StringToSSLStruct(record.m_sCertificate));
    ASSERT_TRUE(certificate);
    EXPECT_NEAR(SecondsFromNow(X509_get0_notBefore(certificate.get())), -86400, 120);
    EXPECT_NEAR(SecondsFromNow(X509_get0_notAfter(certificate.get())), 604800, 120);
    // The key, unencrypted, belongs to the certificate.
    EXPECT_EQ(record.m_sPrivateKey.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EVP_PKEY* key = StringToSSLStruct<EVP_PKEY>(record.m_sPrivateKey.c_str(), PEM_read_bio_PrivateKey, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(certificate.get(), key), 1);
    EVP_PKEY_free(key);
}

TEST_F(SelfSignedPoolTest, FillsToEightAndHandsOutTheOldestFirst)
{
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);
    std::shared_ptr<CObservedPool> pool = Make();
    pool->Initialize();
    ASSERT_TRUE(WaitForAdded(8));
    EXPECT_EQ(pool->GetAvailableCertificateCount(), 8u);

    // Ten: the worker makes the two missing ones while the call waits.
    std::vector<CSelfSignedCertificate> taken;
    ASSERT_TRUE(pool->GetCertificates(10, taken));
    ASSERT_EQ(taken.size(), 10u);
    const std::vector<std::string> added = Added();
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].m_sThumbprint, added[i]) << i;
        distinct.insert(taken[i].m_sThumbprint);
    }
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_EQ(log.Matching("Blocking to wait for worker thread to generate missing certificates.").size(), 1u);
    test::CScratchDirectory scratch;
    for (const CSelfSignedCertificate& record : taken) {
        ExpectTheTable(record, scratch);
    }

    // Taking refills the pool to eight.
    ASSERT_TRUE(WaitForAdded(18));
    EXPECT_EQ(pool->GetAvailableCertificateCount(), 8u);
    std::vector<CSelfSignedCertificate> one;
    EXPECT_TRUE(pool->GetCertificates(0, one));
    EXPECT_TRUE(one.empty());
    ASSERT_TRUE(pool->GetCertificates(1, one));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.front().m_sThumbprint, Added()[10]);
    ASSERT_TRUE(WaitForAdded(19));
    pool.reset();
    EXPECT_EQ(Added().size(), 19u);
}

TEST_F(SelfSignedPoolTest, ACallThatCannotBeServedInTimeTakesNothing)
{
    std::shared_ptr<CObservedPool> pool = Make(50);
    seen->Set(&seen->open, false);
    std::vector<CSelfSignedCertificate> taken;
    EXPECT_FALSE(pool->GetCertificates(2, taken));
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(log.Matching("Unable to get the desired number of certificates. Certificates available: 0").size(), 1u);

    // Released, the worker fills the pool to eight only, and ends.
    seen->Set(&seen->open, true);
    ASSERT_TRUE(WaitForAdded(8));
    ASSERT_TRUE(log.WaitForMatching("Ending thread", 1));
    EXPECT_EQ(pool->GetAvailableCertificateCount(), 8u);

    // A certificate that cannot be made ends the fill; the next call starts another.
    seen->Set(&seen->fail, true);
    EXPECT_FALSE(pool->GetCertificates(9, taken));
    EXPECT_TRUE(taken.empty());
    ASSERT_TRUE(log.WaitForMatching("CSelfSignedCertificateManager::PrepareCertificates(): Failed to prepare certificates.",
                                    1));
    ASSERT_TRUE(log.WaitForMatching("Ending thread", 2));
    EXPECT_EQ(pool->GetAvailableCertificateCount(), 8u);
    seen->Set(&seen->fail, false);
    EXPECT_TRUE(pool->GetCertificates(9, taken));
    EXPECT_EQ(taken.size(), 9u);
}

TEST_F(SelfSignedPoolTest, ACertificateMadeWhileThePoolGoesIsDiscarded)
{
    std::shared_ptr<CObservedPool> pool = Make();
    seen->Set(&seen->open, false);
    pool->Initialize();
    ASSERT_TRUE(seen->WaitUntil([&] { return seen->started == 1; }));
    pool.reset();
    EXPECT_TRUE(Added().empty());
    EXPECT_EQ(log.Matching("Worker thread has been requested to stop while we were generating the new certificate.")
                  .size(),
              1u);
}

}  // namespace
}  // namespace vantorkit
