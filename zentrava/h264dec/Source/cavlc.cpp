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

// The unit's bits in registers while the residual blocks of a macroblock are
// read: the context's 64-bit cache, topped up to at least 57 bits when fewer
// than 32 are left. Past the unit's end it reads zero bits; Overrun tells
// when the reads went past it, Finish hands the position back.
class BlockReader {
public:
    explicit BlockReader(Bitstream* bs) : bs_(bs), cache_(bs->cache), bits_(bs->cacheBits), start_(bs->cacheBits) {}

    void Refill()
    {
        if (bits_ < 32) {
            RefillSlow();
        }
    }

    // The next 32 bits (after Refill).
    uint32_t Window() const { return static_cast<uint32_t>(cache_ >> 32); }

    // Zero bits ahead, up to 63.
    uint32_t LeadingZeros() const { return static_cast<uint32_t>(__builtin_clzll(cache_ | 1)); }

    void Skip(uint32_t n)
    {
        cache_ <<= n;
        bits_ -= n;
    }

    // u(n), 1 <= n <= 32, within the bits present.
    uint32_t Take(uint32_t n)
    {
        const auto value = static_cast<uint32_t>(cache_ >> (64 - n));
        Skip(n);
        return value;
    }

    // The n bits (0 <= n <= 32) after the next `skip` bits (skip + n within the bits present).
    uint32_t Peek(uint32_t skip, uint32_t n) const { return static_cast<uint32_t>((cache_ << skip >> (63 - n)) >> 1); }

    // Whether the reads so far went past the end of the unit.
    bool Overrun() const { return tail_ && bs_->bitPos + start_ + loaded_ - bits_ > bs_->bitLimit; }

    // Writes the position back to the unit's reader.
    void Finish()
    {
        bs_->cache = cache_;
        bs_->cacheBits = bits_;
        bs_->bitPos += start_ + loaded_ - bits_;
        if (bs_->bitPos > bs_->bitLimit) {
            bs_->overrun = 1;
        }
    }

private:
    void RefillSlow()
    {
        Bitstream* bs = bs_;
        if (bs->length >= 8 && bs->bytePos <= bs->length - 8) {
            uint64_t next;
            std::memcpy(&next, bs->data + bs->bytePos, sizeof(next));
            const uint32_t bytes = (64 - bits_) >> 3;
            cache_ |= __builtin_bswap64(next) >> bits_;
            bs->bytePos += bytes;
            bits_ += 8 * bytes;
            loaded_ += 8 * bytes;
            return;
        }
        tail_ = true;
        while (bits_ <= 56) {
            const uint64_t byte = bs->bytePos < bs->length ? bs->data[bs->bytePos] : 0;
            if (bs->bytePos <= bs->length) {
                ++bs->bytePos;
            }
            cache_ |= byte << (56 - bits_);
            bits_ += 8;
            loaded_ += 8;
        }
    }

    Bitstream* bs_;
    uint64_t cache_;
    uint32_t bits_;
    uint32_t start_;
    uint32_t loaded_ = 0;
    bool tail_ = false;  // the bytes near the unit's end were loaded one at a time
};

// A value (low 4 bits) and code length (high 4 bits) entry; false for an entry without a code.
inline bool TakeEntry(BlockReader& r, uint8_t entry, uint32_t* value)
{
    const uint32_t length = entry >> 4;
    *value = entry & 15;
    r.Skip(length);
    return length != 0;
}

