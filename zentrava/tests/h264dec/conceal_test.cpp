// Concealment of lost pictures and missing macroblocks on writer-made 64x48
// streams: an I_PCM IDR picture of noise, then P pictures whose macroblocks
// (or their partitions) move by whole-sample vectors, so that every expected
// picture is made of shifted copies of earlier ones. Every concealment option:
// 0 (none), 1 (frame copy) and 2 (motion copy).
#include "h264dec/Source/conceal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/StreamWriter.h"
#include "h264dec/Source/context.h"

namespace {

using namespace h264test;

constexpr uint32_t kWidthMbs = 4;
constexpr uint32_t kHeightMbs = 3;
constexpr uint32_t kMbs = kWidthMbs * kHeightMbs;
constexpr int32_t kWidth = 16 * kWidthMbs;
constexpr int32_t kHeight = 16 * kHeightMbs;

struct Vector {
    int32_t x, y;  // quarter samples, multiples of 8 (whole chroma samples)
};

constexpr Vector kFirst{8, 8};
constexpr Vector kSecond{-8, 0};

SpsParams Sps()
{
    SpsParams sps;
    sps.width_mbs = kWidthMbs;
    sps.height_map_units = kHeightMbs;
    sps.num_ref_frames = 1;
    return sps;
}

SliceParams Slice(uint8_t nalType, uint32_t frameNum, uint32_t sliceType)
{
    SliceParams s;
    s.nal_unit_type = nalType;
    s.nal_ref_idc = 2;
    s.frame_num = frameNum;
    s.slice_type = sliceType;
    s.disable_deblocking_filter_idc = 1;
    return s;
}

std::vector<uint8_t> Idr(const SpsParams& sps, const PpsParams& pps, uint32_t idrPicId = 0)
{
    SliceParams s = Slice(5, 0, 7);
    s.idr_pic_id = idrPicId;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < 384 * kMbs; ++i) {
        seed = seed * 1103515245 + 12345;
        s.pcmSamples.push_back(static_cast<uint8_t>(16 + (seed >> 16) % 224));
    }
    return SliceNal(s, sps, pps);
}

// te(v) of a reference index with two indices active: one inverted bit.
void RefIdx(BitWriter& w, uint32_t ref)
{
    w.u(1, ref == 0 ? 1 : 0);
}

// A P slice of `count` P_L0_16x16 macroblocks from `first` on, all with vector
// `v`, reference index 0 of `activeRefs` and no residual; the macroblock at
// `pcm` (if any) is I_PCM of grey 200.
std::vector<uint8_t> MovingSlice(const SpsParams& sps, const PpsParams& pps, uint32_t frameNum, uint32_t first,
                                 uint32_t count, Vector v, uint32_t pcm = kMbs, uint32_t activeRefs = 1)
{
    SliceParams s = Slice(1, frameNum, 5);
    s.first_mb_in_slice = first;
    s.override = activeRefs != 1;
    s.num_ref_idx_l0_active_minus1 = activeRefs - 1;
    s.sliceData = [=](BitWriter& w) {
        for (uint32_t addr = first; addr < first + count; ++addr) {
            w.ue(0);  // mb_skip_run
            if (addr == pcm) {
                w.ue(30);  // I_PCM in a P slice
                w.alignZero();
                for (int k = 0; k < 384; ++k) {
                    w.byte(200);
                }
                continue;
            }
            w.ue(0);  // P_L0_16x16
            if (activeRefs == 2) {
                RefIdx(w, 0);
            }
            // The first macroblock of the slice has no neighbours; the others
            // predict the slice's vector from theirs.
            w.se(addr == first ? v.x : 0);
            w.se(addr == first ? v.y : 0);
            w.ue(0);  // coded_block_pattern 0
        }
    };
    return SliceNal(s, sps, pps);
}

// A P picture of skipped macroblocks (every vector predicted as zero).
std::vector<uint8_t> SkippedPicture(const SpsParams& sps, const PpsParams& pps, uint32_t frameNum)
{
    SliceParams s = Slice(1, frameNum, 5);
    return SliceNal(s, sps, pps);
}

