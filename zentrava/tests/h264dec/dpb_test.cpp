/*
 * Drives the decoder with short hand-built streams and checks how its decoded picture buffer
 * marks, stores and hands out pictures. Small builders describe one slice at a time; SliceNal and
 * FirstAccessUnit turn them into NAL units, and DecoderHarness feeds these to a decoder context
 * whose fields the tests then read. Parameter sets go in with the first picture, so later units
 * depend on earlier ones and must keep their order. The table-driven cases compare the buffer as
 * text after each step; the other tests look at picture order counts, reference lists, arena
 * sizes, row alignment and borders.
 */
#include "h264dec/Source/dpb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/StreamWriter.h"
#include "h264dec/Source/context.h"

namespace {

using namespace h264test;

// The buffer in storage order: frame_num, then "r" short-term reference,
// "L<idx>" long-term reference, "-" no longer a reference.
std::string DpbState(const H264DecContext* ctx)
{
    std::ostringstream os;
    for (uint32_t i = 0; i < ctx->usedSize; ++i) {
        const FrameStore* fs = ctx->fs[i];
        os << (i ? " " : "") << fs->frame_num;
        // is_reference is tested first, so a frame that lost its marking prints "-" whether or not
        // is_long_term is still set, as in "0- 1r" after mmco2 on a long-term frame.
        if (!fs->is_reference) {
            os << "-";
        } else if (fs->is_long_term) {
            os << "L" << fs->long_term_frame_idx;
        } else {
            os << "r";
        }
    }
    return os.str();
}

// Two IDR pictures in a row must differ in idr_pic_id, or their slices would count as one picture;
// that is why the tests that send a second IDR pass 1.
SliceParams Idr(uint32_t idrPicId = 0)
{
    SliceParams s;
    s.idr_pic_id = idrPicId;
    return s;
}

// A non-IDR reference picture (nal_unit_type 1) whose slices are all P (slice_type 5). An empty
// mmco list leaves adaptive false and so selects the sliding window. frameNum goes in unreduced,
// so a caller that counts past MaxFrameNum has to wrap it first.
SliceParams P(uint32_t frameNum, std::vector<Mmco> mmco = {})
{
    SliceParams s;
    s.nal_unit_type = 1;
    s.slice_type = 5;
    s.frame_num = frameNum;
    // Has to come before the move on the next line, which leaves the argument in an unspecified
    // state.
    s.adaptive = !mmco.empty();
    s.mmco = std::move(mmco);
    return s;
}

// With nal_ref_idc 0 the picture is not kept for reference: in the table it is handed out at once
// and the buffer text stays "0r".
SliceParams NonRef(uint32_t frameNum)
{
    SliceParams s = P(frameNum);
    s.nal_ref_idc = 0;
    return s;
}

// A step that gives just a slice and a buffer text still demands that no error bit but 0x80000 is
// set, while its output goes unchecked.
struct Step {
    SliceParams slice;
    std::string dpb;           // state after the access unit
    uint32_t errorBits = 0;    // bits expected in errorFlags besides 0x80000
    int32_t outputFrame = -2;  // frame_num of the picture handed out; -1 none; -2 not checked
};

// The steps run in order on one decoder and share one SPS, so each expected text builds on the
// state the steps before it left behind.
struct DpbCase {
    const char* name;
    SpsParams sps;
    std::vector<Step> steps;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name; without
// it a failure would dump the bytes of the struct.
void PrintTo(const DpbCase& c, std::ostream* os)
{
    *os << c.name;
}

// The second argument decides what a jump in frame_num does: with 1 the missing frames are
// invented, with 0 the slice is refused with 0x8000.
SpsParams Refs(uint32_t numRefFrames, uint32_t gaps = 0)
{
    SpsParams sps;
    sps.num_ref_frames = numRefFrames;
    sps.gaps_in_frame_num_allowed = gaps;
    return sps;
}

// Meant for an IDR slice, where the flag stores the picture as long-term with index 0 ("0L0")
// instead of as a short-term reference.
SliceParams WithLongTermReference(SliceParams s)
{
    s.long_term_reference_flag = 1;
    return s;
}

// Starts from P, so it stays a non-IDR reference picture, but slice_type 7 makes all its slices
// intra. That lets it follow in a stream with no reference frames at all, where a P slice would
// have nothing to predict from.
SliceParams IntraRef(uint32_t frameNum)
{
    SliceParams s = P(frameNum);
    s.slice_type = 7;
    return s;
}

class DpbTest : public testing::TestWithParam<DpbCase> {};

TEST_P(DpbTest, MarksStoresAndBumps)
{
    const DpbCase& c = GetParam();
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    PpsParams pps;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        std::vector<uint8_t> unit = SliceNal(step.slice, c.sps, pps);
        // The first unit alone carries the parameter sets; the decoder has to hold on to them for
        // the remaining steps.
        if (i == 0) {
            unit = Concat({SpsNal(c.sps), PpsNal(pps), unit});
        }
        // pictures grows over the whole case, so the output of one step is the difference from
        // this count: none for -1, exactly one for a frame number.
        size_t before = harness.pictures.size();
        auto r = harness.Process(unit);
        EXPECT_EQ(r.out.errorFlags & ~0x80000u, step.errorBits) << "step " << i;
        EXPECT_EQ(DpbState(harness.ctx()), step.dpb) << "step " << i;
        if (step.outputFrame == -1) {
            EXPECT_EQ(harness.pictures.size(), before) << "step " << i;
        } else if (step.outputFrame >= 0) {
            ASSERT_EQ(harness.pictures.size(), before + 1) << "step " << i;
            EXPECT_EQ(harness.pictures.back().info.frameNum, static_cast<uint32_t>(step.outputFrame)) << "step " << i;
        }
    }
}

// Each Mmco is an operation followed by its operands. {1, 1} in P(3) names pic_num 3 - (1 + 1) =
// 1, so frame 1 goes. {4, 2}, {3, 0, 1} in P(2) first allows long-term indices 0 and 1, then gives
// index 1 to pic_num 2 - (0 + 1) = 1. After {5} the picture counts as frame 0, which is why "0r"
// and output 0 are expected and P(1) follows. P(9) after frame 0 with two references leaves 8 and
// 9, as frames 1 to 7 would slide out anyway.
INSTANTIATE_TEST_SUITE_P(
    Cases, DpbTest,
    testing::Values(
        DpbCase{"slidingWindow",
                Refs(2),
                {{Idr(), "0r", 0, 0}, {P(1), "0r 1r", 0, 1}, {P(2), "1r 2r", 0, 2}, {P(3), "2r 3r", 0, 3}}},
        DpbCase{"intraPicturesWithOneReference",
                Refs(1),
                {{Idr(), "0r"}, {IntraRef(1), "1r"}, {IntraRef(2), "2r"}}},
        DpbCase{"nonReferencePictureLeavesAtOnce",
                Refs(2),
                {{Idr(), "0r"}, {NonRef(1), "0r", 0, 1}, {P(1), "0r 1r", 0, 1}}},
        DpbCase{"mmco1UnmarksAndTheFrameIsBumped",
                Refs(3),
                {{Idr(), "0r"}, {P(1), "0r 1r"}, {P(2), "0r 1r 2r"}, {P(3, {{1, 1}}), "0r 2r 3r"}}},
        DpbCase{"mmco1OfAnAbsentPictureChangesNothing",
                Refs(3),
                {{Idr(), "0r"}, {P(1), "0r 1r"}, {P(2, {{1, 9}}), "0r 1r 2r"}}},
        DpbCase{"mmco2UnmarksALongTermFrame",
                Refs(2),
                {{WithLongTermReference(Idr()), "0L0"}, {P(1, {{2, 0}}), "0- 1r"}}},
        DpbCase{"mmco3TurnsAShortTermFrameLongTerm",
                Refs(3),
                {{Idr(), "0r"}, {P(1), "0r 1r"}, {P(2, {{4, 2}, {3, 0, 1}}), "0r 1L1 2r"}}},
        DpbCase{"mmco3TakesTheIndexFromAnotherFrame",
                Refs(3),
                {{WithLongTermReference(Idr()), "0L0"}, {P(1), "0L0 1r"}, {P(2, {{3, 0, 0}}), "0- 1L0 2r"}}},
        DpbCase{"mmco4ZeroUnmarksEveryLongTermFrame",
                Refs(3),
                {{WithLongTermReference(Idr()), "0L0"}, {P(1, {{6, 1}}), "0L0 1L1"}, {P(2, {{4, 0}}), "0- 1- 2r"}}},
        DpbCase{"mmco4KeepsIndicesBelowTheMaximum",
                Refs(3),
                {{WithLongTermReference(Idr()), "0L0"}, {P(1, {{6, 1}}), "0L0 1L1"}, {P(2, {{4, 1}}), "0L0 1- 2r"}}},
        DpbCase{"mmco5FlushesAndRestartsFrameNum",
                Refs(2),
                {{Idr(), "0r"}, {P(1), "0r 1r"}, {P(2, {{5}}), "0r", 0, 0}, {P(1), "0r 1r", 0, 1}}},
        DpbCase{"mmco6MarksTheCurrentPictureLongTerm",
                Refs(2),
                {{Idr(), "0r"}, {P(1, {{6, 3}}), "0r 1L3"}, {P(2), "1L3 2r"}}},
        DpbCase{"mmco6BeyondTheReferenceCount",
                Refs(1),
                {{Idr(), "0r"}, {P(1, {{6, 0}}), "1L0", 0x10000}}},
        DpbCase{"unknownOperationRefusesTheSlice", Refs(2), {{Idr(), "0r"}, {P(1, {{7}}), "0r", 0x400, -1}}},
        DpbCase{"idrFlushesThePriorPictures",
                Refs(2),
                {{Idr(), "0r"}, {P(1), "0r 1r"}, {Idr(1), "0r", 0, 0}}},
        DpbCase{"gapFilledWithInventedFrames",
                Refs(4, 1),
                {{Idr(), "0r"}, {P(3), "0r 1r 2r 3r", 0, 3}, {P(4), "1r 2r 3r 4r", 0, 4}}},
        DpbCase{"longGapInventsOnlyWhatTheWindowKeeps",
                Refs(2, 1),
                {{Idr(), "0r"}, {P(9), "8r 9r", 0, 9}}},
        DpbCase{"gapNotAllowed", Refs(2), {{Idr(), "0r"}, {P(2), "0r", 0x8000, -1}, {P(1), "0r 1r", 0, 1}}},
        DpbCase{"duplicatedFrameNum", Refs(3), {{Idr(), "0r"}, {P(1), "0r 1r"}, {P(1), "0r 1r 1r", 0x4000, 1}}},
        DpbCase{"noReferenceFrames", Refs(0), {{Idr(), "", 0, 0}, {IntraRef(1), "", 0, 1}}}));

TEST(DpbTest, PictureAfterAGapCountsOnFromTheInventedFrames)
{
    // Both types must give the same counts here: type 1 adds the offset 2 per reference frame,
    // type 2 doubles frame_num, so frames 1, 2 and 3 get 2, 4 and 6.
    for (uint32_t pocType : {1u, 2u}) {
        DecoderHarness harness;
        ASSERT_EQ(harness.Init(), 0);
        SpsParams sps = Refs(4, 1);
        sps.pic_order_cnt_type = pocType;
        sps.delta_pic_order_always_zero_flag = 1;
        sps.offset_for_ref_frame = {2};
        PpsParams pps;
        ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Idr())).result, 0);
        auto r = harness.Process(SliceNal(P(3), sps, pps));
        // Frames 1 and 2 are invented to fill the gap and enter the buffer, but just the real
        // picture is handed out.
        ASSERT_EQ(r.out.pictureCount, 1);
        EXPECT_EQ(r.out.picture.framePoc, 6) << pocType;
        const H264DecContext* ctx = harness.ctx();
        ASSERT_EQ(ctx->usedSize, 4);
        EXPECT_EQ(ctx->fs[1]->poc, 2) << pocType;
        EXPECT_EQ(ctx->fs[2]->poc, 4) << pocType;
        EXPECT_TRUE(ctx->fs[1]->frame->non_existing);
    }
}

