#include "h264dec/Source/cabac.h"

#include "h264dec/Source/context.h"

namespace {

// Largest unary values accepted: ref_idx_l0 31, mb_qp_delta codes up to -26 (52) and 27 (53).
const uint32_t kMaxRefIdxValue = 31;
const uint32_t kMaxQpDeltaCode = 53;

DecodingEnvironment* Engine(H264DecContext* ctx)
{
    return &ctx->cabac.engine;
}

uint32_t Decode(H264DecContext* ctx, uint32_t ctxIdx)
{
    return biari_decode_symbol(&ctx->cabac.engine, &ctx->cabac.contexts[ctxIdx]);
}

// The left (A) and upper (B) macroblocks' records, or null when unavailable.
const CabacColumnRecord* Left(const H264DecContext* ctx)
{
    return ctx->nb.availA ? &ctx->cabacPrev : nullptr;
}

const CabacColumnRecord* Above(const H264DecContext* ctx)
{
    return ctx->nb.availB ? &ctx->cabacColumns[ctx->mb.mbX] : nullptr;
}

bool IsINxN(const CabacColumnRecord* r)
{
    return r->mbType == MB_I4x4 || r->mbType == MB_I8x8;
}

// I mb_type after its first bin was 1: I_PCM or an I_16x16 type. `ctxs` are the
// contexts of the luma bin, the two chroma bins and the two prediction mode bins.
uint32_t ReadIntra16x16Type(H264DecContext* ctx, const uint8_t (&ctxs)[5])
{
    if (biari_decode_final(Engine(ctx))) {
        return 25;  // I_PCM
    }
    uint32_t type = 1 + 12 * Decode(ctx, ctxs[0]);
    if (Decode(ctx, ctxs[1])) {
        type += 4 + 4 * Decode(ctx, ctxs[2]);
    }
    type += 2 * Decode(ctx, ctxs[3]);
    type += Decode(ctx, ctxs[4]);
    return type;
}

// Unary code after a first bin of 1: the second bin with context `second`,
// the rest with `rest`, up to `maxValue` (0x80 beyond). Returns the count of 1 bins.
uint32_t unary_bin_decode(H264DecContext* ctx, uint32_t second, uint32_t rest, uint32_t maxValue)
{
    uint32_t value = 1;
    uint32_t ctxIdx = second;
    while (Decode(ctx, ctxIdx)) {
        ctxIdx = rest;
        if (++value > maxValue) {
            ctx->errorFlags |= ERR_MB_SYNTAX;
            return 0;
        }
    }
    return value;
}

}  // namespace

void arideco_start_decoding(DecodingEnvironment* dep, const uint8_t* data, uint32_t length, uint32_t bytePos)
{
    dep->data = data;
    dep->length = length;
    // A 16-bit engine reading two bytes at a time from bytePos + 3 would see
    // two bytes past the end at its refill n0, when the decoder reaches bit
    // 8 + 16 n0 after bytePos; an engine starting at or past the end has run
    // past it from the start.
    const uint32_t left = length > bytePos ? length - bytePos : 0;
    dep->overrunAt = left == 0 ? INT64_MIN : 8 * int64_t{bytePos} + 8 + 16 * int64_t{(left + 2) / 2};
    // codIOffset: the first nine bits; 23 more read ahead.
    dep->pos = bytePos;
    dep->low = 0;
    dep->bits = -9;  // the first refill puts the first nine bits at codIOffset's place
    cabac_refill(dep);
    dep->range = 510;
}

bool exp_golomb_decode_eq_prob(DecodingEnvironment* dep, uint32_t k, uint32_t* value)
{
    uint32_t v = 0;
    while (biari_decode_symbol_eq_prob(dep)) {
        v += 1u << k;
        if (++k > kMaxExpGolombOrder) {
            return false;
        }
    }
    while (k-- > 0) {
        v += biari_decode_symbol_eq_prob(dep) << k;
    }
    *value = v;
    return true;
}

uint32_t arideco_byte_position(const DecodingEnvironment* dep)
{
    const uint64_t bits = uint64_t{dep->pos} * 8 - static_cast<uint64_t>(dep->bits);
    return static_cast<uint32_t>((bits + 7) / 8);
}

namespace {

std::array<uint8_t, 256> MakeTransitions()
{
    std::array<uint8_t, 256> t{};
    for (uint32_t state = 0; state < 128; ++state) {
        const uint32_t p = state >> 1;
        const uint32_t mps = state & 1;
        t[state] = static_cast<uint8_t>(2 * AC_next_state_MPS_64[p] + mps);
        // An LPS in state 0 swaps the most probable value.
        t[128 + state] = static_cast<uint8_t>(2 * AC_next_state_LPS_64[p] + (p == 0 ? 1 - mps : mps));
    }
    return t;
}

}  // namespace