std::vector<uint8_t> ShiftPlane(const std::vector<uint8_t>& plane, int32_t width, int32_t height, int32_t dx,
                                int32_t dy)
{
    std::vector<uint8_t> out(plane.size());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t sx = std::clamp(x + dx, 0, width - 1);
            const int32_t sy = std::clamp(y + dy, 0, height - 1);
            out[y * width + x] = plane[sy * width + sx];
        }
    }
    return out;
}

// `pic` moved by a vector, its edges repeated.
OutputPicture Shift(const OutputPicture& pic, Vector v)
{
    OutputPicture out = pic;
    out.y = ShiftPlane(pic.y, kWidth, kHeight, v.x / 4, v.y / 4);
    out.u = ShiftPlane(pic.u, kWidth / 2, kHeight / 2, v.x / 8, v.y / 8);
    out.v = ShiftPlane(pic.v, kWidth / 2, kHeight / 2, v.x / 8, v.y / 8);
    return out;
}

// A picture shaped like `like` with every sample `value`.
OutputPicture Flat(const OutputPicture& like, uint8_t value)
{
    OutputPicture out = like;
    std::fill(out.y.begin(), out.y.end(), value);
    std::fill(out.u.begin(), out.u.end(), value);
    std::fill(out.v.begin(), out.v.end(), value);
    return out;
}

// Copies macroblock `addr` of `from` into `into`.
void CopyMacroblock(const OutputPicture& from, OutputPicture* into, uint32_t addr)
{
    const int32_t x0 = 16 * static_cast<int32_t>(addr % kWidthMbs);
    const int32_t y0 = 16 * static_cast<int32_t>(addr / kWidthMbs);
    for (int32_t y = 0; y < 16; ++y) {
        std::copy_n(from.y.begin() + (y0 + y) * kWidth + x0, 16, into->y.begin() + (y0 + y) * kWidth + x0);
    }
    for (int32_t y = 0; y < 8; ++y) {
        const int32_t offset = (y0 / 2 + y) * (kWidth / 2) + x0 / 2;
        std::copy_n(from.u.begin() + offset, 8, into->u.begin() + offset);
        std::copy_n(from.v.begin() + offset, 8, into->v.begin() + offset);
    }
}

void ExpectSamePicture(const OutputPicture& actual, const OutputPicture& expected, const char* what)
{
    EXPECT_TRUE(actual.y == expected.y) << what << ": luma differs";
    EXPECT_TRUE(actual.u == expected.u) << what << ": Cb differs";
    EXPECT_TRUE(actual.v == expected.v) << what << ": Cr differs";
}

KMRB_H264_InitParams WithConcealment(uint32_t option)
{
    KMRB_H264_InitParams params = DecoderHarness::DefaultParams();
    params.concealment = option;
    return params;
}

// Initialises `harness` with the concealment option and decodes the parameter
// sets and the IDR picture; false when either fails.
bool StartStream(DecoderHarness& harness, const SpsParams& sps, const PpsParams& pps, uint32_t option)
{
    return harness.Init(WithConcealment(option)) == 0 &&
           harness.Process(Concat({SpsNal(sps), PpsNal(pps), Idr(sps, pps)})).out.errorFlags == 0;
}

class ConcealmentTest : public testing::TestWithParam<uint32_t> {
protected:
    // Initialises with the test's option and decodes the IDR picture and frame 1,
    // which moves by kFirst (except an I_PCM macroblock at `pcm`).
    void StartWithMovingPicture(uint32_t pcm = kMbs)
    {
        ASSERT_TRUE(StartStream(harness, sps, pps, GetParam()));
        ASSERT_EQ(harness.Process(MovingSlice(sps, pps, 1, 0, kMbs, kFirst, pcm)).out.errorFlags, 0u);
    }

    DecoderHarness harness;
    SpsParams sps = Sps();
    PpsParams pps;
};

