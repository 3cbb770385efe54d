#include "h264dec/Source/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/StreamWriter.h"
#include "h264dec/Source/context.h"

namespace {

using namespace h264test;

SliceParams Slice(uint8_t nalType, uint8_t ref, uint32_t frameNum, uint32_t sliceType = 5)
{
    SliceParams s;
    s.nal_unit_type = nalType;
    s.nal_ref_idc = ref;
    s.frame_num = frameNum;
    s.slice_type = sliceType;
    return s;
}

// The first of the two macroblocks of a two-macroblock picture: the picture
// stays open after it.
SliceParams Half(SliceParams s)
{
    s.mbCount = 1;
    return s;
}

int PicturesInUse(const H264DecContext* ctx)
{
    return static_cast<int>(std::count(ctx->picInUse, ctx->picInUse + kMaxPictures, 1));
}

TEST(DispatchTest, DecodingStartsAtTheFirstIdrPicture)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    PpsParams pps;
    auto r = harness.Process(FirstAccessUnit(sps, pps, Slice(1, 2, 3)));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.errorFlags, 0x80000u);
    EXPECT_EQ(r.out.pictureCount, 0);
    EXPECT_EQ(r.out.nalUnits, 3u);
    EXPECT_FALSE(harness.ctx()->decodingStarted);
    r = harness.Process(SliceNal(Slice(5, 3, 0, 7), sps, pps));
    EXPECT_EQ(r.out.pictureCount, 1);
    EXPECT_EQ(r.out.picture.idrFlag, 1u);
}

TEST(DispatchTest, UnitsAroundTheSlicesAreIgnored)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.width_mbs = 2;
    PpsParams pps;
    std::vector<uint8_t> delimiter = Nal(0, 9, {0xF0});
    std::vector<uint8_t> filler = Nal(0, 12, {0xFF, 0xFF, 0x80});
    std::vector<uint8_t> endOfSequence = Nal(0, 10, {});
    endOfSequence.push_back(0x80);  // a unit of the header byte alone would end the input early
    auto r = harness.Process(Concat({delimiter, SpsNal(sps), PpsNal(pps), SliceNal(Half(Slice(5, 3, 0, 7)), sps, pps),
                                     filler, endOfSequence}));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.nalUnits, 6u);
    EXPECT_EQ(r.out.pictureCount, 1);
}

TEST(DispatchTest, ScalableUnitInsideAnAccessUnitStopsTheCall)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    PpsParams pps;
    std::vector<uint8_t> prefix = Nal(3, 14, {0x80, 0x80, 0x00, 0x80});
    auto r = harness.Process(Concat({SpsNal(sps), PpsNal(pps), prefix, SliceNal(Slice(5, 3, 0, 7), sps, pps)}));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags, 0x2u);
    EXPECT_EQ(r.out.nalUnits, 2u);
}

TEST(DispatchTest, SameFrameNumNewPictureEndsTheOpenOne)
{
    // Two non-reference pictures share frame_num 1; unit by unit, the second
    // ends the first (which stays open without its second macroblock) and asks for itself again.
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.pic_order_cnt_type = 0;
    sps.num_ref_frames = 1;
    sps.width_mbs = 2;
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Slice(5, 3, 0, 7))).result, 0);
    SliceParams first = Half(Slice(1, 0, 1));
    first.pic_order_cnt_lsb = 2;
    SliceParams second = first;
    second.pic_order_cnt_lsb = 4;
    EXPECT_EQ(harness.Process(SliceNal(first, sps, pps), 1).out.pictureCount, 0);
    std::vector<uint8_t> unit = SliceNal(second, sps, pps);
    auto r = harness.Process(unit, 1);
    EXPECT_EQ(r.out.bytesConsumed, 0u);
    EXPECT_EQ(r.out.pictureCount, 1);
    EXPECT_EQ(r.out.picture.framePoc, 2);
    r = harness.Process(unit, 1);
    EXPECT_EQ(r.out.bytesConsumed, unit.size());
    EXPECT_EQ(harness.ctx()->dec_picture->poc, 4);
    EXPECT_EQ(PicturesInUse(harness.ctx()), 2);  // the IDR frame and the open picture
}