const std::array<uint8_t, 256> kCabacTransition = MakeTransitions();

namespace {

std::array<uint8_t, 512> MakeRangeLps()
{
    std::array<uint8_t, 512> t{};
    for (uint32_t q = 0; q < 4; ++q) {
        for (uint32_t state = 0; state < 128; ++state) {
            t[128 * q + state] = rLPS_table_64x4[state >> 1][q];
        }
    }
    return t;
}

}  // namespace

const std::array<uint8_t, 512> kCabacRangeLps = MakeRangeLps();

void init_contexts(H264DecContext* ctx)
{
    const SliceHeaderState& hdr = ctx->hdr;
    const int8_t(*table)[2] = hdr.slice_type == I_SLICE ? cabac_init_I : cabac_init_P[hdr.cabac_init_idc % 3];
    const int32_t qp = hdr.qp < 0 ? 0 : hdr.qp > 51 ? 51 : hdr.qp;
    for (uint32_t i = 0; i < kNumCabacContexts; ++i) {
        int32_t pre = ((table[i][0] * qp) >> 4) + table[i][1];
        pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
        ctx->cabac.contexts[i].state = static_cast<uint8_t>(pre <= 63 ? 2 * (63 - pre) : 2 * (pre - 64) + 1);
    }
}

void cabac_new_slice(H264DecContext* ctx)
{
    ctx->cabac.prevQpDelta = 0;
}

uint32_t readMB_skip_flagInfo_CABAC(H264DecContext* ctx)
{
    const CabacColumnRecord* a = Left(ctx);
    const CabacColumnRecord* b = Above(ctx);
    const uint32_t inc = (a != nullptr && !a->skip) + (b != nullptr && !b->skip);
    return Decode(ctx, kCtxMbSkipP + inc);
}

uint32_t readMB_typeInfo_CABAC(H264DecContext* ctx, bool pSlice)
{
    if (pSlice) {
        static const uint8_t kSuffix[5] = {18, 19, 19, 20, 20};
        if (Decode(ctx, kCtxMbTypeP)) {
            if (!Decode(ctx, kCtxMbTypePSuffix)) {
                return 6;  // I_NxN
            }
            return 6 + ReadIntra16x16Type(ctx, kSuffix);
        }
        if (!Decode(ctx, kCtxMbTypeP + 1)) {
            return Decode(ctx, kCtxMbTypeP + 2) ? 4 : 1;  // P_8x8, P_L0_16x16
        }
        return Decode(ctx, kCtxMbTypeP + 3) ? 2 : 3;  // P_L0_L0_16x8, P_L0_L0_8x16
    }
    static const uint8_t kIntra[5] = {6, 7, 8, 9, 10};
    const CabacColumnRecord* a = Left(ctx);
    const CabacColumnRecord* b = Above(ctx);
    const uint32_t inc = (a != nullptr && !IsINxN(a)) + (b != nullptr && !IsINxN(b));
    if (!Decode(ctx, kCtxMbTypeI + inc)) {
        return 0;
    }
    return ReadIntra16x16Type(ctx, kIntra);
}

uint32_t readB8_typeInfo_CABAC(H264DecContext* ctx)
{
    if (Decode(ctx, kCtxSubMbTypeP)) {
        return 0;
    }
    if (!Decode(ctx, kCtxSubMbTypeP + 1)) {
        return 1;
    }
    return Decode(ctx, kCtxSubMbTypeP + 2) ? 2 : 3;
}

uint32_t readMB_transform_size_flag_CABAC(H264DecContext* ctx)
{
    const CabacColumnRecord* a = Left(ctx);
    const CabacColumnRecord* b = Above(ctx);
    const uint32_t inc = (a != nullptr && a->transform8x8) + (b != nullptr && b->transform8x8);
    return Decode(ctx, kCtxTransform8x8 + inc);
}

int32_t readRefFrame_CABAC(H264DecContext* ctx, uint32_t index)
{
    const uint8_t* ref = ctx->cache.ref;
    // Unavailable (255) and intra (254) neighbours are negative as signed 8-bit values.
    const uint32_t a = static_cast<int8_t>(ref[index - 1]) > 0;
    const uint32_t b = static_cast<int8_t>(ref[index - 8]) > 0;
    if (!Decode(ctx, kCtxRefIdx + a + 2 * b)) {
        return 0;
    }
    return static_cast<int32_t>(unary_bin_decode(ctx, kCtxRefIdx + 4, kCtxRefIdx + 5, kMaxRefIdxValue));
}

