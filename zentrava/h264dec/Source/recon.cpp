/*
 * Adds the current macroblock's residual to the prediction in the picture. Coefficients from
 * ctx->residual are scaled, inverse transformed and added with clipping through the kernels in
 * ctx->dsp, which must be set before the macroblock functions run; InitReconC installs the scalar
 * ones. Luma takes either the 4x4 path or Luma_Decode_8x8, which interleaves intra prediction with
 * the residual, and both paths share ChromaResidual. The transform kernels zero the coefficients
 * they consume, so that none leak into a later macroblock.
 */
#include "h264dec/Source/recon.h"

#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/intrapred.h"
#include "h264dec/Source/dsp.h"
#include "h264dec/Source/transform.h"

namespace {

bool BlockCoded(const H264DecContext* ctx, uint32_t block)
{
    if (ctx->active_pps->entropy_coding_mode_flag) {
        return (ctx->residual.codedBlockMask >> block) & 1;
    }
    return ctx->cache.nnz[kScan8[block]] != 0;
}

// (((c x LevelScale) << qP / 6) + 8) >> 4, kept as 16 bits: below qP 24 the
// rounding (c x LevelScale + 2^(3 - qP / 6)) >> (4 - qP / 6), from there the exact left shift.
void Dequant4x4(int16_t* block, const uint16_t* row, uint32_t qpPer)
{
    for (int k = 0; k < 16; ++k) {
        // A zero would give (0 + 8) >> 4 = 0, so skipping it changes nothing. With c = 3,
        // LevelScale 100 and qpPer 1 the result is (600 + 8) >> 4 = 38.
        if (block[k] != 0) {
            block[k] = static_cast<int16_t>((((int64_t{block[k]} * row[k]) << qpPer) + 8) >> 4);
        }
    }
}

template <int N>
void AddBlock(uint8_t* dst, int32_t stride, const int16_t* residual)
{
    for (int32_t y = 0; y < N; ++y) {
        for (int32_t x = 0; x < N; ++x) {
            dst[y * stride + x] = Clip1(dst[y * stride + x] + residual[y * N + x]);
        }
    }
}

void IdctAdd4x4(uint8_t* dst, int32_t stride, int16_t* block)
{
    idct_4x4(block);
    AddBlock<4>(dst, stride, block);
    std::memset(block, 0, 16 * sizeof(int16_t));
}

void IdctAdd8x8(uint8_t* dst, int32_t stride, int16_t* block)
{
    idct_8x8(block);
    AddBlock<8>(dst, stride, block);
    std::memset(block, 0, 64 * sizeof(int16_t));
}

void DcAdd4x4(uint8_t* dst, int32_t stride, int32_t dc)
{
    // A block holding only coefficient 0 transforms to this one value everywhere, so the full
    // transform can be skipped: dc 100 adds 132 >> 6 = 2 to each sample.
    const int32_t v = (dc + 32) >> 6;
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            dst[y * stride + x] = Clip1(dst[y * stride + x] + v);
        }
    }
}

}  // namespace

void InitReconC(DspFunctions* dsp)
{
    dsp->dequant4x4 = Dequant4x4;
    dsp->idct4x4Add = IdctAdd4x4;
    dsp->dcAdd4x4 = DcAdd4x4;
    dsp->idct8x8Add = IdctAdd8x8;
}

void LumaBlockResidual(H264DecContext* ctx, uint32_t b, const uint16_t* yRow)
{
    ResidualBuffers& r = ctx->residual;
    int16_t* block = r.coef[b];
    const int32_t stride = ctx->geo.lumaStride;
    uint8_t* dst = ctx->mb.lumaDst + ctx->geo.lumaBlockOffset[kBlockRaster[b]];
    const bool coded = BlockCoded(ctx, b);
    if (coded) {
        ctx->dsp.dequant4x4(block, yRow, ctx->quant.qpPer[0]);
    }
    // Must follow the dequantisation: the DC values have their own scaling (itrans_2) and must not
    // be multiplied by yRow. They lie in raster order, so block 2 takes entry 4.
    if (r.dcFlag) {
        block[0] = r.dc[kBlockRaster[b]];
    }
    if (coded) {
        ctx->dsp.idct4x4Add(dst, stride, block);
    } else if (block[0] != 0) {
        ctx->dsp.dcAdd4x4(dst, stride, block[0]);
        // dcAdd4x4 receives only the value, so the coefficient is cleared here.
        block[0] = 0;
    }
}

