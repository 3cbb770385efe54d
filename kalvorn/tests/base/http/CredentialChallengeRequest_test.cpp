#include "base/http/CredentialChallengeRequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/http/CredentialRequester.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

struct NullRequester : ICredentialRequester {
    void OnCredentialRetrieved(const std::shared_ptr<CCredentialChallengeRequest>&,
                               const std::shared_ptr<ICredential>&) override
    {
    }
};

CChallenge MakeChallenge() { return CChallenge("r", "h", false, false, false, true, true, "", {}); }

TEST(CredentialChallengeRequest, RequestFromARequestKeepsItsChallengeAndTakesTheNewRequester)
{
    auto session = std::make_shared<NullRequester>();
    auto wrapper = std::make_shared<NullRequester>();
    CChallenge challenge = MakeChallenge();
    challenge.IncrementFailureCount();

    auto first = std::make_shared<CCredentialChallengeRequest>(challenge, session);
    auto second = std::make_shared<CCredentialChallengeRequest>(first, wrapper);
    EXPECT_EQ(second->GetId(), challenge.GetId());
    EXPECT_EQ(second->GetFailureCount(), 1);
    EXPECT_EQ(second->GetRequester(), wrapper);
    EXPECT_EQ(first->GetRequester(), session);

    // Each request counts on its own copy from then on.
    second->UpdateForRetry();
    EXPECT_EQ(second->GetFailureCount(), 2);
    EXPECT_EQ(first->GetFailureCount(), 1);
    EXPECT_EQ(challenge.GetFailureCount(), 1);
}

TEST(CredentialChallengeRequest, LogsItsIdAndRetries)
{
    test::CCapturingLogSink sink(3);
    auto requester = std::make_shared<NullRequester>();
    const CChallenge challenge = MakeChallenge();
    const std::string id = std::to_string(challenge.GetId());
    {
        auto first = std::make_shared<CCredentialChallengeRequest>(challenge, requester);
        auto second = std::make_shared<CCredentialChallengeRequest>(first, requester);
        second->UpdateForRetry();
    }
    const auto lines = sink.Texts();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[0], MatchesRegex("CCredentialChallengeRequest::CCredentialChallengeRequest\\(\\):[0-9]+ "
                                       "Challenge Request ID = " +
                                       id + " with weak pointer to requester\\."));
    EXPECT_THAT(lines[1], MatchesRegex("CCredentialChallengeRequest::CCredentialChallengeRequest\\(\\) "
                                       "this\\[0x[0-9a-f]+\\] :  From pRequest, Request ID = " +
                                       id + " with weak pointer to requester"));
    EXPECT_THAT(lines[2], MatchesRegex(".*::UpdateForRetry\\(\\) this\\[0x[0-9a-f]+\\] : Failure Count = 1"));
    EXPECT_THAT(lines[3], MatchesRegex("CCredentialChallengeRequest::~CCredentialChallengeRequest\\(\\):[0-9]+"));
}

TEST(CredentialChallengeRequest, RequesterThatIsGoneGivesNone)
{
    test::CCapturingLogSink sink(3);
    auto requester = std::make_shared<NullRequester>();
    CCredentialChallengeRequest request(MakeChallenge(), requester);
    requester.reset();
    EXPECT_EQ(request.GetRequester(), nullptr);
    EXPECT_TRUE(request.GetWeakRequester().expired());
    EXPECT_THAT(sink.Matching("GetRequester"),
                ElementsAre(::testing::HasSubstr("De-reference by a weak pointer of the requester."),
                            ::testing::HasSubstr(" Requester is not valid anymore. Cannot reply with credential.")));
}

}  // namespace
}  // namespace vantorkit