void readMVD_CABAC(H264DecContext* ctx, uint32_t index, int32_t* mvd)
{
    static const uint8_t kPrefixInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    const uint16_t(*cache)[2] = ctx->cache.mvd;
    for (uint32_t comp = 0; comp < 2; ++comp) {
        const uint32_t base = comp == 0 ? kCtxMvdX : kCtxMvdY;
        const uint32_t sum = uint32_t{cache[index - 1][comp]} + cache[index - 8][comp];
        const uint32_t inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
        if (!Decode(ctx, base + inc)) {
            mvd[comp] = 0;
            continue;
        }
        uint32_t magnitude = 1;
        while (magnitude < 9 && Decode(ctx, base + kPrefixInc[magnitude - 1])) {
            ++magnitude;
        }
        uint32_t suffix = 0;
        if (magnitude == 9 && !exp_golomb_decode_eq_prob(Engine(ctx), 3, &suffix)) {
            ctx->errorFlags |= ERR_MB_SYNTAX;
        }
        magnitude += suffix;
        const auto value = static_cast<int32_t>(magnitude);
        const auto sign = static_cast<int32_t>(biari_decode_symbol_eq_prob(Engine(ctx)));
        mvd[comp] = (value ^ -sign) + sign;
    }
}

int32_t readIntraPredMode_CABAC(H264DecContext* ctx)
{
    if (Decode(ctx, kCtxPrevIntraPred)) {
        return -1;
    }
    int32_t rem = static_cast<int32_t>(Decode(ctx, kCtxRemIntraPred));
    rem |= static_cast<int32_t>(Decode(ctx, kCtxRemIntraPred)) << 1;
    rem |= static_cast<int32_t>(Decode(ctx, kCtxRemIntraPred)) << 2;
    return rem;
}

uint32_t readCIPredMode_CABAC(H264DecContext* ctx)
{
    auto term = [](const CabacColumnRecord* r) { return r != nullptr && r->mbType != MB_IPCM && r->chromaPredMode != 0; };
    const uint32_t inc = term(Left(ctx)) + term(Above(ctx));
    if (!Decode(ctx, kCtxChromaPred + inc)) {
        return 0;
    }
    if (!Decode(ctx, kCtxChromaPred + 3)) {
        return 1;
    }
    return Decode(ctx, kCtxChromaPred + 3) ? 3 : 2;
}

uint32_t readCBP_CABAC(H264DecContext* ctx)
{
    const CabacColumnRecord* a = Left(ctx);
    const CabacColumnRecord* b = Above(ctx);
    // condTermFlag of an 8x8 block of a neighbour: 0 when the neighbour is
    // missing or has the block coded (I_PCM holds every bit).
    auto luma = [](const CabacColumnRecord* r, uint32_t b8) { return r != nullptr && !((r->cbp >> b8) & 1); };
    uint32_t cbp = 0;
    auto own = [&cbp](uint32_t b8) { return !((cbp >> b8) & 1); };
    cbp |= Decode(ctx, kCtxCbpLuma + luma(a, 1) + 2 * luma(b, 2));
    cbp |= Decode(ctx, kCtxCbpLuma + own(0) + 2 * luma(b, 3)) << 1;
    cbp |= Decode(ctx, kCtxCbpLuma + luma(a, 3) + 2 * own(0)) << 2;
    cbp |= Decode(ctx, kCtxCbpLuma + own(2) + 2 * own(1)) << 3;

    auto chroma = [](const CabacColumnRecord* r, uint32_t minimum) {
        return r != nullptr && (r->mbType == MB_IPCM || (r->cbp >> 4) >= minimum);
    };
    if (Decode(ctx, kCtxCbpChroma + chroma(a, 1) + 2 * chroma(b, 1))) {
        const uint32_t two = Decode(ctx, kCtxCbpChroma + 4 + chroma(a, 2) + 2 * chroma(b, 2));
        cbp |= (1 + two) << 4;
    }
    return cbp;
}

int32_t readDquant_CABAC(H264DecContext* ctx)
{
    if (!Decode(ctx, kCtxQpDelta + (ctx->cabac.prevQpDelta != 0 ? 1 : 0))) {
        return 0;
    }
    const uint32_t k = unary_bin_decode(ctx, kCtxQpDelta + 2, kCtxQpDelta + 3, kMaxQpDeltaCode);
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

uint32_t cabac_startcode_follows(H264DecContext* ctx, int enable)
{
    return enable ? biari_decode_final(Engine(ctx)) : 0;
}
