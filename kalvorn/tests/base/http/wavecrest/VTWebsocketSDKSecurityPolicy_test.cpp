#include "base/http/wavecrest/VTWebsocketSDKSecurityPolicy.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/security/CommonSecurityPolicy.h"
#include "platform/streams/SocketStream.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using platform::streams::CSSLSettings;
using platform::streams::SSLContextRef;

// Without a certificate manager: no client certificates, the streams' own chain check off,
// and the policy's lowest version (TLS 1.3 only) and suites on the connection's SSL context.
TEST(VTWebsocketSDKSecurityPolicy, SecureStreamsGetThePolicysTlsAndNoOwnChainCheck)
{
    auto facilities = std::make_shared<test::CLoopFacilities>(std::make_shared<test::CManualEventLoop>());
    const auto policy = VTWebsocketSDKSecurityPolicy::initWithNativeSecurity(
        std::make_shared<CNorvaneSecurityPolicy>(8, std::set<std::string>{}, -1), facilities);
    platform::streams::NSInputStreamPtr input;
    platform::streams::NSOutputStreamPtr output;
    platform::streams::CreatePairWithSocketToHost("127.0.0.1", 9, &input, &output);
    policy->updateSecurityOptionsInInputStream(input);
    policy->updateSecurityOptionsInOutputStream(output);

    EXPECT_EQ(std::get<std::string>(input->propertyForKey(platform::streams::kCFStreamPropertySocketSecurityLevel)),
              platform::streams::kCFStreamSocketSecurityLevelTLSv1);
    const auto settings = output->propertyForKey(platform::streams::kCFStreamPropertySSLSettings);
    ASSERT_TRUE(std::holds_alternative<CSSLSettings>(settings));
    EXPECT_FALSE(std::get<CSSLSettings>(settings).validatesCertificateChain);
    EXPECT_EQ(std::get<CSSLSettings>(settings).identity, nullptr);
    const auto context = output->propertyForKey(platform::streams::kCFStreamPropertySSLContext);
    ASSERT_TRUE(std::holds_alternative<SSLContextRef>(context));
    SSL_CTX* ssl = std::get<SSLContextRef>(context).get();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ssl), TLS1_3_VERSION);
    // Without a manager no server is trusted (judged off the core thread, as the network thread does).
    bool trusted = true;
    std::thread([&] { trusted = policy->evaluateServerTrust(nullptr, ""); }).join();
    EXPECT_FALSE(trusted);
    input->close();
    output->close();
}

// Core facilities without a security policy: the connection keeps OpenSSL's defaults.
TEST(VTWebsocketSDKSecurityPolicy, WithoutASecurityPolicyTheContextKeepsItsDefaults)
{
    auto facilities = std::make_shared<test::CLoopFacilities>(std::make_shared<test::CManualEventLoop>());
    const auto policy = VTWebsocketSDKSecurityPolicy::initWithNativeSecurity(nullptr, facilities);
    platform::streams::NSInputStreamPtr input;
    platform::streams::NSOutputStreamPtr output;
    platform::streams::CreatePairWithSocketToHost("127.0.0.1", 9, &input, &output);
    policy->updateSecurityOptionsInOutputStream(output);
    const auto context = output->propertyForKey(platform::streams::kCFStreamPropertySSLContext);
    ASSERT_TRUE(std::holds_alternative<SSLContextRef>(context));
    EXPECT_EQ(SSL_CTX_get_min_proto_version(std::get<SSLContextRef>(context).get()), 0);
    input->close();
    output->close();
}

}  // namespace
}  // namespace vantorkit