// coeff_token: TotalCoeff and TrailingOnes; false (an error set) on a code the tables do not know.
[[gnu::always_inline]] inline bool ReadCoeffToken(H264DecContext* ctx, BlockReader& r, int32_t nC,
                                                  uint32_t* totalCoeff, uint32_t* trailingOnes)
{
    const uint32_t window = r.Window();
    if (nC >= 8) {
        const uint32_t code = window >> 26;
        r.Skip(6);
        *totalCoeff = code == 3 ? 0 : (code >> 2) + 1;
        *trailingOnes = code == 3 ? 0 : code & 3;
        return true;
    }
    if (nC < 0) {
        const uint32_t leading = static_cast<uint32_t>(norm_l(window));
        const uint32_t zeros = leading < 7 ? leading : 7;
        const uint32_t suffix = zeros < 7 ? (window << (zeros + 1)) >> 30 : 0;
        const uint16_t entry = Total_Coeff_T1_Table_Chroma[4 * zeros + suffix];
        r.Skip(entry >> 8);
        *totalCoeff = entry & 31;
        *trailingOnes = (entry >> 5) & 7;
        return true;
    }
    if (window == 0) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return false;
    }
    const uint32_t zeros = static_cast<uint32_t>(__builtin_clz(window));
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
    r.Skip(length);
    *totalCoeff = entry & 31;
    *trailingOnes = entry >> 5;
    return true;
}

// A level_prefix of 14 or more: the long suffixes and the escape of the High
// profiles (Baseline and Main streams must not use prefixes above 15).
// levelCode, or -1 (an error set).
[[gnu::noinline]] int32_t ReadLongLevelCode(H264DecContext* ctx, BlockReader& r, uint32_t prefix,
                                            uint32_t suffixLength)
{
    const uint32_t profile = ctx->active_sps->profile_idc;
    const uint32_t maxPrefix = profile == 66 || profile == 77 || profile == 88 ? 15 : kMaxLevelPrefix;
    if (prefix > maxPrefix) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return -1;
    }
    r.Skip(prefix + 1);
    r.Refill();
    const uint32_t suffixSize = prefix == 14 && suffixLength == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffixLength;
    const uint32_t clipped = prefix < 15 ? prefix : 15;
    auto levelCode = static_cast<int32_t>((clipped << suffixLength) + (suffixSize != 0 ? r.Take(suffixSize) : 0));
    if (prefix >= 15 && suffixLength == 0) {
        levelCode += 15;
    }
    if (prefix >= 16) {
        levelCode += (1 << (prefix - 3)) - 4096;
    }
    return levelCode;
}

// Levels in decoding order (highest frequency first) into levels[0 ..
// totalCoeff - 1]; levels has room for three more.
[[gnu::always_inline]] inline bool ReadLevels(H264DecContext* ctx, BlockReader& r, uint32_t totalCoeff,
                                              uint32_t trailingOnes, int16_t* levels)
{
    // One sign bit per trailing one, the first the highest frequency; three
    // written whatever their number, the later levels overwrite the rest.
    const uint32_t signs = r.Window() >> 29;
    r.Skip(trailingOnes);
    levels[0] = static_cast<int16_t>(1 - 2 * static_cast<int32_t>(signs >> 2));
    levels[1] = static_cast<int16_t>(1 - 2 * static_cast<int32_t>((signs >> 1) & 1));
    levels[2] = static_cast<int16_t>(1 - 2 * static_cast<int32_t>(signs & 1));
    uint32_t suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    // The first level after fewer than three trailing ones is at least 2 in magnitude.
    int32_t bonus = trailingOnes < 3 ? 2 : 0;
    for (uint32_t i = trailingOnes; i < totalCoeff; ++i) {
        r.Refill();
        const uint32_t prefix = r.LeadingZeros();
        int32_t levelCode;
        if (prefix < 14) {
            // The common codes: prefix, its one bit and the suffix in one step.
            levelCode = static_cast<int32_t>((prefix << suffixLength) + r.Peek(prefix + 1, suffixLength));
            r.Skip(prefix + 1 + suffixLength);
        } else {
            levelCode = ReadLongLevelCode(ctx, r, prefix, suffixLength);
            if (levelCode < 0) {
                return false;
            }
        }
        levelCode += bonus;
        bonus = 0;
        const int32_t odd = levelCode & 1;
        const int32_t magnitude = (levelCode + 2) >> 1;
        levels[i] = static_cast<int16_t>((magnitude ^ -odd) + odd);
        suffixLength += suffixLength == 0;
        suffixLength += magnitude > (3 << (suffixLength - 1)) && suffixLength < 6;
    }
    return true;
}