// A P picture whose second slice (the lower half) is lost: option 1 copies the
// reference picture's macroblocks; option 2 repeats the vectors the previous
// picture decoded there, and its intra macroblock as a zero-vector copy.
TEST_P(ConcealmentTest, MissingSecondHalfOfAPicture)
{
    const uint32_t option = GetParam();
    StartWithMovingPicture(9);
    auto r = harness.Process(MovingSlice(sps, pps, 2, 0, kMbs / 2, kSecond));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.errorFlags, 0x80000u);  // closed by the call, nothing else
    r = harness.Process(SkippedPicture(sps, pps, 3));
    EXPECT_EQ(r.out.errorFlags, 0u);
    ASSERT_EQ(harness.pictures.size(), 4u);

    const OutputPicture& idr = harness.pictures[0];
    const OutputPicture& first = harness.pictures[1];
    OutputPicture expectedFirst = Shift(idr, kFirst);
    CopyMacroblock(Flat(idr, 200), &expectedFirst, 9);
    ExpectSamePicture(first, expectedFirst, "the first P picture");

    OutputPicture expected = Shift(first, kSecond);
    const OutputPicture moved = Shift(first, kFirst);
    for (uint32_t addr = kMbs / 2; addr < kMbs; ++addr) {
        CopyMacroblock(option == 2 && addr != 9 ? moved : first, &expected, addr);
    }
    ExpectSamePicture(harness.pictures[2], expected, "the concealed picture");
    ExpectSamePicture(harness.pictures[3], expected, "the skipped picture after it");
}

// An I slice covering the first half of a picture: RefPicList0 is empty, so
// motion copy cannot use the recorded indices and copies the newest reference
// frame instead, as frame copy does.
TEST_P(ConcealmentTest, MissingHalfOfAnIntraPictureCopiesTheReferenceFrame)
{
    StartWithMovingPicture();
    SliceParams upper = Slice(1, 2, 7);
    upper.mbCount = kMbs / 2;
    upper.pcmValue = 90;
    auto r = harness.Process(SliceNal(upper, sps, pps));
    EXPECT_EQ(r.out.errorFlags, 0x80000u);
    ASSERT_EQ(harness.pictures.size(), 3u);
    const OutputPicture& first = harness.pictures[1];
    const OutputPicture flat = Flat(first, 90);
    OutputPicture expected = first;
    for (uint32_t addr = 0; addr < kMbs / 2; ++addr) {
        CopyMacroblock(flat, &expected, addr);
    }
    ExpectSamePicture(harness.pictures[2], expected, "the concealed intra picture");
}

// A P picture whose only slice fails at its first macroblock (an mb_type out
// of range): the picture was started but nothing decoded; it is concealed
// whole when the call closes it, not put out with what its buffer held.
TEST_P(ConcealmentTest, PictureWithoutADecodedMacroblockIsConcealedWhole)
{
    StartWithMovingPicture();
    SliceParams broken = Slice(1, 2, 5);
    broken.sliceData = [](BitWriter& w) {
        w.ue(0);   // mb_skip_run
        w.ue(40);  // no such mb_type
    };
    auto r = harness.Process(SliceNal(broken, sps, pps));
    EXPECT_EQ(r.out.errorFlags & 0x80000u, 0x80000u);
    ASSERT_EQ(harness.pictures.size(), 3u);
    const OutputPicture& first = harness.pictures[1];
    ExpectSamePicture(harness.pictures[2], GetParam() == 2 ? Shift(first, kFirst) : first, "the concealed picture");
}

