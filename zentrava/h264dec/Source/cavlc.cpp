#include "h264dec/Source/cavlc.h"

#include <cstring>

#include "h264dec/Source/context.h"
#include "h264dec/Source/tables.h"
#include "h264dec/Source/transform.h"

namespace {

enum : uint32_t { kVlcRows0 = 16, kVlcRows1 = 14, kVlcRows2 = 10 };

// Longest level_prefix decoded: its suffix of prefix - 3 bits still fits a
// 32-bit read, and no 8-bit stream needs more than 19.
const uint32_t kMaxLevelPrefix = 25;

// Rows (leading-zero counts) of the coeff_token table used for nC 0..7.
const uint32_t kCoeffTokenRows[8] = {kVlcRows0, kVlcRows0, kVlcRows1, kVlcRows1,
                                     kVlcRows2, kVlcRows2, kVlcRows2, kVlcRows2};

const uint8_t* const kTotalZerosTables[16] = {
    nullptr,         nullptr,         total_zeros_2,  total_zeros_3,  total_zeros_4,  total_zeros_5,
    total_zeros_6,   total_zeros_7,   total_zeros_8,  total_zeros_9,  total_zeros_10, total_zeros_11,
    total_zeros_12,  total_zeros_13,  total_zeros_14, total_zeros_15,
};

// A value (low 4 bits) and code length (high 4 bits) entry; false for an entry without a code.
bool TakeEntry(Bitstream* bs, uint8_t entry, uint32_t* value)
{
    const uint32_t length = entry >> 4;
    if (length == 0) {
        return false;
    }
    *value = entry & 15;
    Flush_Buffer(bs, length);
    return true;
}

// coeff_token: TotalCoeff and TrailingOnes; false on a code the tables do not know.
bool ReadCoeffToken(H264DecContext* ctx, int32_t nC, uint32_t* totalCoeff, uint32_t* trailingOnes)
{
    Bitstream* bs = &ctx->bs;
    const uint32_t window = bs_window(bs);
    if (nC >= 8) {
        const uint32_t code = window >> 26;
        Flush_Buffer(bs, 6);
        *totalCoeff = code == 3 ? 0 : (code >> 2) + 1;
        *trailingOnes = code == 3 ? 0 : code & 3;
        return true;
    }
    if (nC < 0) {
        const uint32_t zeros = static_cast<uint32_t>(norm_l(window)) < 7 ? static_cast<uint32_t>(norm_l(window)) : 7;
        const uint32_t suffix = zeros < 7 ? (window << (zeros + 1)) >> 30 : 0;
        const uint16_t entry = Total_Coeff_T1_Table_Chroma[4 * zeros + suffix];
        Flush_Buffer(bs, entry >> 8);
        *totalCoeff = entry & 31;
        *trailingOnes = (entry >> 5) & 7;
        return true;
    }
    if (window == 0) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return false;
    }
    const uint32_t zeros = static_cast<uint32_t>(norm_l(window));
    if (zeros >= kCoeffTokenRows[nC]) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return false;
    }
    const uint32_t index = 8 * zeros + ((window << zeros << 1) >> 29);
    const uint32_t length = ctx->coeffTokenLength[nC][index];
    if (length == 0) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return false;
    }
    const uint8_t entry = ctx->coeffTokenTable[nC][index];
    Flush_Buffer(bs, length);
    *totalCoeff = entry & 31;
    *trailingOnes = entry >> 5;
    return true;
}

// Levels, highest frequency first, into levels[totalCoeff - 1] downwards.
bool ReadLevels(H264DecContext* ctx, uint32_t totalCoeff, uint32_t trailingOnes, int16_t* levels)
{
    Bitstream* bs = &ctx->bs;
    int32_t index = static_cast<int32_t>(totalCoeff) - 1;
    for (uint32_t i = 0; i < trailingOnes; ++i, --index) {
        levels[index] = qvn_u_v(bs) ? -1 : 1;
    }
    // level_prefix above 15 is the escape of the High profiles; Baseline and
    // Main streams must not use it.
    const uint32_t profile = ctx->active_sps->profile_idc;
    const uint32_t maxPrefix = profile == 66 || profile == 77 || profile == 88 ? 15 : kMaxLevelPrefix;
    uint32_t suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (uint32_t i = trailingOnes; i < totalCoeff; ++i, --index) {
        const uint32_t window = bs_window(bs);
        const uint32_t prefix = window == 0 ? 32 : static_cast<uint32_t>(norm_l(window));
        if (prefix > maxPrefix) {
            ctx->errorFlags |= ERR_RESIDUAL;
            return false;
        }
        Flush_Buffer(bs, prefix + 1);
        const uint32_t suffixSize = prefix == 14 && suffixLength == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffixLength;
        const uint32_t clipped = prefix < 15 ? prefix : 15;
        int32_t levelCode = static_cast<int32_t>((clipped << suffixLength) + bs_read_bits(bs, suffixSize));
        if (prefix >= 15 && suffixLength == 0) {
            levelCode += 15;
        }
        if (prefix >= 16) {
            levelCode += (1 << (prefix - 3)) - 4096;
        }
        if (i == trailingOnes && trailingOnes < 3) {
            levelCode += 2;
        }
        const int32_t level = (levelCode & 1) ? (-levelCode - 1) >> 1 : (levelCode + 2) >> 1;
        levels[index] = static_cast<int16_t>(level);
        if (suffixLength == 0) {
            suffixLength = 1;
        }
        const int32_t magnitude = level < 0 ? -level : level;
        if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) {
            ++suffixLength;
        }
    }
    return true;
}

