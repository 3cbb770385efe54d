#include "qlMedia/qlVideoCodecArm/src/Ch264Decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AnnexBStream.h"
#include "TestDelivery.h"
#include "h264dec/StreamWriter.h"
#include "qlMedia/common/CrashCatcher_OSX.h"

namespace Quellin {
namespace {

constexpr std::uint32_t kPictureClosed = 0x80000;

// A driver whose core calls can be scripted; without a script the real core runs.
class CTestDecoder : public Ch264Decoder {
public:
    using Script = std::function<std::int32_t(CTestDecoder&)>;

    explicit CTestDecoder(qlVideo::IVideoDelivery* destination) : Ch264Decoder(destination) {}

    Script script;
    int calls = 0;

    std::int32_t ProcessCore() override
    {
        ++calls;
        return script ? script(*this) : Ch264Decoder::ProcessCore();
    }

    // What the core does when it puts out a picture of width x height, every sample value.
    void Output(std::int32_t width, std::int32_t height, std::uint8_t value = 50)
    {
        m_plane.assign(static_cast<std::size_t>(width * height), value);
        m_out.pictureCount = 1;
        PutDisplayImage(m_plane.data(), m_plane.data(), m_plane.data(), width, width / 2, width, height);
    }

    KMRB_H264_InArgs& in() { return m_in; }
    KMRB_H264_OutArgs& out() { return m_out; }
    KMRB_H264_MemRecord& mem() { return m_mem; }

private:
    Bytes m_plane;
};

// An access unit the core takes: parameter sets and an IDR picture of one macroblock.
Bytes IdrAccessUnit(std::uint32_t numRefFrames = 1)
{
    h264test::SpsParams sps;
    sps.num_ref_frames = numRefFrames;
    h264test::PpsParams pps;
    h264test::SliceParams idr;
    return h264test::Concat({h264test::SpsNal(sps), h264test::PpsNal(pps), h264test::SliceNal(idr, sps, pps)});
}

CCompressedFrame* Frame(const Bytes& bytes, std::uint32_t timestamp)
{
    auto* frame = new CCompressedFrame();
    frame->reserveSpace(bytes.size());
    std::memcpy(frame->GetDataPointer(), bytes.data(), bytes.size());
    frame->SetDataSize(bytes.size());
    frame->setTimestamp(timestamp);
    return frame;
}

class Ch264DecoderTest : public testing::Test {
protected:
    qlVideo::qlStatus Decode(const Bytes& bytes, std::uint32_t timestamp = 0)
    {
        CCompressedFrame* frame = Frame(bytes, timestamp);
        const qlVideo::qlStatus result = decoder.DecodeFrame(frame);
        frame->Release();
        return result;
    }

    CTestDelivery* sink = new CTestDelivery();
    CTestDecoder decoder{sink};

