#include "h264dec/Source/mc.h"

#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/mc_table.h"

namespace {

// The six taps (1, -5, 20, 20, -5, 1) around p[0] and p[step], unrounded.
inline int32_t Tap6(const uint8_t* p, int32_t step)
{
    return p[-2 * step] + p[3 * step] - 5 * (p[-step] + p[2 * step]) + 20 * (p[0] + p[step]);
}

inline int32_t Tap6(const int16_t* p, int32_t step)
{
    return p[-2 * step] + p[3 * step] - 5 * (p[-step] + p[2 * step]) + 20 * (p[0] + p[step]);
}

// A half sample from its raw sum: 0 below 0, 255 from 8160 on.
inline uint8_t Half(int32_t raw)
{
    return Clip1((raw + 16) >> 5);
}

// The centre sample from its two-pass raw sum.
inline uint8_t Centre(int32_t raw)
{
    return Clip1((raw + 512) >> 10);
}

inline uint8_t Average(int32_t a, int32_t b)
{
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// The scalar kernel set (see mc_table.h).
struct ScalarKernels {
    template <int W>
    static void Copy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h)
    {
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            std::memcpy(d, s, W);
        }
    }

    // b (shift -1) or a / c: b averaged with the integer sample at x + shift.
    template <int W>
    static void Horizontal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
    {
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            for (int32_t x = 0; x < W; ++x) {
                const uint8_t b = Half(Tap6(s + x, 1));
                d[x] = shift < 0 ? b : Average(b, s[x + shift]);
            }
        }
    }

    // h (shift -1) or d / n: h averaged with the integer sample at y + shift.
    template <int W>
    static void Vertical(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shift)
    {
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            for (int32_t x = 0; x < W; ++x) {
                const uint8_t v = Half(Tap6(s + x, ss));
                d[x] = shift < 0 ? v : Average(v, s[x + shift * ss]);
            }
        }
    }

    // e, g, p, r: the horizontal half sample of row y + shiftY averaged with the
    // vertical half sample of column x + shiftX.
    template <int W>
    static void Diagonal(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t shiftX,
                         int32_t shiftY)
    {
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            const uint8_t* row = s + shiftY * ss;
            const uint8_t* column = s + shiftX;
            for (int32_t x = 0; x < W; ++x) {
                d[x] = Average(Half(Tap6(row + x, 1)), Half(Tap6(column + x, ss)));
            }
        }
    }

    // j, alone (mode 0), averaged with b of row y + shift (mode 1: f, q) or with h
    // of column x + shift (mode 2: i, k). The raw horizontal sums of rows y - 2 ..
    // y + h + 2 are kept for the vertical pass.
    template <int W>
    static void CentreKinds(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t mode,
                            int32_t shift)
    {
        int16_t raw[21 * W];
        const uint8_t* row = s - 2 * ss;
        for (int32_t y = 0; y < h + 5; ++y, row += ss) {
            for (int32_t x = 0; x < W; ++x) {
                raw[y * W + x] = static_cast<int16_t>(Tap6(row + x, 1));
            }
        }
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            const int16_t* r = raw + (y + 2) * W;
            for (int32_t x = 0; x < W; ++x) {
                const uint8_t j = Centre(Tap6(r + x, W));
                if (mode == 0) {
                    d[x] = j;
                } else if (mode == 1) {
                    d[x] = Average(j, Half(r[shift * W + x]));
                } else {
                    d[x] = Average(j, Half(Tap6(s + x + shift, ss)));
                }
            }
        }
    }

    template <int W>
    static void Bilinear(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t h, int32_t xFrac, int32_t yFrac)
    {
        const int32_t a = (8 - xFrac) * (8 - yFrac);
        const int32_t b = xFrac * (8 - yFrac);
        const int32_t c = (8 - xFrac) * yFrac;
        const int32_t e = xFrac * yFrac;
        for (int32_t y = 0; y < h; ++y, s += ss, d += ds) {
            const uint8_t* t = s + ss;
            for (int32_t x = 0; x < W; ++x) {
                d[x] = static_cast<uint8_t>((a * s[x] + b * s[x + 1] + c * t[x] + e * t[x + 1] + 32) >> 6);
            }
        }
    }
};