TEST(DispatchTest, RedundantSliceDroppedAfterItsPrimary)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.num_ref_frames = 2;
    sps.width_mbs = 2;
    PpsParams pps;
    pps.redundant_pic_cnt_present_flag = 1;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Slice(5, 3, 0, 7))).result, 0);
    H264DecContext* ctx = harness.ctx();

    // Primary and redundant slice of frame 1: the copy is dropped.
    SliceParams primary = Half(Slice(1, 2, 1));
    SliceParams copy = primary;
    copy.redundant_pic_cnt = 1;
    ASSERT_EQ(harness.Process(SliceNal(primary, sps, pps), 1).result, 0);
    ASSERT_EQ(ctx->slicesInPicture, 1u);
    auto r = harness.Process(SliceNal(copy, sps, pps), 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(ctx->slicesInPicture, 1u);

    // The primary of frame 2 is lost: its redundant copy is decoded.
    SliceParams lostPrimaryCopy = Half(Slice(1, 2, 2));
    lostPrimaryCopy.redundant_pic_cnt = 1;
    std::vector<uint8_t> unit = SliceNal(lostPrimaryCopy, sps, pps);
    r = harness.Process(unit, 1);  // ends frame 1 first
    EXPECT_EQ(r.out.picture.frameNum, 1u);
    r = harness.Process(unit, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(ctx->slicesInPicture, 1u);
    EXPECT_EQ(ctx->dec_picture->frame_num, 2u);
}

TEST(DispatchTest, RedundantCopyThatStartsAPictureGivesItsBufferBack)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.num_ref_frames = 2;
    PpsParams pps;
    pps.redundant_pic_cnt_present_flag = 1;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Slice(5, 3, 0, 7))).result, 0);
    ASSERT_EQ(harness.Process(SliceNal(Slice(1, 2, 1), sps, pps)).result, 0);  // frame 1 ended by the call
    SliceParams copy = Slice(1, 2, 1);
    copy.redundant_pic_cnt = 1;
    auto r = harness.Process(SliceNal(copy, sps, pps));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.pictureCount, 0);
    EXPECT_EQ(harness.ctx()->dec_picture, nullptr);
    EXPECT_EQ(PicturesInUse(harness.ctx()), 2);  // frames 0 and 1 only
}

TEST(DispatchTest, GapWithConcealmentOnInventsNothing)
{
    DecoderHarness harness;
    KMRB_H264_InitParams params = DecoderHarness::DefaultParams();
    params.concealment = 1;
    ASSERT_EQ(harness.Init(params), 0);
    SpsParams sps;
    sps.num_ref_frames = 4;
    sps.gaps_in_frame_num_allowed = 1;
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Slice(5, 3, 0, 7))).result, 0);
    auto r = harness.Process(SliceNal(Slice(1, 2, 3), sps, pps));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(harness.ctx()->usedSize, 2);
}

TEST(DispatchTest, SettledAfterFiveClosedPicturesUntilTheNextIdr)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.width_mbs = 2;
    PpsParams pps;
    ASSERT_EQ(harness.Process(FirstAccessUnit(sps, pps, Slice(5, 3, 0, 7))).result, 0);
    // Unit by unit, every picture stays open (its second macroblock never
    // comes) until the next picture's slice makes the call end it.
    ASSERT_EQ(harness.Process(SliceNal(Half(Slice(1, 2, 1)), sps, pps), 1).out.errorFlags, 0u);
    for (uint32_t frame = 2; frame <= 7; ++frame) {
        std::vector<uint8_t> unit = SliceNal(Half(Slice(1, 2, frame)), sps, pps);
        auto r = harness.Process(unit, 1);
        EXPECT_EQ(r.out.bytesConsumed, 0u);
        EXPECT_EQ(r.out.errorFlags, 0x80000u);
        EXPECT_EQ(r.out.settled, frame - 1 >= 5 ? 1u : 0u) << frame;
        r = harness.Process(unit, 1);
        EXPECT_EQ(r.out.bytesConsumed, unit.size());
        EXPECT_EQ(r.out.settled, frame - 1 >= 5 ? 1u : 0u) << frame;
    }
    auto r = harness.Process(SliceNal(Slice(5, 3, 0, 7), sps, pps), 1);
    EXPECT_EQ(r.out.errorFlags, 0x80000u);
    EXPECT_EQ(r.out.settled, 0u);
}

TEST(DispatchTest, UnitModesOtherThanZeroAndOneKeepThePictureOpen)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    SpsParams sps;
    sps.num_ref_frames = 2;
    sps.width_mbs = 2;
    PpsParams pps;
    auto r = harness.Process(FirstAccessUnit(sps, pps, Half(Slice(5, 3, 0, 7))), 2);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.pictureCount, 0);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_NE(harness.ctx()->dec_picture, nullptr);
    std::vector<uint8_t> next = SliceNal(Half(Slice(1, 2, 1)), sps, pps);
    r = harness.Process(next, 2);  // the next picture's slice ends it
    EXPECT_EQ(r.out.pictureCount, 1);
    EXPECT_EQ(r.out.bytesConsumed, 0u);
    r = harness.Process(next, 2);
    EXPECT_EQ(r.out.bytesConsumed, next.size());
    EXPECT_EQ(harness.ctx()->dec_picture->frame_num, 1u);
}

}  // namespace