// Frames 2 and 3 lost: each call conceals one of them (asking for the same
// input again) and stores it as a reference frame, then frame 4 decodes.
TEST_P(ConcealmentTest, FrameNumGap)
{
    const uint32_t option = GetParam();
    StartWithMovingPicture();

    const std::vector<uint8_t> fourth = SkippedPicture(sps, pps, 4);
    for (uint32_t frame = 2; frame <= 3; ++frame) {
        auto r = harness.Process(fourth);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out.errorFlags, 0x40000u);
        EXPECT_EQ(r.out.bytesConsumed, 0u);
        EXPECT_EQ(r.out.pictureCount, 1);
        EXPECT_EQ(r.out.picture.frameNum, frame);
        EXPECT_EQ(r.out.picture.framePoc, static_cast<int32_t>(2 * frame));
    }
    auto r = harness.Process(fourth);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.bytesConsumed, fourth.size());
    EXPECT_EQ(r.out.picture.framePoc, 8);
    ASSERT_EQ(harness.pictures.size(), 5u);

    // Frame copy repeats frame 1; motion copy moves on by frame 1's vectors.
    const OutputPicture& first = harness.pictures[1];
    const OutputPicture second = option == 2 ? Shift(first, kFirst) : first;
    const OutputPicture third = option == 2 ? Shift(second, kFirst) : first;
    ExpectSamePicture(harness.pictures[2], second, "concealed frame 2");
    ExpectSamePicture(harness.pictures[3], third, "concealed frame 3");
    ExpectSamePicture(harness.pictures[4], third, "frame 4");
}

// The second IDR picture is lost and the P picture after it (frame_num 1)
// follows frame 3: the newest reference frame is copied and stored as an IDR
// picture with POC 0, by frame copy whatever the option.
TEST_P(ConcealmentTest, LostIdrPicture)
{
    StartWithMovingPicture();
    ASSERT_EQ(harness.Process(SkippedPicture(sps, pps, 2)).out.errorFlags, 0u);
    ASSERT_EQ(harness.Process(SkippedPicture(sps, pps, 3)).out.errorFlags, 0u);

    const std::vector<uint8_t> afterIdr = SkippedPicture(sps, pps, 1);
    auto r = harness.Process(afterIdr);
    EXPECT_EQ(r.out.errorFlags, 0x40000u);
    EXPECT_EQ(r.out.bytesConsumed, 0u);
    EXPECT_EQ(r.out.picture.idrFlag, 1u);
    EXPECT_EQ(r.out.picture.frameNum, 0u);
    EXPECT_EQ(r.out.picture.framePoc, 0);
    r = harness.Process(afterIdr);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.picture.framePoc, 2);
    EXPECT_EQ(harness.ctx()->usedSize, 1);
    ASSERT_EQ(harness.pictures.size(), 6u);
    ExpectSamePicture(harness.pictures[4], harness.pictures[1], "the concealed IDR picture");
    ExpectSamePicture(harness.pictures[5], harness.pictures[1], "the picture after it");
}

// frame_num back at 0 in a non-IDR picture after frame 14, frame 15 lost: the
// wrap is a gap of one frame, concealed in one call; the picture then decodes.
TEST_P(ConcealmentTest, FrameNumWrappingToZeroMakesProgress)
{
    StartWithMovingPicture();  // MaxFrameNum 16
    for (uint32_t frame = 2; frame <= 14; ++frame) {
        ASSERT_EQ(harness.Process(SkippedPicture(sps, pps, frame)).out.errorFlags, 0u) << frame;
    }
    const std::vector<uint8_t> wrapped = SkippedPicture(sps, pps, 0);
    auto r = harness.Process(wrapped);
    EXPECT_EQ(r.out.errorFlags, 0x40000u);
    EXPECT_EQ(r.out.picture.frameNum, 15u);
    EXPECT_EQ(r.out.picture.idrFlag, 0u);
    r = harness.Process(wrapped);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.bytesConsumed, wrapped.size());
    EXPECT_EQ(r.out.picture.frameNum, 0u);
}

