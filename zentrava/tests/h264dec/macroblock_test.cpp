#include "h264dec/Source/macroblock.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/StreamWriter.h"
#include "h264dec/Source/context.h"

namespace {

using namespace h264test;

using SliceData = std::function<void(BitWriter&)>;

// Slice data pieces of a CAVLC macroblock.
void Intra4x4Modes(BitWriter& w)
{
    w.ue(0);  // mb_type I_NxN
    for (int b = 0; b < 16; ++b) {
        w.bits("1");  // prev_intra4x4_pred_mode_flag
    }
    w.ue(0);  // intra_chroma_pred_mode DC
}

// I_16x16 with DC prediction and no coded block; `pSlice` shifts mb_type.
void Intra16x16Dc(BitWriter& w, int32_t qpDelta, bool pSlice = false)
{
    w.ue(pSlice ? 8 : 3);  // Intra16x16PredMode 2, coded_block_pattern 0
    w.ue(0);               // intra_chroma_pred_mode
    w.se(qpDelta);
    w.bits("1");  // DC block: coeff_token TotalCoeff 0 (nC 0)
}

SliceParams PSlice(uint32_t frameNum)
{
    SliceParams s;
    s.nal_unit_type = 1;
    s.nal_ref_idc = 2;
    s.slice_type = 5;
    s.frame_num = frameNum;
    return s;
}

// Decodes an IDR picture whose slice data `data` writes (or, for a P slice,
// an I_PCM IDR picture and then the P picture).
ProcessResult DecodeOne(DecoderHarness& harness, const SliceData& data, bool pSlice, SpsParams sps = {},
                        PpsParams pps = {}, SliceParams slice = {})
{
    EXPECT_EQ(harness.Init(), 0);
    if (pSlice) {
        EXPECT_EQ(harness.Process(FirstAccessUnit(sps, pps)).out.pictureCount, 1);
        slice = PSlice(1);
        slice.sliceData = data;
        return harness.Process(SliceNal(slice, sps, pps));
    }
    slice.sliceData = data;
    return harness.Process(FirstAccessUnit(sps, pps, slice));
}

struct CorruptCase {
    const char* name;
    bool pSlice;
    SliceData data;
    uint32_t error;
};

void PrintTo(const CorruptCase& c, std::ostream* os)
{
    *os << c.name;
}

class CorruptMacroblockTest : public testing::TestWithParam<CorruptCase> {};

// The macroblock ends its slice with the error bit; the call goes on and closes the picture.
TEST_P(CorruptMacroblockTest, EndsTheSlice)
{
    DecoderHarness harness;
    auto r = DecodeOne(harness, GetParam().data, GetParam().pSlice);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.errorFlags, GetParam().error | 0x80000u);
    EXPECT_EQ(r.out.pictureCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptMacroblockTest,
    testing::Values(
        CorruptCase{"mbType26InISlice", false, [](BitWriter& w) { w.ue(26); }, 0x80},
        CorruptCase{"mbType31InPSlice", true,
                    [](BitWriter& w) {
                        w.ue(0);  // mb_skip_run
                        w.ue(31);
                    },
                    0x80},
        CorruptCase{"subMbType4", true,
                    [](BitWriter& w) {
                        w.ue(0);
                        w.ue(3);  // P_8x8
                        w.ue(4);
                    },
                    0x80},
        CorruptCase{"codedBlockPatternCodeNum48", false,
                    [](BitWriter& w) {
                        Intra4x4Modes(w);
                        w.ue(48);
                    },
                    0x80},
        CorruptCase{"chromaPredMode4", false,
                    [](BitWriter& w) {
                        w.ue(3);
                        w.ue(4);
                    },
                    0x1000},
        CorruptCase{"qpDelta26", false,
                    [](BitWriter& w) {
                        w.ue(3);
                        w.ue(0);
                        w.se(26);
                    },
                    0x80},
        CorruptCase{"qpDeltaMinus27", false,
                    [](BitWriter& w) {
                        w.ue(3);
                        w.ue(0);
                        w.se(-27);
                    },
                    0x80},
        CorruptCase{"totalZerosPastTheBlock", false,
                    [](BitWriter& w) {
                        w.ue(15);  // I_16x16, DC prediction, coded_block_pattern 15
                        w.ue(0);
                        w.se(0);
                        w.bits("1");                 // DC block: no coefficient
                        w.bits("0000000000001011");  // AC block 0: TotalCoeff 14, no trailing ones
                        for (int i = 0; i < 14; ++i) {
                            w.bits("10");  // levels
                        }
                        w.bits("1");  // total_zeros 2: 16 coefficients in a block of 15
                    },
                    0x2000},
        CorruptCase{"runBeforePastZerosLeft", false,
                    [](BitWriter& w) {
                        Intra4x4Modes(w);
                        w.ue(29);  // coded_block_pattern 1
                        w.se(0);
                        w.bits("001");         // TotalCoeff 2, TrailingOnes 2
                        w.bits("00");          // signs
                        w.bits("0011");        // total_zeros 7
                        w.bits("0000000001");  // run_before 13
                    },
                    0x2000},
        CorruptCase{"levelPrefix16", false,
                    [](BitWriter& w) {
                        Intra4x4Modes(w);
                        w.ue(29);
                        w.se(0);
                        w.bits("000101");  // TotalCoeff 1, no trailing one
                        w.bits("00000000000000001");
                        w.u(13, 0);
                    },
                    0x2000},
        CorruptCase{"coeffTokenOfZeros", false,
                    [](BitWriter& w) {
                        Intra4x4Modes(w);
                        w.ue(29);
                        w.se(0);
                        w.u(32, 0);
                    },
                    0x400000},
        CorruptCase{"dataEndsInTheMacroblock", false, [](BitWriter& w) { Intra4x4Modes(w); }, 0x400000}));

TEST(MacroblockTest, PcmSamplesFromTheNextByteBoundary)
{
    // The header is laid out so that in one case mb_type ends on a byte
    // boundary (no pcm_alignment_zero_bit), in the other it does not.
    for (int32_t qpDelta : {2, 1}) {
        std::vector<uint8_t> samples(384);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        bool aligned = false;
        SpsParams sps;
        sps.log2_max_frame_num_minus4 = 1;
        SliceParams slice;
        slice.slice_type = 2;
        slice.idr_pic_id = 1;
        slice.slice_qp_delta = qpDelta;
        DecoderHarness harness;
        auto r = DecodeOne(
            harness,
            [&](BitWriter& w) {
                w.ue(25);
                aligned = w.bitCount() % 8 == 0;
                w.alignZero();
                for (uint8_t s : samples) {
                    w.byte(s);
                }
            },
            false, sps, PpsParams{}, slice);
        EXPECT_EQ(aligned, qpDelta == 2);
        EXPECT_EQ(r.out.errorFlags, 0u);
        ASSERT_EQ(harness.pictures.size(), 1u);
        const OutputPicture& pic = harness.pictures[0];
        EXPECT_EQ(pic.y, std::vector<uint8_t>(samples.begin(), samples.begin() + 256));
        EXPECT_EQ(pic.u, std::vector<uint8_t>(samples.begin() + 256, samples.begin() + 320));
        EXPECT_EQ(pic.v, std::vector<uint8_t>(samples.begin() + 320, samples.end()));
        // I_PCM keeps QP_Y for the next macroblock and records QP 0 for deblocking.
        EXPECT_EQ(r.out.picture.lastQp, static_cast<uint32_t>(26 + qpDelta));
        EXPECT_EQ(harness.ctx()->filterRecords[0].qp, 0);
    }
}

TEST(MacroblockTest, QpDeltaWrapsAroundTheQpRange)
{
    struct {
        int32_t initMinus26, sliceDelta, mbDelta;
        uint32_t qp;
    } cases[] = {{0, 25, 25, 24}, {-26, 0, -26, 26}, {0, 0, -1, 25}};
    for (const auto& c : cases) {
        PpsParams pps;
        pps.pic_init_qp_minus26 = c.initMinus26;
        SliceParams slice;
        slice.slice_qp_delta = c.sliceDelta;
        DecoderHarness harness;
        const int32_t delta = c.mbDelta;
        auto r = DecodeOne(harness, [=](BitWriter& w) { Intra16x16Dc(w, delta); }, false, SpsParams{}, pps, slice);
        EXPECT_EQ(r.out.errorFlags, 0u);
        EXPECT_EQ(r.out.picture.lastQp, c.qp);
        EXPECT_EQ(harness.ctx()->filterRecords[0].qp, c.qp);
    }
}

TEST(MacroblockTest, SkipRunEndsTheSlice)
{
    // mb_skip_run 3 and nothing after it: three skipped macroblocks end the slice and the picture.
    SpsParams sps;
    sps.width_mbs = 3;
    DecoderHarness harness;
    auto r = DecodeOne(harness, [](BitWriter& w) { w.ue(3); }, true, sps);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.pictureCount, 1);
    for (uint32_t addr = 0; addr < 3; ++addr) {
        EXPECT_EQ(harness.ctx()->filterRecords[addr].mbType, MB_PSKIP);
    }
}