TEST(DpbTest, IdrWithoutOutputOfPriorPicturesReusesTheFirstBuffer)
{
    for (uint32_t noOutput : {0u, 1u}) {
        DecoderHarness harness;
        ASSERT_EQ(harness.Init(), 0);
        SpsParams sps = Refs(2);
        PpsParams pps;
        ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Idr())).result, 0);
        ASSERT_EQ(harness.Process(SliceNal(P(1), sps, pps)).result, 0);
        // The new idr_pic_id is 1 because the stream began with an IDR picture whose id is 0.
        SliceParams idr = Idr(1);
        idr.no_output_of_prior_pics_flag = noOutput;
        ASSERT_EQ(harness.Process(SliceNal(idr, sps, pps)).result, 0);
        H264DecContext* ctx = harness.ctx();
        ASSERT_EQ(ctx->usedSize, 1);
        // Without output of the prior pictures every buffer was free for the IDR picture.
        EXPECT_EQ(ctx->fs[0]->buf_index, noOutput ? 0u : 2u);
        EXPECT_EQ(DpbState(ctx), "0r");
        // Whichever way the prior pictures left, their buffers must be released: the IDR picture's
        // own is the single one still in use.
        EXPECT_EQ(std::count(ctx->picInUse, ctx->picInUse + kMaxPictures, 1), 1);
    }
}