// A POC jump of 6 between reference pictures without a frame_num gap: one
// non-reference picture (POC + 2) is output and not stored, then the picture
// decodes.
TEST_P(ConcealmentTest, PocJumpOutputsOneNonReferencePicture)
{
    sps.pic_order_cnt_type = 0;
    sps.num_ref_frames = 2;
    ASSERT_TRUE(StartStream(harness, sps, pps, GetParam()));
    SliceParams first = Slice(1, 1, 5);
    first.pic_order_cnt_lsb = 2;
    ASSERT_EQ(harness.Process(SliceNal(first, sps, pps)).out.errorFlags, 0u);
    SliceParams jumped = Slice(1, 2, 5);
    jumped.pic_order_cnt_lsb = 8;
    const std::vector<uint8_t> unit = SliceNal(jumped, sps, pps);
    auto r = harness.Process(unit);
    EXPECT_EQ(r.out.errorFlags, 0x40000u);
    EXPECT_EQ(r.out.pictureCount, 1);
    EXPECT_EQ(r.out.picture.framePoc, 4);
    EXPECT_EQ(harness.ctx()->usedSize, 2);
    r = harness.Process(unit);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.picture.framePoc, 8);
    EXPECT_EQ(harness.pictures.size(), 4u);
}

// Copies the w x h luma block at (x, y) of `from` (chroma at half the size)
// into `into`.
void CopyBlock(const OutputPicture& from, OutputPicture* into, int32_t x, int32_t y, int32_t w, int32_t h)
{
    for (int32_t row = y; row < y + h; ++row) {
        std::copy_n(from.y.begin() + row * kWidth + x, w, into->y.begin() + row * kWidth + x);
    }
    for (int32_t row = y / 2; row < (y + h) / 2; ++row) {
        const int32_t offset = row * (kWidth / 2) + x / 2;
        std::copy_n(from.u.begin() + offset, w / 2, into->u.begin() + offset);
        std::copy_n(from.v.begin() + offset, w / 2, into->v.begin() + offset);
    }
}

void Mvd(BitWriter& w, Vector mvd)
{
    w.se(mvd.x);
    w.se(mvd.y);
}

Vector Minus(Vector a, Vector b)
{
    return {a.x - b.x, a.y - b.y};
}

// One partition of a macroblock: its luma block and what predicts it.
struct Partition {
    int32_t x, y, width, height;  // in the macroblock
    uint32_t ref;
    Vector mv;
};

// Macroblocks 6, 7 and 8 of frame 2 in the motion copy test: P_L0_L0_16x8,
// P_L0_L0_8x16 and P_8x8 with four 8x8 sub-macroblocks, each partition with an
// index and a vector of its own.
const std::vector<Partition> k16x8 = {{0, 0, 16, 8, 0, {16, -8}}, {0, 8, 16, 8, 1, {-8, 8}}};
const std::vector<Partition> k8x16 = {{0, 0, 8, 16, 1, {8, 16}}, {8, 0, 8, 16, 0, {-16, 0}}};
const std::vector<Partition> k8x8 = {
    {0, 0, 8, 8, 0, {8, 8}}, {8, 0, 8, 8, 1, {-8, -8}}, {0, 8, 8, 8, 1, {24, 0}}, {8, 8, 8, 8, 0, {0, -16}}};
constexpr Vector kThird{0, 8};  // macroblocks 9 to 11 of frame 2

// A slice of its own for the macroblock at `addr`, so that no neighbour takes
// part in its vector predictions; two reference indices are active.
std::vector<uint8_t> PartitionedSlice(const SpsParams& sps, const PpsParams& pps, uint32_t frameNum, uint32_t addr,
                                      std::function<void(BitWriter&)> macroblock)
{
    SliceParams s = Slice(1, frameNum, 5);
    s.first_mb_in_slice = addr;
    s.override = true;
    s.num_ref_idx_l0_active_minus1 = 1;
    s.sliceData = [macroblock](BitWriter& w) {
        w.ue(0);  // mb_skip_run
        macroblock(w);
        w.ue(0);  // coded_block_pattern 0
    };
    return SliceNal(s, sps, pps);
}