[[gnu::always_inline]] inline bool ReadTotalZeros(H264DecContext* ctx, BlockReader& r, bool chromaDc,
                                                  uint32_t totalCoeff, uint32_t* totalZeros)
{
    const uint32_t window = r.Window();
    bool ok;
    if (chromaDc) {
        ok = TakeEntry(r, total_zeros_chroma[8 * (totalCoeff - 1) + (window >> 29)], totalZeros);
    } else if (totalCoeff == 1) {
        const uint32_t zeros = static_cast<uint32_t>(norm_l(window));
        ok = zeros <= 8 && TakeEntry(r, zeros_left_len_tbl[4 * zeros + ((window << zeros) >> 30)], totalZeros);
    } else {
        const uint32_t bits = total_zeros_numbits[totalCoeff];
        ok = TakeEntry(r, kTotalZerosTables[totalCoeff][window >> (32 - bits)], totalZeros);
    }
    if (!ok) {
        ctx->errorFlags |= ERR_RESIDUAL;
    }
    return ok;
}

// run_before with zerosLeft > 0; false (an error set) on a code without a
// value or a run past the zeros left.
[[gnu::always_inline]] inline bool ReadRunBefore(H264DecContext* ctx, BlockReader& r, uint32_t zerosLeft,
                                                 uint32_t* run)
{
    const uint32_t window = r.Window();
    if (zerosLeft <= 6) {
        // The codes of zerosLeft <= 6 are whole and their runs within it.
        TakeEntry(r, run_before_table[8 * (zerosLeft - 1) + (window >> 29)], run);
        return true;
    }
    if ((window >> 29) != 0) {
        *run = 7 - (window >> 29);
        r.Skip(3);
        return true;
    }
    const uint32_t zeros = static_cast<uint32_t>(norm_l(window));
    *run = zeros + 4;
    r.Skip(zeros + 1);
    // A run past the zeros left would put a coefficient before the block's start.
    if (*run >= 15 || *run > zerosLeft) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return false;
    }
    return true;
}

// Bits of the non-zero mask a coded luma block sets: its own, or its 8x8 block's four.
constexpr uint32_t NonZeroBits(uint32_t block, bool t8x8)
{
    const uint32_t raster = kBlockRaster[block];
    return t8x8 ? 0x33u << (4 * (raster / 8 * 2) + (raster % 4 & ~1u)) : 1u << raster;
}

// After a block: an error, or data that ran out (0x400000).
bool BlockFailed(H264DecContext* ctx, const BlockReader& r)
{
    if (r.Overrun()) {
        ctx->errorFlags |= ERR_SLICE_DATA;
    }
    return ctx->errorFlags != 0;
}