TEST(DpbTest, RefPicList0OrderAndReordering)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps = Refs(4);
    PpsParams pps;
    // Three list entries by default. The first two P pictures have just one and two frames to
    // refer to, so they override the count; a list longer than the available references would get
    // the slice refused.
    pps.num_ref_idx_l0_default_active_minus1 = 2;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, WithLongTermReference(Idr()))).result,
              0);
    SliceParams p1 = P(1);
    p1.override = true;
    p1.num_ref_idx_l0_active_minus1 = 0;
    ASSERT_EQ(harness.Process(SliceNal(p1, sps, pps)).result, 0);
    SliceParams p2 = P(2);
    p2.override = true;
    p2.num_ref_idx_l0_active_minus1 = 1;
    ASSERT_EQ(harness.Process(SliceNal(p2, sps, pps)).result, 0);
    H264DecContext* ctx = harness.ctx();
    ASSERT_EQ(DpbState(ctx), "0L0 1r 2r");

    // Reads the list the last processed slice left in the context, so it has to be called before
    // the next Process. An empty entry shows as -1.
    auto frameNums = [&]() {
        std::vector<int> nums;
        for (uint32_t i = 0; i < ctx->listXsize; ++i) {
            nums.push_back(ctx->RefPicList0[i] ? static_cast<int>(ctx->RefPicList0[i]->frame_num) : -1);
        }
        return nums;
    };
    // Short-term by descending pic_num, then long-term.
    ASSERT_EQ(harness.Process(SliceNal(P(3), sps, pps)).result, 0);
    EXPECT_EQ(frameNums(), std::vector<int>({2, 1, 0}));

    SliceParams reordered = P(4);
    reordered.reorderingFlag = true;
    reordered.reordering = {{2, 0}, {0, 2}};  // long-term 0, then pic_num 4 - 3 = 1
    ASSERT_EQ(harness.Process(SliceNal(reordered, sps, pps)).result, 0);
    // Starting from 3, 2, 1, the two commands put long-term frame 0 and then frame 1 in front;
    // frame 3 moves to the third place and the rest falls off the end.
    EXPECT_EQ(frameNums(), std::vector<int>({0, 1, 3}));
    // Frame 1 was still in the list of picture 4 and is gone here, since the sliding window runs
    // after the picture's list was built.
    EXPECT_EQ(DpbState(ctx), "0L0 2r 3r 4r");

    SliceParams wrapped = P(5);
    wrapped.reorderingFlag = true;
    wrapped.reordering = {{1, 14}};  // 5 + 15 = 20, minus MaxFrameNum 16: pic_num 4
    ASSERT_EQ(harness.Process(SliceNal(wrapped, sps, pps)).result, 0);
    EXPECT_EQ(frameNums(), std::vector<int>({4, 3, 2}));
}