// Frame 2: the upper half moves by kSecond, macroblocks 6 to 8 as above, the
// rest by kThird. The predictions of the partitions' vectors: 16x8, none (its
// indices differ); 8x16, the left one for the right one; 8x8, the top-left for
// the top-right and bottom-right ones and the top-right for the bottom-left one.
std::vector<uint8_t> PartitionedPicture(const SpsParams& sps, const PpsParams& pps)
{
    const auto& a = k16x8;
    const auto& b = k8x16;
    const auto& c = k8x8;
    return Concat({MovingSlice(sps, pps, 2, 0, kMbs / 2, kSecond),
                   PartitionedSlice(sps, pps, 2, 6,
                                    [&a](BitWriter& w) {
                                        w.ue(1);  // P_L0_L0_16x8
                                        RefIdx(w, a[0].ref);
                                        RefIdx(w, a[1].ref);
                                        Mvd(w, a[0].mv);
                                        Mvd(w, a[1].mv);
                                    }),
                   PartitionedSlice(sps, pps, 2, 7,
                                    [&b](BitWriter& w) {
                                        w.ue(2);  // P_L0_L0_8x16
                                        RefIdx(w, b[0].ref);
                                        RefIdx(w, b[1].ref);
                                        Mvd(w, b[0].mv);
                                        Mvd(w, Minus(b[1].mv, b[0].mv));
                                    }),
                   PartitionedSlice(sps, pps, 2, 8,
                                    [&c](BitWriter& w) {
                                        w.ue(3);  // P_8x8
                                        for (int q = 0; q < 4; ++q) {
                                            w.ue(0);  // sub_mb_type P_L0_8x8
                                        }
                                        for (const Partition& p : c) {
                                            RefIdx(w, p.ref);
                                        }
                                        Mvd(w, c[0].mv);
                                        Mvd(w, Minus(c[1].mv, c[0].mv));
                                        Mvd(w, Minus(c[2].mv, c[1].mv));
                                        Mvd(w, Minus(c[3].mv, c[0].mv));
                                    }),
                   MovingSlice(sps, pps, 2, 9, 3, kThird)});
}

// Motion copy repeats each partition of the macroblock last decoded at the
// address, with its index into the current RefPicList0 and its vector: the
// lower half of frame 3 is lost, where frame 2 decoded 16x8, 8x16 and 8x8
// macroblocks with indices 0 and 1.
TEST(MotionCopyTest, RepeatsTheRecordedPartitions)
{
    DecoderHarness harness;
    SpsParams sps = Sps();
    sps.num_ref_frames = 2;
    const PpsParams pps;
    ASSERT_TRUE(StartStream(harness, sps, pps, 2));
    ASSERT_EQ(harness.Process(MovingSlice(sps, pps, 1, 0, kMbs, kFirst)).out.errorFlags, 0u);
    ASSERT_EQ(harness.Process(PartitionedPicture(sps, pps)).out.errorFlags, 0u);
    // What the records hold: the partitions as written, by quadrant.
    const std::vector<std::pair<uint32_t, std::vector<Partition>>> written = {{6, k16x8}, {7, k8x16}, {8, k8x8}};
    for (const auto& [addr, partitions] : written) {
        const ConcealmentRecord& record = harness.ctx()->ercRecords[addr];
        for (const Partition& p : partitions) {
            const uint32_t q = (p.x / 8) + 2 * (p.y / 8);
            EXPECT_EQ(record.refIdx[q], p.ref) << "macroblock " << addr << " quadrant " << q;
            EXPECT_EQ(record.mvx[q], p.mv.x) << "macroblock " << addr << " quadrant " << q;
            EXPECT_EQ(record.mvy[q], p.mv.y) << "macroblock " << addr << " quadrant " << q;
        }
    }

    auto r = harness.Process(MovingSlice(sps, pps, 3, 0, kMbs / 2, kSecond, kMbs, 2));
    EXPECT_EQ(r.out.errorFlags, 0x80000u);
    ASSERT_EQ(harness.pictures.size(), 4u);
    // Frame 3's list: frame 2 at index 0, frame 1 at index 1.
    const OutputPicture* list[2] = {&harness.pictures[2], &harness.pictures[1]};
    OutputPicture expected = Shift(*list[0], kSecond);
    for (const auto& [addr, partitions] : written) {
        const int32_t x0 = 16 * static_cast<int32_t>(addr % kWidthMbs);
        const int32_t y0 = 16 * static_cast<int32_t>(addr / kWidthMbs);
        for (const Partition& p : partitions) {
            CopyBlock(Shift(*list[p.ref], p.mv), &expected, x0 + p.x, y0 + p.y, p.width, p.height);
        }
    }
    for (uint32_t addr = 9; addr < kMbs; ++addr) {
        CopyMacroblock(Shift(*list[0], kThird), &expected, addr);
    }
    ExpectSamePicture(harness.pictures[3], expected, "the concealed picture");
}

