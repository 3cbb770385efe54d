// CABAC: the arithmetic decoding engine, the context variables of a slice and
// the reading function of every syntax element of I and P slices. The engine
// keeps codIOffset at a fixed place of a 64-bit word with the bits read ahead
// below it, so that a decision compares it with the range shifted by a
// constant and a renormalisation shifts both by the same count; it refills 32
// bits at a time straight from the NAL unit. Contexts are indexed by the
// standard's ctxIdx.
#pragma once

#include <array>
#include <cstdint>

#include "h264dec/Source/tables.h"

struct H264DecContext;

inline constexpr uint32_t kNumCabacContexts = 460;  // frame-coded 4:2:0 contexts

struct BiContextType {
    uint8_t state;  // 2 pStateIdx + valMPS
};

// The state after a decision: [state] after an MPS, [128 + state] after an LPS.
extern const std::array<uint8_t, 256> kCabacTransition;
// rangeTabLPS by [2 (codIRange & 0xC0) + state]: 128 states (2 pStateIdx +
// valMPS) for each quarter of the range.
extern const std::array<uint8_t, 512> kCabacRangeLps;

inline constexpr uint32_t kCabacOffsetShift = 48;  // codIOffset's place in `low`

struct DecodingEnvironment {
    uint64_t low;       // codIOffset << 48, then the `bits` bits read ahead, zeros below
    uint32_t range;     // codIRange, 9 bits
    int32_t bits;       // bits read ahead of the standard decoder: 16..47 between bins
    const uint8_t* data;
    uint32_t length;    // bytes of the NAL unit
    uint32_t pos;       // next byte to read; past the end the engine reads zeros
    int64_t overrunAt;  // the decoder's bit position (8 pos - bits) from which it has run past the unit
};

// Whether the decoder's position went past the end of the unit (two bytes
// read ahead of the end, as a 16-bit engine would have seen it).
inline bool cabac_overrun(const DecodingEnvironment* dep)
{
    return int64_t{dep->pos} * 8 - dep->bits >= dep->overrunAt;
}

struct CabacState {
    DecodingEnvironment engine;
    BiContextType contexts[kNumCabacContexts];
    int32_t prevQpDelta;  // mb_qp_delta of the previous macroblock, 0 when it had none
};

// Standard ctxIdx offsets of the syntax elements read here.
enum : uint32_t {
    kCtxMbTypeI = 3,
    kCtxMbSkipP = 11,
    kCtxMbTypeP = 14,
    kCtxMbTypePSuffix = 17,
    kCtxSubMbTypeP = 21,
    kCtxMvdX = 40,
    kCtxMvdY = 47,
    kCtxRefIdx = 54,
    kCtxQpDelta = 60,
    kCtxChromaPred = 64,
    kCtxPrevIntraPred = 68,
    kCtxRemIntraPred = 69,
    kCtxCbpLuma = 73,
    kCtxCbpChroma = 77,
    kCtxCodedBlockFlag = 85,
    kCtxSignificant = 105,
    kCtxLast = 166,
    kCtxAbsLevel = 227,
    kCtxTransform8x8 = 399,
    kCtxSignificant8x8 = 402,
    kCtxLast8x8 = 417,
    kCtxAbsLevel8x8 = 426,
};

// Tops the bits read ahead up by 32 (when fewer than 16 are left).
inline void cabac_refill(DecodingEnvironment* dep)
{
    const uint32_t pos = dep->pos;
    uint32_t next;
    if (pos + 4 <= dep->length) {
        next = (uint32_t{dep->data[pos]} << 24) | (uint32_t{dep->data[pos + 1]} << 16) |
               (uint32_t{dep->data[pos + 2]} << 8) | dep->data[pos + 3];
    } else {
        next = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            next = (next << 8) | (pos + i < dep->length ? dep->data[pos + i] : 0);
        }
    }
    dep->pos = pos + 4;
    dep->low |= uint64_t{next} << (16 - dep->bits);
    dep->bits += 32;
}

// DecodeDecision on a context state the caller holds (2 pStateIdx + valMPS,
// updated in place), without branches on the decoded bin. codIOffset is
// compared unshifted, off the path from one bin's range to the next.
inline uint32_t cabac_decide(DecodingEnvironment* dep, uint32_t& state)
{
    const uint32_t rLPS = kCabacRangeLps[2 * (dep->range & 0xC0) + state];
    const auto offset = static_cast<uint32_t>(dep->low >> kCabacOffsetShift);
    uint32_t range = dep->range - rLPS;
    const uint64_t lps = offset >= range ? ~uint64_t{0} : 0;
    dep->low -= (uint64_t{range} << kCabacOffsetShift) & lps;
    range ^= (range ^ rLPS) & static_cast<uint32_t>(lps);
    const uint32_t bin = (state ^ static_cast<uint32_t>(lps)) & 1;
    state = kCabacTransition[(lps & 128) | state];
    // range is 6..510: shift it back to 256..510 (8 less its top bit's place).
    const uint32_t shift = 8 - (31 ^ static_cast<uint32_t>(__builtin_clz(range)));
    dep->range = range << shift;
    dep->low <<= shift;
    dep->bits -= static_cast<int32_t>(shift);
    if (dep->bits < 16) {
        cabac_refill(dep);
    }
    return bin;
}