TEST(MacroblockTest, CodedMacroblockAfterASkipRunReadsNoNewRun)
{
    SpsParams sps;
    sps.width_mbs = 3;
    DecoderHarness harness;
    auto r = DecodeOne(
        harness,
        [](BitWriter& w) {
            w.ue(2);  // two skipped macroblocks, then mb_type at once
            Intra16x16Dc(w, 0, true);
        },
        true, sps);
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.pictureCount, 1);
    const H264DecContext* ctx = harness.ctx();
    EXPECT_EQ(ctx->filterRecords[0].mbType, MB_PSKIP);
    EXPECT_EQ(ctx->filterRecords[1].mbType, MB_PSKIP);
    EXPECT_EQ(ctx->filterRecords[2].mbType, MB_I16x16);
}

TEST(MacroblockTest, Intra16x16PlaneNeedsTheAboveLeftMacroblockInItsSlice)
{
    // Two by two macroblocks; the first slice holds address 0 only. Address 3
    // then has its left and upper neighbours in its slice but not the above-left one.
    SpsParams sps;
    sps.width_mbs = 2;
    sps.height_map_units = 2;
    PpsParams pps;
    SliceParams first;
    first.mbCount = 1;
    for (uint32_t mode : {3u, 2u}) {
        SliceParams second;
        second.first_mb_in_slice = 1;
        second.sliceData = [mode](BitWriter& w) {
            for (int mb = 0; mb < 2; ++mb) {
                w.ue(25);  // I_PCM
                w.alignZero();
                for (int k = 0; k < 384; ++k) {
                    w.byte(100);
                }
            }
            w.ue(1 + mode);  // I_16x16 with Intra16x16PredMode `mode`, no coded block
            w.ue(0);
            w.se(0);
            w.bits("000011");  // DC block without coefficients; nC 16 from the I_PCM neighbours
        };
        DecoderHarness harness;
        ASSERT_EQ(harness.Init(), 0);
        auto r = harness.Process(
            Concat({SpsNal(sps), PpsNal(pps), SliceNal(first, sps, pps), SliceNal(second, sps, pps)}));
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out.errorFlags, mode == 3 ? 0x1000u | 0x80000u : 0u) << mode;
        EXPECT_EQ(r.out.pictureCount, 1);
    }
}

TEST(MacroblockTest, Intra8x8KeepsTheIntra4x4CodeForDeblocking)
{
    SpsParams sps;
    sps.profile_idc = 100;
    PpsParams pps;
    pps.trailing = true;
    pps.transform_8x8_mode_flag = 1;
    DecoderHarness harness;
    auto r = DecodeOne(
        harness,
        [](BitWriter& w) {
            w.ue(0);      // I_NxN
            w.bits("1");  // transform_size_8x8_flag
            w.bits("1111");
            w.ue(0);  // intra_chroma_pred_mode
            w.ue(3);  // coded_block_pattern 0
        },
        false, sps, pps);
    EXPECT_EQ(r.out.errorFlags, 0u);
    const H264DecContext* ctx = harness.ctx();
    EXPECT_EQ(ctx->filterRecords[0].mbType, MB_I4x4);
    EXPECT_EQ(ctx->cabacPrev.mbType, MB_I8x8);
    EXPECT_EQ(ctx->cabacPrev.transform8x8, 1u);
    // DC prediction of every block without neighbours, no residual.
    EXPECT_EQ(harness.pictures.at(0).y, std::vector<uint8_t>(256, 128));
}

}  // namespace