void Dequant_IDCT_Add_Block(H264DecContext* ctx, uint32_t cbp, const uint16_t* yRow, const uint16_t* const* chromaRows)
{
    const uint32_t dcFlag = ctx->residual.dcFlag;
    if ((cbp & 15) || dcFlag) {
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (((cbp >> b8) & 1) || dcFlag) {
                for (uint32_t b = 4 * b8; b < 4 * b8 + 4; ++b) {
                    LumaBlockResidual(ctx, b, yRow);
                }
            }
        }
    }
    // Chroma reads its pattern from ctx->mb.cbp; the `cbp` argument steers luma only.
    ChromaResidual(ctx, chromaRows);
}

void ChromaResidual(H264DecContext* ctx, const uint16_t* const* chromaRows)
{
    // 0 means no chroma residual, 1 DC only, 2 DC and AC: cbp 47 gives 2. Returning on 0 also
    // keeps old r.dc values out of the picture.
    const uint32_t cbpChroma = ctx->mb.cbp >> 4;
    if (cbpChroma == 0) {
        return;
    }
    ResidualBuffers& r = ctx->residual;
    const int32_t stride = ctx->geo.chromaStride;
    for (uint32_t comp = 0; comp < 2; ++comp) {
        uint8_t* origin = comp == 0 ? ctx->mb.cbDst : ctx->mb.crDst;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t block = 16 + 4 * comp + k;
            const int16_t dc = r.dc[block];
            uint8_t* dst = origin + ctx->geo.chromaBlockOffset[k];
            if (cbpChroma >= 2 && BlockCoded(ctx, block)) {
                int16_t* coef = r.coef[block];
                ctx->dsp.dequant4x4(coef, chromaRows[comp], ctx->quant.qpPer[1 + comp]);
                coef[0] = dc;
                ctx->dsp.idct4x4Add(dst, stride, coef);
            } else if (dc != 0) {
                ctx->dsp.dcAdd4x4(dst, stride, dc);
            }
        }
    }
}

void Luma_Decode_8x8(H264DecContext* ctx)
{
    const bool intra = ctx->mb.mbType == MB_I8x8;
    const int32_t stride = ctx->geo.lumaStride;
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        uint8_t* dst = ctx->mb.lumaDst + 8 * (b8 >> 1) * stride + 8 * (b8 & 1);
        if (intra) {
            // Prediction reads neighbouring samples from the picture, so each block needs its
            // residual added before the next is predicted. After a failure the remaining coef8x8
            // blocks are not cleared here.
            if (intrapred_luma_8x8(ctx, b8) < 0) {
                ctx->errorFlags |= ERR_INTRA_MODE;
                return;
            }
        }
        if ((ctx->mb.cbp >> b8) & 1) {
            ctx->dsp.idct8x8Add(dst, stride, ctx->residual.coef8x8[b8]);
        }
    }
}

void Chroma_Decode(H264DecContext* ctx, const uint16_t* const* chromaRows)
{
    if (ctx->mb.mbType == MB_I8x8) {
        intra_cr_decoding(ctx);
    }
    ChromaResidual(ctx, chromaRows);
}

// A failure on Cb leaves Cr unpredicted.
int intra_cr_decoding(H264DecContext* ctx)
{
    for (uint32_t comp = 0; comp < 2; ++comp) {
        if (intrapred_chroma(ctx, ctx->mb.chromaPredMode, comp) < 0) {
            ctx->errorFlags |= ERR_INTRA_MODE;
            return -1;
        }
    }
    return 0;
}
