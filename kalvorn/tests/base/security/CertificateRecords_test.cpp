#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/security/CertificateValidationRequest.h"
#include "base/security/CertificateValidationResult.h"
#include "base/security/ClientIdentity.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

TEST(CertificateRecords, ResultNamesFallBackToTheUntrustedAndFailedNames)
{
    EXPECT_STREQ(GetCertificateValidationResultName(1), "eCERT_VALIDATION_TRUSTED");
    EXPECT_STREQ(GetCertificateValidationResultName(19), "eCERT_VALIDATION_ERR_INVALID_DIGEST_ALGORITHM");
    for (std::int32_t code : {0, 20, -1}) {
        EXPECT_STREQ(GetCertificateValidationResultName(code), "eCERT_VALIDATION_ERR_UNTRUSTED") << code;
    }
    EXPECT_STREQ(GetCertificateEnrollmentResultName(15), "eCERT_ENROLLMENT_CLIENT_CERTIFICATE_CAUNKNOWN");
    EXPECT_STREQ(GetCertificateEnrollmentResultName(16), "eCERT_ENROLLMENT_FAILED");
    std::ostringstream name;
    name << eCERT_VALIDATION_ERR_EXPIRED;
    EXPECT_EQ(name.str(), "eCERT_VALIDATION_ERR_EXPIRED");
}

TEST(CertificateRecords, ResultTextsKeepTheStreamsNumberFormat)
{
    std::ostringstream text;
    text << std::uppercase << CCertificateValidationResult(eCERT_VALIDATION_ERR_UNTRUSTED, 0, "Invalid certificate trust.")
         << " | " << CCertificateValidationResult(eCERT_VALIDATION_ERR_INTERNAL_ERROR, 0, "x") << " | "
         << CCertificateEnrollmentResult(eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY, 0, "Failed") << " " << 255;
    EXPECT_EQ(text.str(), "Invalid certificate trust.: ( error = eCERT_VALIDATION_ERR_UNTRUSTED 0x0) | "
                          "x: ( error = eCERT_VALIDATION_ERR_INTERNAL_ERROR 0xb) | "
                          "Failed: ( error = eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY 0x8) 255");
}

TEST(CertificateRecordsDeathTest, TheFirstRequestOfAProcessHasId1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test alone in a fresh process.
    EXPECT_EXIT(
        {
            const CCertificateValidationRequest first(nullptr, "", "a.example.com", 443, nullptr);
            const CCertificateValidationRequest second(nullptr, "", "a.example.com", 443, nullptr);
            std::exit(first.m_unRequestId == 1 && second.m_unRequestId == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CertificateRecords, RequestIdsAreUniqueAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<std::uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ids[t].push_back(CCertificateValidationRequest(nullptr, "", "h", 1, nullptr).m_unRequestId);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::uint32_t> all;
    for (const std::vector<std::uint32_t>& list : ids) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        all.insert(list.begin(), list.end());
    }
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(*all.rbegin() - *all.begin() + 1, static_cast<std::uint32_t>(kThreads * kPerThread));
}

TEST(CertificateRecords, RequestCopiesKeepTheIdAndShareTheTrust)
{
    const test::TestCertificatePtr certificate = test::IssueCertificate(test::CertificateSpec());
    platform::security::TrustRef trust;
    ASSERT_EQ(platform::security::Trust::CreateWithCertificates({certificate->Ref()}, {}, &trust), 0);
    std::optional<CCertificateValidationRequest> original(
        CCertificateValidationRequest(trust, "sip:example.com", "host.example.com", 5061, 1, nullptr));
    EXPECT_EQ(original->m_bOverridePrivateTrustStore, 1);
    EXPECT_TRUE(original->m_vCertificates.empty());
    const CCertificateValidationRequest copy = *original;
    EXPECT_EQ(copy.m_unRequestId, original->m_unRequestId);
    EXPECT_EQ(trust.use_count(), 3);
    original.reset();
    EXPECT_EQ(trust.use_count(), 2);
    EXPECT_EQ(copy.m_pServerTrust, trust);
    std::ostringstream text;
    text << std::hex << copy;
    EXPECT_EQ(text.str(), "[host.example.com:5061]");
}

TEST(CertificateRecords, ClientIdentityKeepsItsChainWhenGivenNone)
{
    const test::TestCertificatePtr certificate = test::IssueCertificate(test::CertificateSpec());
    CClientIdentity identity;
    EXPECT_FALSE(identity.IsSet());
    EXPECT_TRUE(identity.GetFlag());
    EXPECT_FALSE(identity.GetCertificateChain().has_value());
    identity.SetIdentity(certificate->Identity());
    identity.SetCertificateChain(CertificateArray{certificate->Ref()});
    EXPECT_TRUE(identity.IsSet());
    identity.SetCertificateChain(std::nullopt);
    std::optional<CertificateArray> chain = identity.GetCertificateChain();
    ASSERT_TRUE(chain.has_value());
    ASSERT_EQ(chain->size(), 1u);
    chain->clear();
    EXPECT_EQ(identity.GetCertificateChain()->size(), 1u);
    EXPECT_EQ(identity.GetIdentityRef(), identity.GetIdentity());
    identity.SetIdentity(nullptr);
    EXPECT_FALSE(identity.IsSet());
    identity.SetFlag(false);
    EXPECT_FALSE(identity.GetFlag());
}

}  // namespace
}  // namespace vantorkit
