// One stray packet costs the decoder object no frame but its own: the filter's decisions on
// their own, then a real stream with a stray packet before, inside and after it.
#include "qlMedia/qlVideoCodecArm/src/CStrayPacketFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "EncodedStream.h"
#include "TestDelivery.h"
#include "TestPacket.h"

namespace Quellin {
namespace {

constexpr std::int64_t kSecond = 1000000;  // ticks

struct Arrival {
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::int64_t tick;
};

struct FilterCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::uint16_t> passed;  // sequence numbers, in the order the filter passed them
    int jumps;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

class StrayPacketFilterTest : public testing::TestWithParam<FilterCase> {
protected:
    // Packets own their bytes here; the filter owns the views.
    std::vector<std::vector<unsigned char>> m_bytes;
};

TEST_P(StrayPacketFilterTest, PassesTheStreamAndHoldsWhatJumpsAway)
{
    CStrayPacketFilter filter;
    m_bytes.reserve(GetParam().arrivals.size());
    std::vector<std::uint16_t> passed;
    int jumps = 0;
    for (const Arrival& arrival : GetParam().arrivals) {
        m_bytes.push_back(RtpPacket(arrival.sequence, arrival.timestamp));
        const CStrayPacketFilter::Outcome outcome =
            filter.Take(new CPacket(m_bytes.back().data(), m_bytes.back().size()), arrival.tick);
        jumps += outcome.jump ? 1 : 0;
        for (int i = 0; i < outcome.passedCount; ++i) {
            passed.push_back(outcome.passed[i]->getSequenceNumber());
            delete outcome.passed[i];
        }
    }
    EXPECT_EQ(passed, GetParam().passed);
    EXPECT_EQ(jumps, GetParam().jumps);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, StrayPacketFilterTest,
    testing::Values(
        FilterCase{"FirstPacketWaitsForASecondThatAgrees", {{10, 0, 0}, {11, 3000, 0}, {12, 6000, 0}}, {10, 11, 12}, 0},
        FilterCase{"StrayBeforeTheStreamIsDropped", {{500, 900000, 0}, {10, 0, 0}, {11, 3000, 0}}, {10, 11}, 0},
        FilterCase{"StrayAheadInsideIsDropped", {{10, 0, 0}, {11, 0, 0}, {12, 900000, 0}, {12, 3000, 0}}, {10, 11, 12}, 0},
        FilterCase{"StrayBehindInsideIsDropped", {{10, 90000, 0}, {11, 90000, 0}, {12, 0, 0}, {12, 93000, 0}},
                   {10, 11, 12}, 0},
        FilterCase{"StraySequenceInsideIsDropped", {{10, 0, 0}, {11, 0, 0}, {40000, 0, 0}, {12, 0, 0}}, {10, 11, 12}, 0},
        FilterCase{"StrayAfterTheStreamIsHeld", {{10, 0, 0}, {11, 3000, 0}, {60000, 3000, 0}}, {10, 11}, 0},
        FilterCase{"HalfASecondAheadStillContinues", {{10, 0, 0}, {11, 45000, 0}}, {10, 11}, 0},
        FilterCase{"RealJumpIsFollowedAtItsSecondPacket",
                   {{10, 0, 0}, {11, 3000, 0}, {5000, 900000, 0}, {5001, 903000, 0}, {5002, 906000, 0}},
                   {10, 11, 5000, 5001, 5002},
                   1},
        FilterCase{"SenderThatPausedResumesAtOnce", {{10, 0, 0}, {11, 3000, 0}, {12, 903000, 10 * kSecond}},
                   {10, 11, 12},
                   0},
        FilterCase{"TwoStraysThatDisagreeAreBothDropped", {{10, 0, 0}, {11, 0, 0}, {5000, 0, 0}, {30000, 0, 0}, {12, 0, 0}},
                   {10, 11, 12},
                   0}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// A stray packet in a real stream: a copy of one of the stream's P-slice packets with its
// timestamp or sequence number moved far away.
enum class Where { Before, Inside, After };
enum class Jump { TenSecondsAhead, OneSecondAhead, TenSecondsBehind, SequenceFarAway };

struct StrayCase {
    const char* name;
    Where where;
    Jump jump;
    bool marker;
};

void PrintTo(const StrayCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr unsigned kWidth = 176;
constexpr unsigned kHeight = 144;
constexpr unsigned kPictures = 30;

class StrayPacketInStream : public testing::TestWithParam<StrayCase> {
protected:
    static void SetUpTestSuite()
    {
        // Small packets: the key frame and most other frames take several.
        s_packets = EncodePackets(kWidth, kHeight, kPictures, 300, qlVideo::ql264Baseline);
        auto* sink = new CTestDelivery();
        DecodePackets(s_packets, sink);
        s_clean = sink->pictures();
        sink->Release();
    }

    static test::CollectedPacket Stray(const test::CollectedPacket& model, Jump jump, bool marker)
    {
        test::CollectedPacket stray = model;
        std::uint32_t timestamp = test::RtpWord(stray, 4);
        std::uint16_t sequence = test::RtpSequence(stray);
        switch (jump) {
        case Jump::TenSecondsAhead:
            timestamp += 900000;
            break;
        case Jump::OneSecondAhead:
            timestamp += 90000;
            break;
        case Jump::TenSecondsBehind:
            timestamp -= 900000;
            break;
        case Jump::SequenceFarAway:
            sequence = static_cast<std::uint16_t>(sequence + 30000);
            break;
        }
        for (int i = 0; i < 4; ++i) {
            stray.bytes[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
        }
        stray.bytes[2] = static_cast<unsigned char>(sequence >> 8);
        stray.bytes[3] = static_cast<unsigned char>(sequence);
        stray.bytes[1] = static_cast<unsigned char>((stray.bytes[1] & 0x7F) | (marker ? 0x80 : 0));
        return stray;
    }

    static std::vector<test::CollectedPacket> s_packets;
    static std::vector<CTestDelivery::Picture> s_clean;
};

std::vector<test::CollectedPacket> StrayPacketInStream::s_packets;
std::vector<CTestDelivery::Picture> StrayPacketInStream::s_clean;

TEST_P(StrayPacketInStream, CostsNoFrameOfTheStream)
{
    ASSERT_EQ(s_clean.size(), kPictures);
    ASSERT_GT(s_packets.size(), kPictures + kPictures / 2) << "frames of one packet do not show the fault";
    // The stray copies a packet from the middle of the stream and lands before, in the middle
    // of a frame (after the first packet of frame 10's timestamp) or after the stream.
    const std::uint32_t middle = 10 * kTicksPerPicture;
    const auto firstOfMiddle = std::find_if(s_packets.begin(), s_packets.end(),
                                            [middle](const test::CollectedPacket& p) { return p.timestamp == middle; });
    ASSERT_NE(firstOfMiddle, s_packets.end());
    const test::CollectedPacket stray = Stray(*firstOfMiddle, GetParam().jump, GetParam().marker);
    std::vector<test::CollectedPacket> packets = s_packets;
    const auto at = GetParam().where == Where::Before   ? packets.begin()
                    : GetParam().where == Where::Inside ? packets.begin() + (firstOfMiddle - s_packets.begin()) + 1
                                                        : packets.end();
    packets.insert(at, stray);

    auto* sink = new CTestDelivery();
    const std::vector<qlVideo::qlStatus> results = DecodePackets(packets, sink);
    const std::vector<CTestDelivery::Picture> pictures = sink->pictures();
    sink->Release();
    EXPECT_EQ(std::count(results.begin(), results.end(), qlVideo::QL_OK), static_cast<long>(results.size()));
    ASSERT_EQ(pictures.size(), s_clean.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].timestamp, s_clean[i].timestamp) << i;
        EXPECT_TRUE(pictures[i].i420 == s_clean[i].i420) << "picture " << i << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strays, StrayPacketInStream,
    testing::Values(StrayCase{"BeforeAheadWithMarker", Where::Before, Jump::TenSecondsAhead, true},
                    StrayCase{"BeforeAheadWithoutMarker", Where::Before, Jump::TenSecondsAhead, false},
                    StrayCase{"BeforeBehindWithMarker", Where::Before, Jump::TenSecondsBehind, true},
                    StrayCase{"InsideAheadWithMarker", Where::Inside, Jump::TenSecondsAhead, true},
                    StrayCase{"InsideAheadWithoutMarker", Where::Inside, Jump::TenSecondsAhead, false},
                    StrayCase{"InsideOneSecondAheadWithoutMarker", Where::Inside, Jump::OneSecondAhead, false},
                    StrayCase{"InsideBehindWithoutMarker", Where::Inside, Jump::TenSecondsBehind, false},
                    StrayCase{"InsideSequenceFarAwayWithMarker", Where::Inside, Jump::SequenceFarAway, true},
                    StrayCase{"AfterAheadWithMarker", Where::After, Jump::TenSecondsAhead, true},
                    StrayCase{"AfterAheadWithoutMarker", Where::After, Jump::TenSecondsAhead, false}),
    [](const testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

TEST_F(StrayPacketInStream, RealJumpOfTheStreamIsFollowedEitherWay)
{
    // From frame 15 on, the sender's clock moves ten seconds on (or back) and its numbers by 5000.
    for (const std::uint32_t offset : {900000u, 0u - 900000u}) {
        std::vector<test::CollectedPacket> packets = s_packets;
        for (test::CollectedPacket& packet : packets) {
            if (packet.timestamp >= 15 * kTicksPerPicture) {
                const std::uint32_t timestamp = test::RtpWord(packet, 4) + offset;
                const auto sequence = static_cast<std::uint16_t>(test::RtpSequence(packet) + 5000);
                for (int i = 0; i < 4; ++i) {
                    packet.bytes[4 + i] = static_cast<unsigned char>(timestamp >> (24 - 8 * i));
                }
                packet.bytes[2] = static_cast<unsigned char>(sequence >> 8);
                packet.bytes[3] = static_cast<unsigned char>(sequence);
            }
        }
        auto* sink = new CTestDelivery();
        const std::vector<qlVideo::qlStatus> results = DecodePackets(packets, sink);
        const std::vector<CTestDelivery::Picture> pictures = sink->pictures();
        sink->Release();
        ASSERT_EQ(pictures.size(), s_clean.size()) << offset;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].timestamp, s_clean[i].timestamp + (i >= 15 ? offset : 0u)) << i;
            EXPECT_TRUE(pictures[i].i420 == s_clean[i].i420) << "picture " << i << " differs";
        }
        // The jump in sequence numbers is reported once, as any gap is.
        EXPECT_EQ(std::count(results.begin(), results.end(), qlVideo::QL_ERR_PICTURE_LOST), 1);

        // Without the last packet of frame 14, the frame still waits when the stream jumps: it is
        // decoded as it is, and the frames after the jump are cut whole.
        const auto last14 = std::find_if(packets.begin(), packets.end(), [](const test::CollectedPacket& p) {
            return p.timestamp == 14 * kTicksPerPicture && test::RtpMarker(p);
        });
        ASSERT_NE(last14, packets.end());
        packets.erase(last14);
        auto* lossySink = new CTestDelivery();
        DecodePackets(packets, lossySink);
        const std::vector<CTestDelivery::Picture> lossy = lossySink->pictures();
        lossySink->Release();
        ASSERT_EQ(lossy.size(), s_clean.size()) << offset;
        for (std::size_t i = 0; i < lossy.size(); ++i) {
            EXPECT_EQ(lossy[i].timestamp, s_clean[i].timestamp + (i >= 15 ? offset : 0u)) << i;
        }
    }
}

}  // namespace
}  // namespace Quellin
