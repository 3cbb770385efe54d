// CABAC residual blocks of one macroblock: coded_block_flag from the
// neighbours' flags, the significance map, the levels from the highest
// position down, and their placement through the zig-zag scans.
#include <cstring>

#include "h264dec/Source/cabac.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/transform.h"

namespace {

// Block categories (ctxBlockCat) and what differs between them.
enum : uint32_t { kCatI16DC = 0, kCatI16AC = 1, kCatLuma4x4 = 2, kCatChromaDC = 3, kCatChromaAC = 4, kCatLuma8x8 = 5 };

struct CategoryInfo {
    // One less than the number of entries: 15 for a full 4x4 block, 14 for an AC block, whose DC
    // level is coded apart.
    uint32_t maxpos;  // index of the last entry of the level list
    // 1 for the AC categories, so that their entry 0 lands on scan position 1 and the DC place is
    // left alone.
    uint32_t first;   // scan position of entry 0
    // Base of four contexts; the 8x8 row holds 0 because its flag is never read here.
    uint32_t cbf;     // contexts of coded_block_flag
    uint32_t sig;
    uint32_t last;
    // The first five contexts serve the first bin of a level, those from abs + 5 the rest of its
    // prefix.
    uint32_t abs;
    // Highest step past abs + 5. Chroma DC stops at 3, so its last context is 30 + 5 + 3 = 38,
    // just below the chroma AC base of 39.
    uint32_t maxC2;
};

constexpr CategoryInfo kCategories[6] = {
    {15, 0, kCtxCodedBlockFlag + 0, kCtxSignificant + 0, kCtxLast + 0, kCtxAbsLevel + 0, 4},
    {14, 1, kCtxCodedBlockFlag + 4, kCtxSignificant + 15, kCtxLast + 15, kCtxAbsLevel + 10, 4},
    {15, 0, kCtxCodedBlockFlag + 8, kCtxSignificant + 29, kCtxLast + 29, kCtxAbsLevel + 20, 4},
    {3, 0, kCtxCodedBlockFlag + 12, kCtxSignificant + 44, kCtxLast + 44, kCtxAbsLevel + 30, 3},
    {14, 1, kCtxCodedBlockFlag + 16, kCtxSignificant + 47, kCtxLast + 47, kCtxAbsLevel + 39, 4},
    {63, 0, 0, kCtxSignificant8x8, kCtxLast8x8, kCtxAbsLevel8x8, 4},
};

uint32_t Bit(uint64_t bits, uint32_t index)
{
    return static_cast<uint32_t>((bits >> index) & 1);
}

// Levels of one block whose coded_block_flag is 1, placed at scan[first +
// entry] of `coef` (raster positions; chroma DC has no scan); those of an 8x8
// block dequantised with the LevelScale row `scale`. Returns the number of
// levels.
template <uint32_t Cat>
uint32_t readRunLevel_CABAC(H264DecContext* ctx, int16_t* coef, const uint8_t* scan, const uint16_t* scale = nullptr)
{
    constexpr CategoryInfo info = kCategories[Cat];
    // The engine lives in a local copy for the block so that its fields stay in registers.
    DecodingEnvironment engine = ctx->cabac.engine;
    // Bins read through dep advance the local copy, so each way out must leave the context's
    // engine up to date, or the next block would start at an old position.
    DecodingEnvironment* dep = &engine;
    BiContextType* contexts = ctx->cabac.contexts;
    // 64 is enough for the largest category: positions 0 to 62 from the map plus the implied 63.
    uint8_t entries[64];
    uint32_t count = 0;

    // Significance map: an entry with no last flag up to maxpos - 1 leaves the last one significant.
    uint32_t i = 0;
    for (; i < info.maxpos; ++i) {
        // An 8x8 block codes 63 positions with 15 significance contexts (402 to 416) and 9 last
        // contexts (417 to 425), so tables fold the positions; the smaller blocks use the position
        // itself.
        const uint32_t sigInc = Cat == kCatLuma8x8 ? pos2ctx_map8x8[i] : i;
        if (biari_decode_symbol(dep, &contexts[info.sig + sigInc])) {
            entries[count++] = static_cast<uint8_t>(i);
            const uint32_t lastInc = Cat == kCatLuma8x8 ? pos2ctx_last8x8[i] : i;
            if (biari_decode_symbol(dep, &contexts[info.last + lastInc])) {
                break;
            }
        }
    }
    // A break leaves i below maxpos, so equality means no last flag was 1. For chroma DC, entries
    // 0 to 2 are read and entry 3 is then implied; count is therefore at least 1.
    if (i == info.maxpos) {
        entries[count++] = static_cast<uint8_t>(info.maxpos);
    }

    // Levels, from the highest position down.
    uint32_t numGt1 = 0;
    uint32_t numEq1 = 0;
    for (uint32_t k = count; k-- > 0;) {
        // With no level above 1 so far, zero, one, two and three or more earlier ones give 1, 2, 3
        // and 4; after the first larger level it stays 0.
        const uint32_t inc0 = numGt1 != 0 ? 0 : (numEq1 < 3 ? numEq1 + 1 : 4);
        int32_t level;
        if (!biari_decode_symbol(dep, &contexts[info.abs + inc0])) {
            level = 1;
            ++numEq1;
        } else {
            // One context for the rest of the prefix: its state stays in a register.
            BiContextType* c2 = &contexts[info.abs + 5 + (numGt1 < info.maxC2 ? numGt1 : info.maxC2)];
            uint32_t state = c2->state;
            level = 2;
            // The limit is tested before decoding, so no bin is read past the prefix. Reaching 15
            // takes 14 one bins, counting the first, and means that a suffix follows.
            while (level < 15 && cabac_decide(dep, state)) {
                ++level;
            }
            c2->state = static_cast<uint8_t>(state);
            if (level == 15) {
                uint32_t suffix = 0;
                // The suffix is decoded on the context's engine, so the local copy is stored
                // before the call and reloaded after it; without either step bits would be read
                // twice.
                ctx->cabac.engine = engine;
                const bool valid = exp_golomb_decode_eq_prob(&ctx->cabac.engine, 0, &suffix);
                engine = ctx->cabac.engine;
                if (!valid) {
                    ctx->errorFlags |= ERR_RESIDUAL;
                    // The context's engine is already current here. Levels placed so far stay in
                    // coef, and the caller learns of the failure from errorFlags, not from the 0.
                    return 0;
                }
                level += static_cast<int32_t>(suffix);
            }
            ++numGt1;
        }
        // The sign without a branch: (level ^ -1) + 1 = -level.
        const auto sign = static_cast<int32_t>(biari_decode_symbol_eq_prob(dep));
        level = (level ^ -sign) + sign;
        const uint32_t position = entries[k] + info.first;
        if constexpr (Cat == kCatLuma8x8) {
            const uint32_t raster = scan[position];
            coef[raster] = DequantLevel8x8(static_cast<int16_t>(level), scale[raster], ctx->quant.qpPer[0]);
        } else {
            // Without a scan the entry number is the index, as chroma DC needs.
            coef[scan != nullptr ? scan[position] : position] = static_cast<int16_t>(level);
        }
    }
    ctx->cabac.engine = engine;
    return count;
}

// coded_block_flag with ctxIdxInc condTermFlagA + 2 condTermFlagB.
uint32_t ReadCodedBlockFlag(H264DecContext* ctx, uint32_t cat, uint32_t a, uint32_t b)
{
    return biari_decode_symbol(&ctx->cabac.engine, &ctx->cabac.contexts[kCategories[cat].cbf + a + 2 * b]);
}

bool BlockFailed(H264DecContext* ctx)
{
    // The engine supplies zeros past the end of the unit instead of failing, so this test after
    // each block is what stops the decoding of a cut-off macroblock. An error flag set earlier
    // stops it too.
    if (cabac_overrun(&ctx->cabac.engine)) {
        ctx->errorFlags |= ERR_SLICE_DATA;
    }
    return ctx->errorFlags != 0;
}

}  // namespace