// One block's TotalCoeff and levels in place; the kind and the 8x8
// interleave fixed at compile time.
template <CavlcBlockKind Kind, bool T8x8>
[[gnu::always_inline]] inline uint32_t ReadBlock(H264DecContext* ctx, BlockReader& r, uint32_t block,
                                                 const uint16_t* dcRow, uint32_t qpPer, uint32_t first,
                                                 uint32_t maxNumCoeff, uint32_t nnzBlock)
{
    ResidualBuffers& res = ctx->residual;
    uint8_t* nnz = ctx->cache.nnz;
    int32_t nC = -1;
    if constexpr (Kind != kCavlcChromaDC) {
        const uint32_t index = kScan8[nnzBlock];
        const uint32_t sum = uint32_t{nnz[index - 1]} + nnz[index - 8];
        nC = static_cast<int32_t>(sum < 64 ? (sum + 1) >> 1 : sum % 32);
    }
    r.Refill();
    uint32_t totalCoeff = 0;
    uint32_t trailingOnes = 0;
    if (!ReadCoeffToken(ctx, r, nC, &totalCoeff, &trailingOnes)) {
        return 0;
    }
    if constexpr (Kind != kCavlcChromaDC) {
        nnz[kScan8[nnzBlock]] = static_cast<uint8_t>(totalCoeff);
        if (nnzBlock < 16 && totalCoeff > 0) {
            ctx->filterRecords[ctx->mb.mbAddr].nonZeroMask |= NonZeroBits(nnzBlock, T8x8);
        }
    }
    if (totalCoeff == 0) {
        return 0;
    }
    if (totalCoeff > maxNumCoeff || trailingOnes > 3 || trailingOnes > totalCoeff) {
        ctx->errorFlags |= ERR_RESIDUAL;
        return 0;
    }
    int16_t levels[16 + 3];
    uint32_t totalZeros = 0;
    if (!ReadLevels(ctx, r, totalCoeff, trailingOnes, levels)) {
        return 0;
    }
    if (totalCoeff < maxNumCoeff) {
        r.Refill();
        if (!ReadTotalZeros(ctx, r, Kind == kCavlcChromaDC, totalCoeff, &totalZeros)) {
            return 0;
        }
        if (totalCoeff + totalZeros > maxNumCoeff) {
            ctx->errorFlags |= ERR_RESIDUAL;
            return 0;
        }
    }

    // Placement, highest frequency first.
    int16_t* dst;
    if constexpr (Kind == kCavlcIntra16x16DC) {
        dst = res.dc;
    } else if constexpr (Kind == kCavlcChromaDC) {
        dst = res.dc + 16 + 4 * (block & 1);
    } else if constexpr (T8x8) {
        dst = res.coef8x8[(block >> 2) & 3];
    } else {
        dst = res.coef[block < 24 ? block : 0];
    }
    auto place = [&](uint32_t position, int16_t level) {
        if constexpr (Kind == kCavlcChromaDC) {
            dst[position] = level;
        } else if constexpr (T8x8) {
            const uint32_t raster = kZigZag8x8[4 * position + (block & 3)];
            dst[raster] = DequantLevel8x8(level, dcRow[raster], qpPer);
        } else {
            dst[kZigZag4x4[position]] = level;
        }
    };
    uint32_t position = first + totalCoeff + totalZeros - 1;
    uint32_t zerosLeft = totalZeros;
    uint32_t i = 0;
    // Runs are read while zeros are left and a coefficient follows.
    for (; zerosLeft > 0 && i + 1 < totalCoeff; ++i) {
        place(position, levels[i]);
        uint32_t run;
        r.Refill();
        if (!ReadRunBefore(ctx, r, zerosLeft, &run)) {
            return 0;
        }
        zerosLeft -= run;
        position -= run + 1;
    }
    for (; i < totalCoeff; ++i, --position) {
        place(position, levels[i]);
    }

    if constexpr (Kind == kCavlcChromaDC) {
        DequantChromaDc(dst, dcRow[0], qpPer);
    }
    return totalCoeff;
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

namespace {

uint32_t ReadKind(H264DecContext* ctx, BlockReader& r, CavlcBlockKind kind, uint32_t block, const uint16_t* dcRow,
                  uint32_t qpPer, uint32_t first, uint32_t maxNumCoeff, uint32_t nnzBlock, uint32_t t8x8)
{
    switch (kind) {
    case kCavlcIntra16x16DC:
        return ReadBlock<kCavlcIntra16x16DC, false>(ctx, r, block, dcRow, qpPer, first, maxNumCoeff, nnzBlock);
    case kCavlcChromaDC:
        return ReadBlock<kCavlcChromaDC, false>(ctx, r, block, dcRow, qpPer, first, maxNumCoeff, nnzBlock);
    case kCavlcIntra16x16AC:
    case kCavlcChromaAC:
        return ReadBlock<kCavlcChromaAC, false>(ctx, r, block, dcRow, qpPer, first, maxNumCoeff, nnzBlock);
    default:
        return t8x8 != 0 ? ReadBlock<kCavlcLuma4x4, true>(ctx, r, block, dcRow, qpPer, first, maxNumCoeff, nnzBlock)
                         : ReadBlock<kCavlcLuma4x4, false>(ctx, r, block, dcRow, qpPer, first, maxNumCoeff, nnzBlock);
    }
}

// The luma blocks of the coded 8x8 blocks; false when one failed. The
// levels of 8x8 blocks are dequantised with the LevelScale row `scale`.
template <bool T8x8>
bool ReadLumaBlocks(H264DecContext* ctx, BlockReader& r, uint32_t cbp, uint32_t first, uint32_t maxNumCoeff,
                    const uint16_t* scale)
{
    uint8_t* nnz = ctx->cache.nnz;
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
        if (!((cbp >> b8) & 1)) {
            for (uint32_t b = 4 * b8; b < 4 * b8 + 4; ++b) {
                nnz[kScan8[b]] = 0;
            }
            continue;
        }
        for (uint32_t b = 4 * b8; b < 4 * b8 + 4; ++b) {
            ReadBlock<kCavlcLuma4x4, T8x8>(ctx, r, b, scale, ctx->quant.qpPer[0], first, maxNumCoeff, b);
            if (BlockFailed(ctx, r)) {
                return false;
            }
        }
    }
    return true;
}

bool ReadResidual(H264DecContext* ctx, BlockReader& r, int intra)
{
    ResidualBuffers& res = ctx->residual;
    const Macroblock& mb = ctx->mb;
    const QuantParams& q = ctx->quant;
    uint8_t* nnz = ctx->cache.nnz;
    res.dcFlag = 0;

    uint32_t first = 0;
    uint32_t maxNumCoeff = 16;
    if (mb.mbType == MB_I16x16) {
        std::memset(res.dc, 0, 16 * sizeof(int16_t));
        const uint32_t total = ReadBlock<kCavlcIntra16x16DC, false>(ctx, r, 0, nullptr, 0, 0, 16, 0);
        if (BlockFailed(ctx, r)) {
            return false;
        }
        if (total > 0) {
            itrans_2(res.dc, q.intraY[0], q.qpPer[0]);
            res.dcFlag = 1;
        }
        first = 1;
        maxNumCoeff = 15;
    }
    if (mb.cbp & 15) {
        const bool ok = mb.transform8x8
                            ? ReadLumaBlocks<true>(ctx, r, mb.cbp, first, maxNumCoeff, intra ? q.intraY8x8 : q.interY8x8)
                            : ReadLumaBlocks<false>(ctx, r, mb.cbp, first, maxNumCoeff, nullptr);
        if (!ok) {
            return false;
        }
    } else {
        for (uint32_t b = 0; b < 16; ++b) {
            nnz[kScan8[b]] = 0;
        }
    }
    if (mb.cbp >= 16) {
        std::memset(res.dc + 16, 0, 8 * sizeof(int16_t));
        for (uint32_t comp = 0; comp < 2; ++comp) {
            const uint16_t* row = intra ? q.intraC[comp] : q.interC[comp];
            ReadBlock<kCavlcChromaDC, false>(ctx, r, comp, row, q.qpPer[1 + comp], 0, 4, 0);
            if (BlockFailed(ctx, r)) {
                return false;
            }
        }
    }
    if (mb.cbp >= 32) {
        for (uint32_t block = 16; block < 24; ++block) {
            ReadBlock<kCavlcChromaAC, false>(ctx, r, block, nullptr, 0, 1, 15, block);
            if (BlockFailed(ctx, r)) {
                return false;
            }
        }
    } else {
        for (uint32_t block = 16; block < 24; ++block) {
            nnz[kScan8[block]] = 0;
        }
    }
    return true;
}

}  // namespace

uint32_t decode_4x4_CAVLC(H264DecContext* ctx, CavlcBlockKind kind, uint32_t block, const uint16_t* dcRow,
                          uint32_t qpPer, uint32_t first, uint32_t maxNumCoeff, uint32_t nnzBlock, uint32_t t8x8)
{
    BlockReader r(&ctx->bs);
    const uint32_t total = ReadKind(ctx, r, kind, block, dcRow, qpPer, first, maxNumCoeff, nnzBlock, t8x8);
    r.Finish();
    return total;
}

void Get_CAVLC_Coeffs(H264DecContext* ctx, int intra)
{
    BlockReader r(&ctx->bs);
    ReadResidual(ctx, r, intra);
    r.Finish();
}