    ~Ch264DecoderTest() override { sink->Release(); }
};

TEST_F(Ch264DecoderTest, CopiesTheCorePictureAndDeliversItWithTheFrameTimestamp)
{
    Decode(IdrAccessUnit(), 1234);
    const auto pictures = sink->pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 16u);
    EXPECT_EQ(pictures[0].height, 16u);
    EXPECT_EQ(pictures[0].timestamp, 1234u);
    EXPECT_EQ(pictures[0].format, qlVideo::qlI420);
}

TEST_F(Ch264DecoderTest, CaughtFaultFailsTheFrameAndTheCoreStartsAfreshForTheNext)
{
    if (!CrashCatcher_OSX::IsAvailable()) {
        GTEST_SKIP() << "the guard is off in sanitizer builds";
    }
    decoder.script = [](CTestDecoder& d) {
        d.Output(16, 16);
        // The fault follows damage to the core's state.
        std::memset(d.mem().contextMemory, 0xEE, d.mem().contextSize);
        raise(SIGSEGV);
        return 0;
    };
    EXPECT_EQ(Decode(IdrAccessUnit()), qlVideo::QL_ERR_DECODE);
    EXPECT_EQ(sink->count(), 0u);  // the picture in hand is dropped

    decoder.script = nullptr;
    EXPECT_NE(Decode(IdrAccessUnit(), 7), qlVideo::QL_ERR_DECODE);
    ASSERT_EQ(sink->count(), 1u);
    EXPECT_EQ(sink->pictures()[0].timestamp, 7u);
}

TEST_F(Ch264DecoderTest, ArenaGrowsToWhatTheStreamNeeds)
{
    const std::uint32_t initial = decoder.mem().arenaSize;
    Decode(IdrAccessUnit(4));
    EXPECT_GT(decoder.mem().arenaSize, initial);
    EXPECT_EQ(sink->count(), 1u);
}

TEST_F(Ch264DecoderTest, ScratchDoublesUntilTheAccessUnitFits)
{
    std::int32_t capacity = 0;
    decoder.script = [&capacity](CTestDecoder& d) {
        capacity = d.in().rbspCapacity;
        d.out().pictureCount = 0;
        return 0;
    };
    Decode(Bytes(65536, 1));
    EXPECT_EQ(capacity, 65536);
    Decode(Bytes(65537, 1));
    EXPECT_EQ(capacity, 131072);
}

TEST_F(Ch264DecoderTest, RecordsEveryAccessUnitItDecodes)
{
    const std::string path = ::testing::TempDir() + "ch264decoder_" + std::to_string(getpid()) + ".264";
    ASSERT_EQ(decoder.startRecording(path.c_str()), qlVideo::QL_OK);
    decoder.script = [](CTestDecoder&) { return -1; };  // failed frames are recorded too
    const Bytes first = {0, 0, 0, 1, 0x09, 0x10};
    const Bytes second = {0, 0, 0, 1, 0x41, 0x9A, 0x00};
    Decode(first);
    Decode(second);
    decoder.stopRecording();
    const Bytes recorded = ReadFile(path);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(recorded, expected);
    std::remove(path.c_str());
}

struct OutcomeCase {
    const char* name;
    std::function<std::int32_t(CTestDecoder&)> core;
    qlVideo::qlStatus result;
    std::size_t delivered;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::int32_t WholePicture(CTestDecoder& d)
{
    d.Output(32, 16);
    d.out().bytesConsumed = static_cast<std::uint32_t>(d.in().length);
    d.out().outputIsReference = 1;
    d.out().numRefFrames = 1;
    return 0;
}

const OutcomeCase kOutcomes[] = {
    {"WholePicture", WholePicture, qlVideo::QL_OK, 1},
    {"NoPicture",
     [](CTestDecoder& d) {
         d.out().pictureCount = 0;
         return 0;
     },
     qlVideo::QL_ERR_PICTURE_LOST, 0},
    {"CoreError",
     [](CTestDecoder& d) {
         d.Output(32, 16);
         d.out().errorFlags = 0x2;
         return -1;
     },
     qlVideo::QL_ERR_DECODE, 0},
    {"MacroblockSyntaxError",
     [](CTestDecoder& d) {
         WholePicture(d);
         d.out().errorFlags = 0x80;
         return 0;
     },
     qlVideo::QL_ERR_PICTURE_LOST, 1},
    {"FrozenPictureIsNotShown",
     [](CTestDecoder& d) {
         WholePicture(d);
         d.out().hideOutput = 1;
         return 0;
     },
     qlVideo::QL_OK, 0},
    // A core that keeps putting out pictures without consuming input must not hold the decoder.
    {"NoProgress",
     [](CTestDecoder& d) {
         WholePicture(d);
         d.out().bytesConsumed = 0;
         return 0;
     },
     qlVideo::QL_ERR_PICTURE_LOST, 1},
};

class Ch264DecoderOutcomeTest : public Ch264DecoderTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(Ch264DecoderOutcomeTest, ResultAndDelivery)
{
    decoder.script = GetParam().core;
    EXPECT_EQ(Decode(Bytes(100, 1)), GetParam().result);
    EXPECT_EQ(sink->count(), GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(Core, Ch264DecoderOutcomeTest, testing::ValuesIn(kOutcomes),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST(Ch264Decoder, EmptyPoolGivesBufferShort)
{
    auto* keeper = new CTestDelivery(/*keepPictures=*/true);
    {
        CTestDecoder decoder(keeper);
        decoder.script = WholePicture;
        for (int i = 0; i < 4; ++i) {
            CCompressedFrame* frame = Frame(Bytes(10, 1), 0);
            EXPECT_EQ(decoder.DecodeFrame(frame), qlVideo::QL_OK);
            frame->Release();
        }
        CCompressedFrame* frame = Frame(Bytes(10, 1), 0);
        EXPECT_EQ(decoder.DecodeFrame(frame), qlVideo::QL_ERR_BUFFER_SHORT);
        frame->Release();
        EXPECT_EQ(keeper->count(), 4u);
    }
    keeper->Release();
}

// One picture of a stream: its position in the group (picture order count), whether it is an
// IDR picture, a reference picture, or arrived damaged.
struct LossStep {
    std::int32_t poc;
    bool idr;
    bool damaged;
    bool reference;
    bool shown;
    qlVideo::qlStatus result;
};

struct LossCase {
    const char* name;
    std::uint8_t numRefFrames;
    std::vector<LossStep> steps;
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr auto kOk = qlVideo::QL_OK;
constexpr auto kLost = qlVideo::QL_ERR_PICTURE_LOST;

const LossCase kLossCases[] = {
    {"GroupOfEightDamagedAtTwoDropsThreeAndReportsNothing",
     2,
     {{0, true, false, true, true, kOk},
      {1, false, false, false, true, kOk},
      {2, false, true, true, false, kOk},
      {3, false, false, false, false, kOk},
      {4, false, false, true, true, kOk},
      {5, false, false, false, true, kOk}}},
    {"GroupOfEightDamagedAtZeroDropsTheGroupUntilAnIdr",
     2,
     {{0, true, false, true, true, kOk},
      {1, false, false, false, true, kOk},
      {8, false, true, true, false, kLost},
      {9, false, false, false, false, kLost},
      {12, false, false, true, false, kLost},
      {16, false, false, true, false, kLost},
      {24, true, false, true, true, kOk},
      {25, false, false, false, true, kOk}}},
    {"OneReferenceFrameShowsTheDamagedPictureAndReportsUntilAnIdr",
     1,
     {{0, true, false, true, true, kOk},
      {2, false, true, true, true, kLost},
      {4, false, false, true, true, kLost},
      {5, false, false, false, false, kLost},
      {6, true, false, true, true, kOk},
      {7, false, false, false, true, kOk}}},
};

class Ch264DecoderLossTest : public Ch264DecoderTest, public testing::WithParamInterface<LossCase> {};

TEST_P(Ch264DecoderLossTest, DropsWhatDependsOnALostPicture)
{
    std::uint32_t timestamp = 0;
    for (const LossStep& step : GetParam().steps) {
        const std::uint8_t refs = GetParam().numRefFrames;
        decoder.script = [&step, refs](CTestDecoder& d) {
            d.Output(16, 16);
            d.out().bytesConsumed = static_cast<std::uint32_t>(d.in().length);
            d.out().errorFlags = step.damaged ? kPictureClosed : 0;
            d.out().numRefFrames = refs;
            d.out().outputIsReference = step.reference ? 1 : 0;
            d.out().picture.framePoc = step.poc;
            d.out().picture.idrFlag = step.idr ? 1 : 0;
            return 0;
        };
        const std::size_t before = sink->count();
        EXPECT_EQ(Decode(Bytes(10, 1), ++timestamp), step.result) << "poc " << step.poc;
        EXPECT_EQ(sink->count() - before, step.shown ? 1u : 0u) << "poc " << step.poc;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Ch264DecoderLossTest, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quellin
