// DTMF keys reach the delegate in the order pressed, held until media starts.
#include "provider/sdp/DTMFPlayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

// Keeps the tone codes in the order they arrive, so a test can compare both the values and the
// sequence the player sent.
class CRecordingDelegate : public IDTMFPlayerDelegate {
public:
    bool SendDTMF(std::uint32_t toneCode) override
    {
        sent.push_back(toneCode);
        // The code is stored before the result is decided, so a tone 0, which is reported as
        // failed, still shows up in sent.
        return toneCode != 0;
    }
    std::vector<std::uint32_t> sent;
};

class DTMFPlayerTest : public ::testing::Test {
protected:
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    CRecordingDelegate delegate;
    // Members are built in declaration order, so the delegate and facilities must stay above the
    // player that takes them.
    CDTMFPlayer player{&delegate, facilities};
};

TEST_F(DTMFPlayerTest, KeysWaitForStartAndGoOutInOrder)
{
    player.AddDigits({eDTMF_1, eDTMF_STAR});
    player.AddDigits({eDTMF_D, eDTMF_0});
    EXPECT_TRUE(delegate.sent.empty());
    EXPECT_EQ(player.GetQueuedCount(), 4u);
    player.Start();
    // A digit key goes out as 16 plus its digit, so 1 gives 17 and 0 gives 16; star is 26 and D is
    // 31.
    EXPECT_EQ(delegate.sent, (std::vector<std::uint32_t>{17, 26, 31, 16}));
    player.Start();  // a second start sends nothing again
    EXPECT_EQ(delegate.sent.size(), 4u);
    player.AddDigits({eDTMF_9});  // while started: at once
    EXPECT_EQ(delegate.sent.back(), 25u);
    EXPECT_TRUE(player.Stop());
    player.AddDigits({eDTMF_POUND});
    // Stop makes the player hold keys again: the pound key stays queued, so the count remains at
    // the 5 already sent.
    EXPECT_EQ(delegate.sent.size(), 5u);
    player.Start();
    EXPECT_EQ(delegate.sent.back(), 27u);
    EXPECT_EQ(player.GetQueuedCount(), 0u);
}

TEST_F(DTMFPlayerTest, KeysWithoutAToneAreSentAsZero)
{
    player.Start();
    // The casts make values that have no tone; they must still produce one send per key instead of
    // being skipped.
    player.AddDigits({eDTMF_NONE, static_cast<etCallDTMFTones>(42), static_cast<etCallDTMFTones>(-1)});
    EXPECT_EQ(delegate.sent, (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(DTMFPlayer, WithoutDelegateKeysAreDropped)
{
    CDTMFPlayer player(nullptr, nullptr);
    player.AddDigits({eDTMF_5});
    player.Start();
    // The key must not stay queued when there is nobody to send it to, so the count after the
    // start is 0, not 1.
    EXPECT_EQ(player.GetQueuedCount(), 0u);
}

}  // namespace
}  // namespace vantorkit