// Explicit weighted prediction of a block, in place.
void Weight(uint8_t* p, int32_t stride, int32_t w, int32_t h, int32_t weight, int32_t offset, uint32_t logWD)
{
    const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
    for (int32_t y = 0; y < h; ++y, p += stride) {
        for (int32_t x = 0; x < w; ++x) {
            p[x] = Clip1(((p[x] * weight + round) >> logWD) + offset);
        }
    }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Prefetches four luma rows and two rows of each chroma plane of `pic` 64
// samples right of (x, y) (quarter samples), where the macroblocks to come
// will likely read; rows staggered by the macroblock's column.
void PrefetchAhead(const H264DecContext* ctx, const StorablePicture* pic, int32_t x, int32_t y)
{
    const PictureGeometry& geo = ctx->geo;
    const int32_t px = Clamp((x >> 2) + 64, 0, geo.width - 1);
    const int32_t py = Clamp((y >> 2) + 4 * static_cast<int32_t>(ctx->mb.mbX & 3), 0, geo.height - 4);
    const uint8_t* luma = pic->imgY + py * geo.lumaStride + px;
    for (int32_t k = 0; k < 4; ++k) {
        __builtin_prefetch(luma + k * geo.lumaStride);
    }
    const int32_t chromaOffset = (py / 2) * geo.chromaStride + px / 2;
    __builtin_prefetch(pic->imgU + chromaOffset);
    __builtin_prefetch(pic->imgU + chromaOffset + geo.chromaStride);
    __builtin_prefetch(pic->imgV + chromaOffset);
    __builtin_prefetch(pic->imgV + chromaOffset + geo.chromaStride);
}

// Explicit weighted prediction of the partition's three blocks (w x h luma)
// with the weights of reference index ref; a component whose weight and
// offset are the defaults stays as predicted.
void ApplyWeights(const H264DecContext* ctx, uint32_t ref, uint8_t* luma, uint8_t* cb, uint8_t* cr, int32_t w,
                  int32_t h)
{
    const SliceHeaderState& hdr = ctx->hdr;
    const int32_t* weights = hdr.wp_weight[ref];
    const int32_t* offsets = hdr.wp_offset[ref];
    const uint32_t lumaDenom = hdr.luma_log2_weight_denom;
    const uint32_t chromaDenom = hdr.chroma_log2_weight_denom;
    const int32_t lumaDefault = 1 << lumaDenom;
    const int32_t chromaDefault = 1 << chromaDenom;
    const bool lumaWeighted = weights[0] != lumaDefault || offsets[0] != 0;
    const bool cbWeighted = weights[1] != chromaDefault || offsets[1] != 0;
    const bool crWeighted = weights[2] != chromaDefault || offsets[2] != 0;
    if (!(lumaWeighted || cbWeighted || crWeighted)) {
        return;
    }
    const DspFunctions& dsp = ctx->dsp;
    const int32_t lumaStride = ctx->geo.lumaStride;
    const int32_t chromaStride = ctx->geo.chromaStride;
    if (lumaWeighted) {
        dsp.weight(luma, lumaStride, w, h, weights[0], offsets[0], lumaDenom);
    }
    if (cbWeighted) {
        dsp.weight(cb, chromaStride, w >> 1, h >> 1, weights[1], offsets[1], chromaDenom);
    }
    if (crWeighted) {
        dsp.weight(cr, chromaStride, w >> 1, h >> 1, weights[2], offsets[2], chromaDenom);
    }
}

}  // namespace

void InitMcC(DspFunctions* dsp)
{
    McTable<ScalarKernels>::Fill(dsp);
    dsp->weight = Weight;
}

void get_block_luma(H264DecContext* ctx, const StorablePicture* ref, int32_t x, int32_t y, int32_t width,
                    int32_t height, uint8_t* dst, int32_t dstStride)
{
    const PictureGeometry& geo = ctx->geo;
    const int32_t xFrac = x & 3;
    const int32_t yFrac = y & 3;
    const int32_t xInt = Clamp(x >> 2, -18, geo.width + 1);
    const int32_t yInt = Clamp(y >> 2, -18, geo.height + 1);
    ctx->dsp.lumaMc[4 * yFrac + xFrac](ref->imgY, dst, geo.lumaStride, dstStride, xInt, yInt, xFrac == 3, yFrac == 3,
                                       width, height);
}