// DecodeDecision with the context variable bi.
inline uint32_t biari_decode_symbol(DecodingEnvironment* dep, BiContextType* bi)
{
    uint32_t state = bi->state;
    const uint32_t bin = cabac_decide(dep, state);
    bi->state = static_cast<uint8_t>(state);
    return bin;
}

// DecodeBypass, without branches on the bin (signs and suffixes are coin flips).
inline uint32_t biari_decode_symbol_eq_prob(DecodingEnvironment* dep)
{
    dep->low <<= 1;
    dep->bits -= 1;
    const uint64_t scaled = uint64_t{dep->range} << kCabacOffsetShift;
    // All ones when low >= scaled: both stay below 2^58, so the difference keeps its sign.
    const auto one = static_cast<uint64_t>(static_cast<int64_t>(scaled - 1 - dep->low) >> 63);
    dep->low -= scaled & one;
    if (dep->bits < 16) {
        cabac_refill(dep);
    }
    return static_cast<uint32_t>(one & 1);
}

// DecodeTerminate.
inline uint32_t biari_decode_final(DecodingEnvironment* dep)
{
    dep->range -= 2;
    if (dep->low >= uint64_t{dep->range} << kCabacOffsetShift) {
        return 1;
    }
    if (dep->range < 256) {
        dep->range <<= 1;
        dep->low <<= 1;
        dep->bits -= 1;
        if (dep->bits < 16) {
            cabac_refill(dep);
        }
    }
    return 0;
}

// k-th order Exp-Golomb code in bypass bins (suffixes of mvd_l0 and of
// coeff_abs_level_minus1); false for a code longer than any value of them.
inline constexpr uint32_t kMaxExpGolombOrder = 24;
bool exp_golomb_decode_eq_prob(DecodingEnvironment* dep, uint32_t k, uint32_t* value);

// An engine that has not run past anything (before a CAVLC slice).
inline void cabac_clear_overrun(DecodingEnvironment* dep)
{
    dep->pos = 0;
    dep->bits = 0;
    dep->overrunAt = INT64_MAX;
}

// Starts the engine at byte `bytePos` of the NAL unit `data` of `length` bytes.
void arideco_start_decoding(DecodingEnvironment* dep, const uint8_t* data, uint32_t length, uint32_t bytePos);
// Byte of the NAL unit that follows the bits the standard decoder has consumed.
uint32_t arideco_byte_position(const DecodingEnvironment* dep);

// Context variables of the slice from its type, cabac_init_idc and SliceQPY.
void init_contexts(H264DecContext* ctx);
void cabac_new_slice(H264DecContext* ctx);

// Syntax elements. The readers bound their unary codes; a value out of range
// sets the error word.
uint32_t readMB_skip_flagInfo_CABAC(H264DecContext* ctx);  // 1: skipped
// I slices: mb_type 0..25; P slices: 1..4 for the P types, 6 + the I mb_type for intra.
uint32_t readMB_typeInfo_CABAC(H264DecContext* ctx, bool pSlice);
uint32_t readB8_typeInfo_CABAC(H264DecContext* ctx);
uint32_t readMB_transform_size_flag_CABAC(H264DecContext* ctx);
// ref_idx_l0 of the partition whose first 4x4 block is at cache index `index`.
int32_t readRefFrame_CABAC(H264DecContext* ctx, uint32_t index);
// mvd_l0 (x, y) of the partition whose first 4x4 block is at cache index `index`.
void readMVD_CABAC(H264DecContext* ctx, uint32_t index, int32_t* mvd);
int32_t readIntraPredMode_CABAC(H264DecContext* ctx);  // -1: the predicted mode
uint32_t readCIPredMode_CABAC(H264DecContext* ctx);
uint32_t readCBP_CABAC(H264DecContext* ctx);
int32_t readDquant_CABAC(H264DecContext* ctx);
uint32_t cabac_startcode_follows(H264DecContext* ctx, int enable);

// Every residual block of the current macroblock, after its mb_type,
// prediction, coded_block_pattern, transform_size_8x8_flag and mb_qp_delta:
// levels into the coefficient buffers (DC blocks transformed and scaled), the
// coded-block mask and coded_block_flag bits, the deblocking non-zero mask.
void Decode_CABAC_Coeffs(H264DecContext* ctx);
void readLumaCoeff8x8_CABAC(H264DecContext* ctx, uint32_t b8);
