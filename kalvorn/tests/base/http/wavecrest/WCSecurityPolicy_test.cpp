/*
 * Checks how a VTWCSecurityPolicy marks a socket stream and judges a server's trust, and that a
 * copied authentication challenge stands apart from its source. The stream test sets options
 * through the output stream and reads them back through the input one. The trust test builds a
 * real leaf certificate and a trust object from it, which the policy still refuses, and pinning
 * throws instead of returning a policy. No test here connects to a server.
 */
#include "base/http/wavecrest/WCSecurityPolicy.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <stdexcept>

#include "base/http/wavecrest/WCWebSocketAuthenticationChallenge.h"
#include "platform/streams/SocketStream.h"
#include "support/ProgramRequirement.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

using namespace platform::streams;

TEST(VTWCSecurityPolicy, SetsTheStreamsTlsOptions)
{
    for (const bool validates : {true, false}) {
        VTWCSecurityPolicy policy(validates);
        EXPECT_EQ(policy.certificateChainValidationEnabled(), validates);
        NSInputStreamPtr input;
        NSOutputStreamPtr output;
        CreatePairWithSocketToHost("127.0.0.1", 9, &input, &output);
        policy.updateSecurityOptionsInOutputStream(output);
        // The policy was handed only the output stream; finding the values on the input stream
        // shows that both ends of the pair see one set of socket properties.
        EXPECT_EQ(std::get<std::string>(input->propertyForKey(kCFStreamPropertySocketSecurityLevel)),
                  kCFStreamSocketSecurityLevelTLSv1_2);
        EXPECT_EQ(std::get<CSSLSettings>(input->propertyForKey(kCFStreamPropertySSLSettings)).validatesCertificateChain,
                  validates);
    }
    EXPECT_TRUE(VTWCSecurityPolicy::defaultPolicy()->certificateChainValidationEnabled());
}

// Fails closed: without a stream security policy no server is trusted, even one whose chain is sound.
TEST(VTWCSecurityPolicy, BaseTrustsNoServerAndRefusesPinning)
{
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);
    test::CTestCertificates certificates;
    ASSERT_TRUE(certificates.MakeAuthority("ca"));
    ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
    const std::string pem = test::ReadTextFile(certificates.LeafFiles("server").certificate);
    // The memory BIO reads from pem without copying it, so pem has to outlive the BIO.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    const auto leaf = platform::security::Certificate::CreateWithX509(certificate);
    // The test gives up its own reference here, while leaf is used further down.
    X509_free(certificate);
    ASSERT_TRUE(leaf);
    platform::security::TrustRef trust;
    ASSERT_EQ(platform::security::Trust::CreateWithCertificates({leaf}, {}, &trust), platform::security::errSecSuccess);
    for (const bool validates : {true, false}) {
        VTWCSecurityPolicy policy(validates);
        EXPECT_FALSE(policy.evaluateServerTrust(trust, "127.0.0.1"));
    }
    try {
        VTWCSecurityPolicy::pinnningPolicyWithCertificates({leaf});
        // Without this line a call that returns normally would let the test pass.
        ADD_FAILURE() << "pinning was not refused";
    } catch (const std::invalid_argument& refused) {
        EXPECT_STREQ(refused.what(), kVTWCPinningRefusal);
    }
}

TEST(VTWCWebSocketAuthenticationChallenge, CopiesKeepTheFailureCount)
{
    const auto url = *platform::httpmessage::CUrl::Parse("wss://a.test:443/");
    const auto proxy = platform::httpmessage::CUrl::FromParts("http", "proxy.test", 3128);
    auto challenge =
        VTWCWebSocketAuthenticationChallenge::authenticationChallengeWithRequestURL(url, proxy, "Basic realm=\"a\"");
    EXPECT_EQ(challenge->failureCount(), 0u);
    // One update before the copy and one after it: the copy has to stay at 1 with the Digest
    // header while the source goes on to 2.
    challenge->updateFailureCountWithWwwAuthenticateHeader("Digest realm=\"b\"");
    const auto copy = challenge->copy();
    challenge->updateFailureCountWithWwwAuthenticateHeader("Basic");
    EXPECT_EQ(copy->failureCount(), 1u);
    EXPECT_EQ(copy->wwwAuthenticateHeaderValue(), "Digest realm=\"b\"");
    EXPECT_EQ(copy->requestURL().AbsoluteString(), "wss://a.test:443/");
    ASSERT_TRUE(copy->proxyURL());
    EXPECT_EQ(copy->proxyURL()->AbsoluteString(), "http://proxy.test:3128");
    EXPECT_EQ(challenge->failureCount(), 2u);
}

}  // namespace
}  // namespace vantorkit