bool ReadTotalZeros(H264DecContext* ctx, CavlcBlockKind kind, uint32_t totalCoeff, uint32_t* totalZeros)
{
    Bitstream* bs = &ctx->bs;
    const uint32_t window = bs_window(bs);
    bool ok;
    if (kind == kCavlcChromaDC) {
        ok = TakeEntry(bs, total_zeros_chroma[8 * (totalCoeff - 1) + (window >> 29)], totalZeros);
    } else if (totalCoeff == 1) {
        const uint32_t zeros = static_cast<uint32_t>(norm_l(window));
        ok = zeros <= 8 && TakeEntry(bs, zeros_left_len_tbl[4 * zeros + ((window << zeros) >> 30)], totalZeros);
    } else {
        const uint32_t bits = total_zeros_numbits[totalCoeff];
        ok = TakeEntry(bs, kTotalZerosTables[totalCoeff][window >> (32 - bits)], totalZeros);
    }
    if (!ok) {
        ctx->errorFlags |= ERR_RESIDUAL;
    }
    return ok;
}

bool ReadRunBefore(H264DecContext* ctx, uint32_t zerosLeft, uint32_t* run)
{
    Bitstream* bs = &ctx->bs;
    const uint32_t window = bs_window(bs);
    if (zerosLeft <= 6) {
        if (!TakeEntry(bs, run_before_table[8 * (zerosLeft - 1) + (window >> 29)], run)) {
            ctx->errorFlags |= ERR_RESIDUAL;
            return false;
        }
    } else if ((window >> 29) != 0) {
        *run = 7 - (window >> 29);
        Flush_Buffer(bs, 3);
    } else {
        const uint32_t zeros = static_cast<uint32_t>(norm_l(window));
        *run = zeros + 4;
        Flush_Buffer(bs, zeros + 1);
    }
    // A run past the zeros left would put a coefficient before the block's start.
    if (*run >= 15 || *run > zerosLeft) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return false;
    }
    return true;
}

void SetNonZeroBits(H264DecContext* ctx, uint32_t block, uint32_t t8x8)
{
    const uint32_t offset = kLumaBlockOffset[block];
    const uint32_t x = offset % 16 / 4;
    const uint32_t y = offset / 64;
    uint32_t bits = 1u << (4 * y + x);
    if (t8x8) {
        const uint32_t x8 = x & ~1u;
        const uint32_t y8 = y & ~1u;
        bits = 0x33u << (4 * y8 + x8);
    }
    ctx->filterRecords[ctx->mb.mbAddr].nonZeroMask |= bits;
}

// After a block: an error, or data that ran out (0x400000).
bool BlockFailed(H264DecContext* ctx)
{
    if (ctx->bs.overrun) {
        ctx->errorFlags |= ERR_SLICE_DATA;
    }
    return ctx->errorFlags != 0;
}

}  // namespace

uint32_t read_cbp_CAVLC(H264DecContext* ctx, int intra)
{
    const uint32_t codeNum = bs_read_ue(&ctx->bs);
    if (ctx->bs.overrun) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return 0;
    }
    if (codeNum > 47) {
        ctx->errorFlags |= ERR_MB_SYNTAX;
        return 0;
    }
    return NCBP[codeNum][intra ? 0 : 1];
}

