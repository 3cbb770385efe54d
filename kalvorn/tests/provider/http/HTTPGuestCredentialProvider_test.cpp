/*
 * Checks how the guest credential provider names itself and how it answers authentication
 * challenges. A test wraps a challenge and a requester in a request, hands it to the provider and
 * reads the recorded answers directly afterwards, so the answers are expected before the call
 * returns. The failure count inside the challenge tells a first question from a repeated one.
 */
#include "provider/http/HTTPGuestCredentialProvider.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "base/http/Credential.h"
#include "base/http/CredentialRequester.h"

namespace vantorkit {
namespace {

class CRecordingRequester : public ICredentialRequester {
public:
    void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>&,
                               const std::shared_ptr<ICredential>& credential) override
    {
        // Null answers are kept too, so a refusal can be told from no answer at all.
        answers.push_back(credential);
    }
    std::vector<std::shared_ptr<ICredential>> answers;
};

TEST(HTTPGuestCredentialProviderTest, EachProviderHasItsOwnGuestName)
{
    const CHTTPGuestCredentialProvider first;
    const CHTTPGuestCredentialProvider second;
    // regex_match has to cover the whole name, so nothing may follow the last group, and
    // lower-case hexadecimal digits would fail.
    const std::regex form("rmxGuest/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(first.GetUserName(), form)) << first.GetUserName();
    EXPECT_TRUE(std::regex_match(second.GetUserName(), form)) << second.GetUserName();
    EXPECT_NE(first.GetUserName(), second.GetUserName());
}

TEST(HTTPGuestCredentialProviderTest, OnlyTheFirstChallengeGetsTheGuestCredential)
{
    CHTTPGuestCredentialProvider provider;
    const auto requester = std::make_shared<CRecordingRequester>();
    CChallenge challenge("realm", "127.0.0.1", false, false, false, false, true, "", {});
    provider.OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, requester));
    ASSERT_EQ(requester->answers.size(), 1u);
    ASSERT_TRUE(requester->answers[0]);
    EXPECT_EQ(requester->answers[0]->GetUserName(), provider.GetUserName());
    EXPECT_TRUE(requester->answers[0]->GetPassword().GetDecryptedData().size() == 0);
    EXPECT_TRUE(requester->answers[0]->GetAccessToken().empty());

    challenge.IncrementFailureCount();
    // This request is built after the count was raised, so it carries one failure. The same
    // credential would fail again, and the provider answers with null instead.
    provider.OnAuthenticationChallenge(std::make_shared<CCredentialChallengeRequest>(challenge, requester));
    ASSERT_EQ(requester->answers.size(), 2u);
    EXPECT_FALSE(requester->answers[1]);

    // Even after handing out a credential the provider reports none as cached, nor does it refresh
    // one.
    EXPECT_FALSE(provider.SupportsPreEmptiveChallenge());
    EXPECT_FALSE(provider.HasCachedCredentials(&challenge));
    EXPECT_FALSE(provider.GetCachedCredentials(&challenge));
    EXPECT_FALSE(provider.RefreshExpiredCredential(&challenge, requester));
}

TEST(HTTPGuestCredentialProviderTest, GoneRequesterHearsNothing)
{
    CHTTPGuestCredentialProvider provider;
    auto requester = std::make_shared<CRecordingRequester>();
    const auto request = std::make_shared<CCredentialChallengeRequest>(CChallenge(), requester);
    // Drops the test's only reference while the request still exists, so the provider meets a
    // request whose requester has gone.
    requester.reset();
    provider.OnAuthenticationChallenge(request);  // must not crash
}

}  // namespace
}  // namespace vantorkit
