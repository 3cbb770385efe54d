/*
 * Checks the value behaviour of CChallenge: how ids are given out, what a copy shares with its
 * source, and how the text form looks. Ids come from one counter for all challenges, so the tests
 * compare them with each other and not with fixed numbers. Both the id and the failure count wrap
 * at 16 bits.
 */
#include "base/http/Challenge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace vantorkit {
namespace {

// Accepts a password and nothing else.
CChallenge PasswordChallenge(const std::string& host = "h", const std::string& realm = "r")
{
    return CChallenge(realm, host, false, false, false, false, true, "", {});
}

TEST(Challenge, DefaultChallengeStandsForNone)
{
    const CChallenge none;
    EXPECT_EQ(none.GetId(), 0);
    EXPECT_FALSE(none.HasId());
    EXPECT_EQ(none.GetFailureCount(), 0);
    EXPECT_EQ(none.GetRealm(), "");
    EXPECT_FALSE(none.AcceptsPassword());
}

TEST(Challenge, IdsCountUpAndWrapToNone)
{
    const std::uint16_t first = PasswordChallenge().GetId();
    bool sawNone = false;
    for (std::uint32_t step = 1; step <= 65536; ++step) {
        const CChallenge next = PasswordChallenge();
        // Ids must follow without a gap, so no other challenge may be made inside the loop. The
        // cast wraps as the counter does: after 65535 comes 0. The 65536 steps are a full round,
        // so 0 is met once.
        ASSERT_EQ(next.GetId(), static_cast<std::uint16_t>(first + step));
        if (next.GetId() == 0) {
            EXPECT_FALSE(next.HasId());
            sawNone = true;
        } else {
            EXPECT_TRUE(next.HasId());
        }
    }
    EXPECT_TRUE(sawNone);
}

TEST(Challenge, CopiesKeepIdAndFailureCountButCountOnTheirOwn)
{
    CChallenge original("r", "h", true, true, false, true, true, "https://portal/", {{1, {"r", "s"}}});
    original.IncrementFailureCount();
    original.SetRequestURL("https://h/a");
    original.SetNegotiateData("YII=");

    // A copy takes over the id and does not draw a new one.
    CChallenge copy(original);
    EXPECT_EQ(copy.GetId(), original.GetId());
    EXPECT_EQ(copy.GetFailureCount(), 1);
    EXPECT_EQ(copy.GetRealmsByAuthMethod(), original.GetRealmsByAuthMethod());
    EXPECT_EQ(copy.GetRequestURL(), "https://h/a");
    EXPECT_EQ(copy.GetNegotiateData().GetDecryptedData().View(), "YII=");
    copy.IncrementFailureCount();
    EXPECT_EQ(copy.GetFailureCount(), 2);
    EXPECT_EQ(original.GetFailureCount(), 1);

    CChallenge assigned;
    // Assignment replaces even the id 0 of a default challenge.
    assigned = copy;
    EXPECT_EQ(assigned.GetId(), original.GetId());
    EXPECT_EQ(assigned.GetFailureCount(), 2);
    EXPECT_EQ(assigned.GetLocation(), "https://portal/");
    EXPECT_TRUE(assigned.AcceptsNegotiateToken());
    EXPECT_FALSE(assigned.AcceptsPortalUserToken());
}

TEST(Challenge, FailureCountWrapsAtSixteenBits)
{
    CChallenge challenge = PasswordChallenge();
    // One step more than the largest count, 65535, so the result is 0 again.
    for (int i = 0; i < 65536; ++i) {
        challenge.IncrementFailureCount();
    }
    EXPECT_EQ(challenge.GetFailureCount(), 0);
}

TEST(Challenge, TextForm)
{
    const CChallenge challenge = PasswordChallenge("h", "r");
    std::ostringstream text;
    text << challenge;
    // The id is read from the object, because it depends on how many challenges were made before.
    EXPECT_EQ(text.str(), "CChallenge: id=" + std::to_string(challenge.GetId()) +
                              " host=h realm=r failureCount=0 acceptHa1=0 acceptPortalUserToken=0 acceptPassword=1 "
                              "acceptNegotiateToken=0 acceptAuthToken=0 location=");
}

}  // namespace
}  // namespace vantorkit