void readLumaCoeff8x8_CABAC(H264DecContext* ctx, uint32_t b8)
{
    Macroblock& mb = ctx->mb;
    if (!((mb.cbp >> b8) & 1)) {
        return;
    }
    // coded_block_flag is not coded for 8x8 blocks: it is 1.
    const uint32_t x = 2 * (b8 & 1);
    const uint32_t y = 2 * (b8 >> 1);
    // 0x33 covers two neighbouring 4x4 blocks in each of two rows. For b8 = 3, x and y are 2 and
    // the shift is 11, which sets bits 11, 12, 15 and 16, so later 4x4 neighbours see them as
    // coded.
    mb.cbfBits |= uint64_t{0x33} << (1 + 4 * y + x);
    const uint16_t* scale = mb.mbType == MB_I8x8 ? ctx->quant.intraY8x8 : ctx->quant.interY8x8;
    if (readRunLevel_CABAC<kCatLuma8x8>(ctx, ctx->residual.coef8x8[b8], kZigZag8x8, scale) != 0) {
        // This mask has no DC bit in front, hence the shift without the 1.
        ctx->filterRecords[mb.mbAddr].nonZeroMask |= 0x33u << (4 * y + x);
    }
}

// Reads luma DC, luma, chroma DC and chroma AC in stream order, returning at the first error with
// the later blocks unread. In cbfBits, bit 0 is luma DC, 1 to 16 the luma blocks in raster order,
// 17 and 18 chroma DC, and the chroma AC blocks start at 19 and 35. Bits are only added to cbfBits
// and nonZeroMask here, so stale ones would survive.
void Decode_CABAC_Coeffs(H264DecContext* ctx)
{
    ResidualBuffers& r = ctx->residual;
    Macroblock& mb = ctx->mb;
    const QuantParams& q = ctx->quant;
    r.dcFlag = 0;
    r.codedBlockMask = 0;

    // Neighbours' coded_block_flag bits; a missing neighbour counts as coded
    // for an intra macroblock and as not coded otherwise.
    const bool intra = IsIntraCode(mb.mbType);
    const uint64_t missing = intra ? ~uint64_t{0} : 0;
    const uint64_t left = ctx->nb.availA ? ctx->cabacPrev.cbf : missing;
    const uint64_t above = ctx->nb.availB ? ctx->cabacColumns[mb.mbX].cbf : missing;
    uint32_t& nonZero = ctx->filterRecords[mb.mbAddr].nonZeroMask;

    uint32_t lumaCat = kCatLuma4x4;
    if (mb.mbType == MB_I16x16) {
        std::memset(r.dc, 0, 16 * sizeof(int16_t));
        if (ReadCodedBlockFlag(ctx, kCatI16DC, Bit(left, 0), Bit(above, 0))) {
            mb.cbfBits |= 1;
            readRunLevel_CABAC<kCatI16DC>(ctx, r.dc, kZigZag4x4);
            if (BlockFailed(ctx)) {
                return;
            }
            r.dcFlag = 1;
            itrans_2(r.dc, q.intraY[0], q.qpPer[0]);
        } else if (BlockFailed(ctx)) {
            return;
        }
        lumaCat = kCatI16AC;
    }

    if (mb.transform8x8) {
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            readLumaCoeff8x8_CABAC(ctx, b8);
            if (BlockFailed(ctx)) {
                return;
            }
        }
    } else {
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
            if (!((mb.cbp >> b8) & 1)) {
                continue;
            }
            for (uint32_t b = 4 * b8; b < 4 * b8 + 4; ++b) {
                const uint32_t offset = kLumaBlockOffset[b];
                // The offset counts samples in rows of 16: 68 gives x = 1 and y = 1, hence bit 6.
                const uint32_t x = offset % 16 / 4;
                const uint32_t y = offset / 64;
                const uint32_t bit = 1 + 4 * y + x;
                // At the left edge the neighbour is the last column of the same row in the left
                // macroblock: bit 5 looks at its bit 8. At the top edge it is the bottom row
                // above, bits 13 to 16.
                const uint32_t a = x > 0 ? Bit(mb.cbfBits, bit - 1) : Bit(left, bit + 3);
                const uint32_t c = y > 0 ? Bit(mb.cbfBits, bit - 4) : Bit(above, 13 + x);
                uint32_t levels = 0;
                if (ReadCodedBlockFlag(ctx, lumaCat, a, c)) {
                    mb.cbfBits |= uint64_t{1} << bit;
                    levels = lumaCat == kCatI16AC ? readRunLevel_CABAC<kCatI16AC>(ctx, r.coef[b], kZigZag4x4)
                                                  : readRunLevel_CABAC<kCatLuma4x4>(ctx, r.coef[b], kZigZag4x4);
                }
                if (BlockFailed(ctx)) {
                    return;
                }
                if (levels != 0) {
                    nonZero |= 1u << (4 * y + x);
                }
                // A DC level reaches each 4x4 block, so a block without AC levels still needs its
                // mask bit.
                if (levels != 0 || r.dcFlag) {
                    r.codedBlockMask |= 1u << b;
                }
            }
        }
    }

    // Done before the return below, so that a macroblock without chroma levels does not keep the
    // DC values of an earlier one.
    std::memset(r.dc + 16, 0, 8 * sizeof(int16_t));
    // The bits above the four luma ones hold the chroma part: below 16 there is none, from 16 DC,
    // from 32 AC as well.
    if (mb.cbp < 16) {
        return;
    }
    bool chromaDc = false;
    for (uint32_t comp = 0; comp < 2; ++comp) {
        const uint32_t bit = 17 + comp;
        if (!ReadCodedBlockFlag(ctx, kCatChromaDC, Bit(left, bit), Bit(above, bit))) {
            if (BlockFailed(ctx)) {
                return;
            }
            continue;
        }
        mb.cbfBits |= uint64_t{1} << bit;
        int16_t* dc = r.dc + 16 + 4 * comp;
        readRunLevel_CABAC<kCatChromaDC>(ctx, dc, nullptr);
        if (BlockFailed(ctx)) {
            return;
        }
        chromaDc = true;
        const uint16_t* row = intra ? q.intraC[comp] : q.interC[comp];
        DequantChromaDc(dc, row[0], q.qpPer[1 + comp]);
    }
    if (mb.cbp < 32) {
        return;
    }
    for (uint32_t comp = 0; comp < 2; ++comp) {
        const uint32_t base = comp == 0 ? 19 : 35;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t x = k & 1;
            const uint32_t y = k >> 1;
            const uint32_t bit = base + 4 * y + x;
            // Chroma is two blocks wide with rows four bits apart. For block 0 of the first
            // component, bit 19, the left neighbour is bit 20 and the upper one bit 23.
            const uint32_t a = x > 0 ? Bit(mb.cbfBits, bit - 1) : Bit(left, bit + 1);
            const uint32_t c = y > 0 ? Bit(mb.cbfBits, bit - 4) : Bit(above, bit + 4);
            const uint32_t block = 16 + 4 * comp + k;
            uint32_t levels = 0;
            if (ReadCodedBlockFlag(ctx, kCatChromaAC, a, c)) {
                mb.cbfBits |= uint64_t{1} << bit;
                levels = readRunLevel_CABAC<kCatChromaAC>(ctx, r.coef[block], kZigZag4x4);
            }
            if (BlockFailed(ctx)) {
                return;
            }
            // chromaDc is shared by both components, so DC levels in one also mark the blocks of
            // the other.
            if (levels != 0 || chromaDc) {
                r.codedBlockMask |= 1u << block;
            }
        }
    }
}