uint32_t decode_4x4_CAVLC(H264DecContext* ctx, CavlcBlockKind kind, uint32_t block, const uint16_t* dcRow,
                          uint32_t qpPer, uint32_t first, uint32_t maxNumCoeff, uint32_t nnzBlock, uint32_t t8x8)
{
    ResidualBuffers& r = ctx->residual;
    uint8_t* nnz = ctx->cache.nnz;
    int32_t nC = -1;
    if (kind != kCavlcChromaDC) {
        const uint32_t index = kScan8[nnzBlock];
        const uint32_t sum = uint32_t{nnz[index - 1]} + nnz[index - 8];
        nC = static_cast<int32_t>(sum < 64 ? (sum + 1) >> 1 : sum % 32);
    }
    uint32_t totalCoeff = 0;
    uint32_t trailingOnes = 0;
    if (!ReadCoeffToken(ctx, nC, &totalCoeff, &trailingOnes)) {
        return 0;
    }
    if (kind != kCavlcChromaDC) {
        nnz[kScan8[nnzBlock]] = static_cast<uint8_t>(totalCoeff);
        if (nnzBlock < 16 && totalCoeff > 0) {
            SetNonZeroBits(ctx, nnzBlock, t8x8);
        }
    }
    if (totalCoeff > maxNumCoeff || trailingOnes > 3 || trailingOnes > totalCoeff) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return 0;
    }
    if (totalCoeff == 0) {
        return 0;
    }
    int16_t* levels = r.levels;
    if (!ReadLevels(ctx, totalCoeff, trailingOnes, levels)) {
        return 0;
    }
    uint32_t totalZeros = 0;
    if (totalCoeff < maxNumCoeff && !ReadTotalZeros(ctx, kind, totalCoeff, &totalZeros)) {
        return 0;
    }
    if (totalCoeff + totalZeros > maxNumCoeff) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return 0;
    }

    // Placement, highest frequency first.
    int16_t* dc = r.dc;
    int16_t* coef = r.coef[block < 24 ? block : 0];
    int16_t* coef8x8 = r.coef8x8[(block >> 2) & 3];
    uint32_t position = first + totalCoeff + totalZeros - 1;
    uint32_t zerosLeft = totalZeros;
    for (int32_t i = static_cast<int32_t>(totalCoeff) - 1; i >= 0; --i) {
        const int16_t level = levels[i];
        switch (kind) {
        case kCavlcIntra16x16DC: dc[kZigZag4x4[position]] = level; break;
        case kCavlcChromaDC: dc[16 + 4 * (block & 1) + position] = level; break;
        default:
            if (t8x8) {
                coef8x8[kZigZag8x8[4 * position + (block & 3)]] = level;
            } else {
                coef[kZigZag4x4[position]] = level;
            }
            break;
        }
        if (i == 0) {
            break;
        }
        uint32_t run = 0;
        if (zerosLeft > 0) {
            if (!ReadRunBefore(ctx, zerosLeft, &run)) {
                return 0;
            }
            zerosLeft -= run;
        }
        position -= run + 1;
    }

    if (kind == kCavlcChromaDC) {
        DequantChromaDc(dc + 16 + 4 * (block & 1), dcRow[0], qpPer);
    }
    return totalCoeff;
}

void Get_CAVLC_Coeffs(H264DecContext* ctx, int intra)
{
    ResidualBuffers& r = ctx->residual;
    const Macroblock& mb = ctx->mb;
    const QuantParams& q = ctx->quant;
    uint8_t* nnz = ctx->cache.nnz;
    std::memset(r.coef, 0, sizeof(r.coef));
    if (mb.transform8x8) {
        std::memset(r.coef8x8, 0, sizeof(r.coef8x8));
    }
    r.dcFlag = 0;

    CavlcBlockKind lumaKind = kCavlcLuma4x4;
    uint32_t first = 0;
    uint32_t maxNumCoeff = 16;
    if (mb.mbType == MB_I16x16) {
        std::memset(r.dc, 0, 16 * sizeof(int16_t));
        const uint32_t total = decode_4x4_CAVLC(ctx, kCavlcIntra16x16DC, 0, nullptr, 0, 0, 16, 0, 0);
        if (BlockFailed(ctx)) {
            return;
        }
        if (total > 0) {
            itrans_2(r.dc, q.intraY[0], q.qpPer[0]);
            r.dcFlag = 1;
        }
        lumaKind = kCavlcIntra16x16AC;
        first = 1;
        maxNumCoeff = 15;
    }
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        if (!((mb.cbp >> b8) & 1)) {
            for (uint32_t b = 4 * b8; b < 4 * b8 + 4; ++b) {
                nnz[kScan8[b]] = 0;
            }
            continue;
        }
        for (uint32_t b = 4 * b8; b < 4 * b8 + 4; ++b) {
            decode_4x4_CAVLC(ctx, lumaKind, b, nullptr, 0, first, maxNumCoeff, b, mb.transform8x8);
            if (BlockFailed(ctx)) {
                return;
            }
        }
    }
    if (mb.cbp >= 16) {
        std::memset(r.dc + 16, 0, 8 * sizeof(int16_t));
        for (uint32_t comp = 0; comp < 2; ++comp) {
            const uint16_t* row = intra ? q.intraC[comp] : q.interC[comp];
            decode_4x4_CAVLC(ctx, kCavlcChromaDC, comp, row, q.qpPer[1 + comp], 0, 4, 0, 0);
            if (BlockFailed(ctx)) {
                return;
            }
        }
    }
    if (mb.cbp >= 32) {
        for (uint32_t block = 16; block < 24; ++block) {
            decode_4x4_CAVLC(ctx, kCavlcChromaAC, block, nullptr, 0, 1, 15, block, 0);
            if (BlockFailed(ctx)) {
                return;
            }
        }
    } else {
        for (uint32_t block = 16; block < 24; ++block) {
            nnz[kScan8[block]] = 0;
        }
    }
}
