#include "base/http/CredentialReceiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/AuthenticationTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCredentialProvider.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

using test::CFakeCredentialProvider;

TEST(CredentialReceiver, SendsARequestNamingItselfAndHandsTheAnswerToItsCallback)
{
    test::CCapturingLogSink sink(3);
    const CChallenge challenge("r", "example.org", false, false, false, false, true, "", {});
    std::vector<std::shared_ptr<ICredential>> answers;
    auto receiver = std::make_shared<CCredentialReceiver>(
        challenge, [&](const std::shared_ptr<ICredential>& credential) { answers.push_back(credential); });
    auto provider = std::make_shared<CFakeCredentialProvider>();

    receiver->SendChallenge(provider);
    ASSERT_EQ(provider->Requests().size(), 1u);
    const auto request = provider->Requests()[0];
    EXPECT_EQ(request->GetId(), challenge.GetId());
    EXPECT_EQ(request->GetRequester(), receiver);
    EXPECT_TRUE(answers.empty());

    const auto credential = test::CTestCredential::WithPassword("bob", "pw");
    provider->AnswerRequest(0, credential, false);
    provider->AnswerRequest(0, nullptr, false);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], credential);
    EXPECT_EQ(answers[1], nullptr);

    receiver.reset();
    const std::string tail = "example.org " + std::to_string(challenge.GetId());
    EXPECT_EQ(sink.Matching("CCredentialReceiver::"),
              (std::vector<std::string>{"CCredentialReceiver::CCredentialReceiver() " + tail,
                                        "CCredentialReceiver::~CCredentialReceiver() " + tail}));
}

TEST(CredentialReceiver, AnAnswerForAReceiverThatIsGoneIsDropped)
{
    auto provider = std::make_shared<CFakeCredentialProvider>();
    bool called = false;
    auto receiver = std::make_shared<CCredentialReceiver>(CChallenge("r", "h", false, false, false, false, true, "", {}),
                                                          [&](const std::shared_ptr<ICredential>&) { called = true; });
    receiver->SendChallenge(provider);
    receiver.reset();
    provider->AnswerRequest(0, test::CTestCredential::WithPassword("bob", "pw"), false);
    EXPECT_FALSE(called);
}

TEST(CredentialReceiverDeathTest, AnEmptyCallbackIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink stderrSink;
    EXPECT_DEATH(CCredentialReceiver(CChallenge(), nullptr), "A credential receiver needs a callback");
}

}  // namespace
}  // namespace vantorkit