TEST(DpbTest, ReorderingBelowZeroAddsMaxFrameNum)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps = Refs(2);  // MaxFrameNum 16
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Idr())).result, 0);
    // Sixteen P pictures take frame_num once round: the last one has 16 % 16 = 0, leaving 15 and 0
    // in the window of two.
    for (uint32_t n = 1; n <= 16; ++n) {
        ASSERT_EQ(harness.Process(SliceNal(P(n % 16), sps, pps)).result, 0) << n;
    }
    H264DecContext* ctx = harness.ctx();
    ASSERT_EQ(DpbState(ctx), "15r 0r");
    SliceParams s = P(1);
    s.override = true;
    s.num_ref_idx_l0_active_minus1 = 1;
    s.reorderingFlag = true;
    s.reordering = {{0, 1}};  // 1 - 2 = -1 + 16 = 15 > 1: pic_num -1, frame 15
    ASSERT_EQ(harness.Process(SliceNal(s, sps, pps)).result, 0);
    ASSERT_EQ(ctx->listXsize, 2u);
    EXPECT_EQ(ctx->RefPicList0[0]->frame_num, 15u);
    // Frame 15 lies above the current frame_num 1, so it counts as coming from before the wrap: 15
    // - 16 = -1. Unreordered, frame 0 with pic_num 0 would come first.
    EXPECT_EQ(ctx->RefPicList0[0]->pic_num, -1);
    EXPECT_EQ(ctx->RefPicList0[1]->frame_num, 0u);
}

