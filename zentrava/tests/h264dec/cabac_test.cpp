#include "h264dec/Source/cabac.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "h264dec/CabacWriter.h"
#include "h264dec/DecoderHarness.h"
#include "h264dec/Source/context.h"
#include "h264dec/StreamWriter.h"

namespace {

using namespace h264test;

// Random decisions on random contexts, bypass bins and terminating bins, as
// the standard's encoder writes them, decode to the same bins.
TEST(CabacEngineTest, DecodesWhatTheStandardEncoderWrote)
{
    for (int32_t initIdc : {-1, 0, 2}) {
        std::mt19937 random(static_cast<uint32_t>(7 + initIdc));
        struct Bin {
            int kind;  // 0 decision, 1 bypass, 2 terminate
            uint32_t ctxIdx;
            uint32_t value;
        };
        std::vector<Bin> bins;
        for (int i = 0; i < 5000; ++i) {
            const int kind = random() % 10 < 7 ? 0 : random() % 10 < 9 ? 1 : 2;
            const uint32_t ctxIdx = random() % 60 + (random() % 2 ? 0 : 400);  // a few hot contexts
            // Skewed decisions let states run to their ends.
            const uint32_t value = kind == 2 ? 0 : kind == 0 ? (random() % 8 == 0) : random() % 2;
            bins.push_back({kind, ctxIdx, value});
        }
        BitWriter w;
        CabacWriter cw(w, 30, initIdc);
        for (const Bin& b : bins) {
            if (b.kind == 0) {
                cw.Decision(b.ctxIdx, b.value);
            } else if (b.kind == 1) {
                cw.Bypass(b.value);
            } else {
                cw.Terminate(0);
            }
        }
        cw.Terminate(1);
        w.alignZero();

        auto ctx = std::make_unique<H264DecContext>();
        ctx->hdr.slice_type = initIdc < 0 ? I_SLICE : P_SLICE;
        ctx->hdr.cabac_init_idc = static_cast<uint32_t>(initIdc < 0 ? 0 : initIdc);
        ctx->hdr.qp = 30;
        init_contexts(ctx.get());
        DecodingEnvironment* dep = &ctx->cabac.engine;
        const std::vector<uint8_t>& bytes = w.bytes();
        arideco_start_decoding(dep, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
        for (size_t i = 0; i < bins.size(); ++i) {
            const Bin& b = bins[i];
            const uint32_t got = b.kind == 0   ? biari_decode_symbol(dep, &ctx->cabac.contexts[b.ctxIdx])
                                 : b.kind == 1 ? biari_decode_symbol_eq_prob(dep)
                                               : biari_decode_final(dep);
            ASSERT_EQ(got, b.value) << "bin " << i << " of init " << initIdc;
        }
        EXPECT_EQ(biari_decode_final(dep), 1u);
        EXPECT_FALSE(cabac_overrun(dep));
        EXPECT_EQ(arideco_byte_position(dep), bytes.size());
    }
}

// I_PCM macroblocks in a CABAC slice: the samples start at the byte after the
// terminating bin and the engine starts again after them. Between two I_PCM
// macroblocks an Intra_16x16 macroblock without residual predicts DC from
// its left neighbour's samples.
TEST(CabacEngineTest, PcmMacroblocksRestartTheEngine)
{
    SpsParams sps;
    sps.profile_idc = 77;
    sps.width_mbs = 3;
    PpsParams pps;
    pps.entropy_coding_mode_flag = 1;
    SliceParams slice;
    auto pcm = [](BitWriter& w, CabacWriter& cw, uint8_t y, uint8_t cb, uint8_t cr) {
        cw.Terminate(1);  // I_PCM
        w.alignZero();
        for (int i = 0; i < 384; ++i) {
            w.byte(i < 256 ? y : i < 320 ? cb : cr);
        }
        cw.Start();
    };
    slice.sliceData = [&](BitWriter& w) {
        while (w.bitCount() % 8 != 0) {
            w.u(1, 1);  // cabac_alignment_one_bit
        }
        CabacWriter cw(w, 26, -1);
        cw.Decision(3, 1);  // mb_type bin 0, no neighbours
        pcm(w, cw, 80, 60, 200);
        cw.Terminate(0);  // end_of_slice_flag

        cw.Decision(3 + 1, 1);  // the I_PCM neighbour is not I_NxN
        cw.Terminate(0);
        cw.Decision(6, 0);  // no AC
        cw.Decision(7, 0);  // no chroma
        cw.Decision(9, 1);  // prediction mode 2 (DC)
        cw.Decision(10, 0);
        cw.Decision(64, 0);           // intra_chroma_pred_mode DC: an I_PCM neighbour counts 0
        cw.Decision(60, 0);           // mb_qp_delta 0: after I_PCM the previous delta is 0
        cw.Decision(85 + 1 + 2, 0);   // DC coded_block_flag: I_PCM left and missing upper count as coded
        cw.Terminate(0);

        cw.Decision(3 + 1, 1);
        pcm(w, cw, 30, 90, 150);
        cw.Terminate(1);
        w.alignZero();
    };
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    auto r = harness.Process(FirstAccessUnit(sps, pps, slice));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.errorFlags, 0u);
    ASSERT_EQ(harness.pictures.size(), 1u);
    const OutputPicture& pic = harness.pictures[0];
    for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 48; ++x) {
            ASSERT_EQ(pic.y[row * 48 + x], x < 32 ? 80 : 30) << x << "," << row;
        }
    }
    for (int row = 0; row < 8; ++row) {
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(pic.u[row * 24 + x], x < 16 ? 60 : 90) << x << "," << row;
            ASSERT_EQ(pic.v[row * 24 + x], x < 16 ? 200 : 150) << x << "," << row;
        }
    }
}

}  // namespace