// Concealment option 0: nothing is recorded and nothing concealed. A missing
// macroblock keeps what its picture buffer held, a frame_num gap refuses the
// picture, and a jump of the order count conceals no picture.
class NoConcealmentTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartStream(harness, sps, pps, 0));
        for (ConcealmentRecord& record : harness.ctx()->ercRecords) {
            record.status = 7;  // stays as it is
            record.mbType = 99;
        }
        ASSERT_EQ(harness.Process(MovingSlice(sps, pps, 1, 0, kMbs, kFirst)).out.errorFlags, 0u);
    }

    void ExpectRecordsUntouched()
    {
        for (const ConcealmentRecord& record : harness.ctx()->ercRecords) {
            ASSERT_EQ(record.status, 7);
            ASSERT_EQ(record.mbType, 99);
        }
    }

    DecoderHarness harness;
    SpsParams sps = Sps();
    PpsParams pps;
};

TEST_F(NoConcealmentTest, MissingMacroblocksKeepWhatTheBufferHeld)
{
    // Every buffer free for the next picture holds 77.
    H264DecContext* ctx = harness.ctx();
    for (uint32_t i = 0; i < ctx->picturesCarved; ++i) {
        if (ctx->picInUse[i] == 0) {
            StorablePicture& pic = ctx->pictures[i];
            for (int32_t y = 0; y < kHeight; ++y) {
                std::memset(pic.imgY + y * ctx->geo.lumaStride, 77, kWidth);
            }
            for (int32_t y = 0; y < kHeight / 2; ++y) {
                std::memset(pic.imgU + y * ctx->geo.chromaStride, 77, kWidth / 2);
                std::memset(pic.imgV + y * ctx->geo.chromaStride, 77, kWidth / 2);
            }
        }
    }
    auto r = harness.Process(MovingSlice(sps, pps, 2, 0, kMbs / 2, kSecond));
    EXPECT_EQ(r.out.errorFlags, 0x80000u);
    ASSERT_EQ(harness.pictures.size(), 3u);
    OutputPicture expected = Flat(harness.pictures[1], 77);
    const OutputPicture moved = Shift(harness.pictures[1], kSecond);
    for (uint32_t addr = 0; addr < kMbs / 2; ++addr) {
        CopyMacroblock(moved, &expected, addr);
    }
    ExpectSamePicture(harness.pictures[2], expected, "the picture with its lower half missing");
    ExpectRecordsUntouched();
}

TEST_F(NoConcealmentTest, FrameNumGapRefusesThePicture)
{
    auto r = harness.Process(SkippedPicture(sps, pps, 4));
    EXPECT_EQ(r.out.errorFlags, 0x8000u);
    EXPECT_EQ(harness.pictures.size(), 2u);
    ExpectRecordsUntouched();
}

TEST(NoConcealmentPocTest, OrderCountJumpDecodesThePictureAlone)
{
    DecoderHarness harness;
    SpsParams sps = Sps();
    sps.pic_order_cnt_type = 0;
    const PpsParams pps;
    ASSERT_TRUE(StartStream(harness, sps, pps, 0));
    SliceParams jumped = Slice(1, 1, 5);
    jumped.pic_order_cnt_lsb = 8;
    const std::vector<uint8_t> unit = SliceNal(jumped, sps, pps);
    auto r = harness.Process(unit);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.bytesConsumed, unit.size());
    EXPECT_EQ(r.out.picture.framePoc, 8);
    EXPECT_EQ(harness.pictures.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Options, ConcealmentTest, testing::Values(1u, 2u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 1 ? std::string("FrameCopy") : std::string("MotionCopy");
                         });

}  // namespace