TEST(DpbTest, MissingReferenceRefusesTheSlice)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps = Refs(4);
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Idr())).result, 0);
    SliceParams s = P(1);
    s.override = true;
    s.num_ref_idx_l0_active_minus1 = 1;  // two entries, one reference frame
    auto r = harness.Process(SliceNal(s, sps, pps));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags & 0x4000, 0x4000u);
}

TEST(DpbTest, TooManyReferenceFramesLeaveNoBuffer)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    // One more than the 16 reference frames H.264 permits. The buffer must not be set up at all,
    // so dpbReady stays false and no picture comes out.
    SpsParams sps = Refs(17);
    PpsParams pps;
    auto r = harness.Process(FirstAccessUnit(sps, pps, Idr()));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags, 0x10000u);
    EXPECT_FALSE(harness.ctx()->dpbReady);
    EXPECT_TRUE(harness.pictures.empty());
}

TEST(DpbTest, ArenaTooSmallAsksForTheRequiredSize)
{
    KMRB_H264_InitParams params = DecoderHarness::DefaultParams();
    params.maxFrameMbs = 1;
    // Per picture, 384 bytes are the 256 luma and 2 x 64 chroma samples of the one macroblock;
    // 146400 is the allowance for borders. In total (384 + 146400) * 2 = 293568.
    const uint32_t required = (384 + 146400) * 2;  // one reference frame and the current picture
    DecoderHarness harness(required - 1);
    // Init accepts the arena that is one byte short; the shortage shows up when the first access
    // unit brings the picture size and reference count.
    ASSERT_EQ(harness.Init(params), 0);
    SpsParams sps = Refs(1);
    PpsParams pps;
    std::vector<uint8_t> unit = FirstAccessUnit(sps, pps, Idr());
    auto r = harness.Process(unit);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags, 0x200000u);
    EXPECT_EQ(r.out.requiredArenaSize, required);

    // The new arena needs a fresh Init, and the same unit can be sent again because it holds the
    // parameter sets as well as the slice.
    harness.SetArena(r.out.requiredArenaSize);
    ASSERT_EQ(harness.Init(params), 0);
    r = harness.Process(unit);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(harness.pictures.size(), 1u);
}