void get_block_chroma(H264DecContext* ctx, const StorablePicture* ref, uint8_t* dstCb, uint8_t* dstCr,
                      int32_t dstStride, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const PictureGeometry& geo = ctx->geo;
    const int32_t xFrac = x & 7;
    const int32_t yFrac = y & 7;
    const int32_t xInt = Clamp(x >> 3, -10, geo.widthCr - 1);
    const int32_t yInt = Clamp(y >> 3, -10, geo.heightCr - 1);
    ctx->dsp.chromaMc[2 * (xFrac != 0) + (yFrac != 0)](ref->imgU, ref->imgV, dstCb, dstCr, geo.chromaStride, dstStride,
                                                       xInt, yInt, xFrac, yFrac, width, height);
}

void perform_mc(H264DecContext* ctx, uint32_t blockX, uint32_t blockY, uint32_t width, uint32_t height,
                uint32_t firstBlock)
{
    const uint32_t index = kScan8[firstBlock];
    // Indices run up to num_ref_idx_l0_active - 1, which may exceed
    // num_ref_frames when a picture is listed twice (with other weights).
    int32_t ref = static_cast<int8_t>(ctx->cache.ref[index]);
    const StorablePicture* pic = nullptr;
    if (ref >= 0 && static_cast<uint32_t>(ref) < ctx->listXsize && static_cast<uint32_t>(ref) < kMaxRefIdx) {
        pic = ctx->RefPicList0[ref];
    }
    if (pic == nullptr) {
        // An index out of range or without a picture: predict from index 0,
        // never from a picture that is absent.
        ctx->errorFlags |= ERR_DPB;
        ref = 0;
        pic = ctx->RefPicList0[0];
        if (pic == nullptr) {
            return;
        }
    }
    const Macroblock& mb = ctx->mb;
    const PictureGeometry& geo = ctx->geo;
    const DspFunctions& dsp = ctx->dsp;
    const int32_t x = 16 * static_cast<int32_t>(mb.blockX + blockX) + ctx->cache.mv[index][0];
    const int32_t y = 16 * static_cast<int32_t>(mb.blockY + blockY) + ctx->cache.mv[index][1];
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    const int32_t lumaStride = geo.lumaStride;
    const int32_t chromaStride = geo.chromaStride;
    uint8_t* luma = mb.lumaDst + 4 * static_cast<int32_t>(blockY) * lumaStride + 4 * blockX;
    if (firstBlock == 0) {
        PrefetchAhead(ctx, pic, x, y);
    }
    const int32_t xFrac = x & 3;
    const int32_t yFrac = y & 3;
    dsp.lumaMc[4 * yFrac + xFrac](pic->imgY, luma, lumaStride, lumaStride, Clamp(x >> 2, -18, geo.width + 1),
                                  Clamp(y >> 2, -18, geo.height + 1), xFrac == 3, yFrac == 3, w, h);
    // Both chroma planes at one position: eighth samples of chroma.
    const int32_t cxFrac = x & 7;
    const int32_t cyFrac = y & 7;
    const int32_t cx = Clamp(x >> 3, -10, geo.widthCr - 1);
    const int32_t cy = Clamp(y >> 3, -10, geo.heightCr - 1);
    const int32_t chromaOffset = 2 * static_cast<int32_t>(blockY) * chromaStride + 2 * static_cast<int32_t>(blockX);
    uint8_t* cb = mb.cbDst + chromaOffset;
    uint8_t* cr = mb.crDst + chromaOffset;
    dsp.chromaMc[2 * (cxFrac != 0) + (cyFrac != 0)](pic->imgU, pic->imgV, cb, cr, chromaStride, chromaStride, cx, cy,
                                                    cxFrac, cyFrac, w / 2, h / 2);
    if (ctx->hdr.apply_weights != 0) {
        ApplyWeights(ctx, static_cast<uint32_t>(ref), luma, cb, cr, w, h);
    }
}