TEST(DpbTest, WidePicturesNeedMoreThanTheStandardBand)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps = Refs(1);
    sps.width_mbs = 120;  // 1920 x 512: width plus height above 2400
    sps.height_map_units = 32;
    PpsParams pps;
    SliceParams idr = Idr();
    idr.mbCount = 1;
    auto r = harness.Process(FirstAccessUnit(sps, pps, idr));
    // Luma has 20 border samples on each side (1920 + 40 by 512 + 40), each chroma plane 10 (960 +
    // 20 by 256 + 20), for two pictures: 3245760 bytes. The macroblock formula gives 3241920,
    // which is 3840 too few.
    const uint32_t exact = (1960 * 552 + 2 * 980 * 276) * 2;
    EXPECT_GT(exact, (3840u * 384 + 146400) * 2);
    EXPECT_EQ(r.out.requiredArenaSize, exact);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(harness.pictures.size(), 1u);
    // Beyond the band the rows keep the plain layout: no aligned rows.
    EXPECT_EQ(harness.ctx()->geo.alignedRows, 0u);
    // 1960 is 1920 plus 2 * 20 and leaves 8 when divided by 16, so these rows cannot all start
    // aligned.
    EXPECT_EQ(harness.ctx()->geo.lumaStride, 1960u);
}

TEST(DpbTest, PicturesWithinTheBandStartEveryRowAligned)
{
    // An arena three bytes past an aligned address: the planes are placed on.
    KMRB_H264_MemRecord sizes{};
    KMRB_H264_GetMem_Size(&sizes, 16);
    DecoderHarness harness;
    harness.SetArena(sizes.arenaSize, 3);
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps = Refs(2);
    // 80 samples wide: with plain borders the strides would be 120 and 60, neither a multiple of
    // 16 and 8 respectively, so the aligned layout has to widen them.
    sps.width_mbs = 5;
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Idr())).result, 0);
    const H264DecContext* ctx = harness.ctx();
    ASSERT_EQ(ctx->geo.alignedRows, 1u);
    EXPECT_EQ(ctx->geo.lumaStride % 16, 0u);
    EXPECT_EQ(ctx->geo.chromaStride % 8, 0u);
    // Two reference frames and the current picture.
    ASSERT_EQ(ctx->picturesCarved, 3u);
    for (uint32_t i = 0; i < ctx->picturesCarved; ++i) {
        const StorablePicture& pic = ctx->pictures[i];
        // imgY points at the first picture sample, not at the border before it, so it is the
        // picture's own rows that are aligned.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.imgY) % 16, 0u) << "picture " << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.imgU) % 8, 0u) << "picture " << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.imgV) % 8, 0u) << "picture " << i;
    }
    EXPECT_EQ(harness.pictures.size(), 1u);
}

TEST(DpbTest, BordersRepeatTheEdgeSamples)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps = Refs(1);
    PpsParams pps;
    SliceParams idr = Idr();
    idr.pcmValue = 77;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, idr)).result, 0);
    // The I_PCM samples are not decoded yet: put a pattern in and extend it.
    H264DecContext* ctx = harness.ctx();
    StorablePicture* pic = ctx->fs[0]->frame;
    // Kept as a signed int: the checks below multiply it by negative rows, which would wrap round
    // in unsigned arithmetic.
    const int stride = ctx->geo.lumaStride;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Gives all 256 samples different values, so a border sample tells exactly which edge
            // sample it was copied from.
            pic->imgY[y * stride + x] = static_cast<uint8_t>(y * 16 + x);
        }
    }
    PAD_EDGE_IMG(ctx, pic);
    EXPECT_EQ(pic->imgY[-20 * stride - 20], 0);
    EXPECT_EQ(pic->imgY[-1], 0);
    // Column 35 is the outermost on the right, 15 + 20. It repeats the last sample of row 5, which
    // is 95.
    EXPECT_EQ(pic->imgY[5 * stride + 35], 5 * 16 + 15);
    EXPECT_EQ(pic->imgY[35 * stride + 35], 255);
    // The bottom left corner of the border takes column 0 of row 15, which is 240.
    EXPECT_EQ(pic->imgY[35 * stride - 20], 15 * 16);
}

}  // namespace
