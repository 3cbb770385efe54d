/*
 * Turns the scaling lists of the active SPS and PPS into the LevelScale tables used for
 * dequantisation. CalculateQuantParam first settles one weight list per index, flat, default or
 * transmitted, with Resolve filling the gaps, then multiplies each list by the coefficients of the
 * six qP % 6 rows. The lists are passed as pointers and resolved in ascending order, because a
 * chroma list can repeat the one before it.
 */
#include "h264dec/Source/quant.h"

#include "h264dec/Source/context.h"
#include "h264dec/Source/tables.h"

namespace {

// Distinguishes only the indices 0, 3, 6 and 7; 1, 2, 4 and 5 would get the 8x8 inter list.
// Resolve therefore maps a chroma index to its luma list first, and ignores the fallback passed
// for chroma.
const uint8_t* DefaultList(uint32_t i)
{
    switch (i) {
    case kListIntraY: return quant_intra_default;
    case kListInterY: return quant_inter_default;
    case kListIntraY8x8: return quant8_intra_default;
    default: return quant8_inter_default;
    }
}

const uint8_t* TransmittedList(const ScalingMatrix& m, uint32_t i)
{
    return i < 6 ? m.ScalingList4x4[i] : m.ScalingList8x8[i - 6];
}

// The list of index i when the matrix `m` does not carry it: the lists 1, 2, 4
// and 5 repeat the list before them, the others take `fallback`.
const uint8_t* Resolve(const ScalingMatrix& m, uint32_t i, const uint8_t* const* resolved, const uint8_t* fallback)
{
    if (m.scaling_list_present_flag[i]) {
        return m.UseDefaultScalingMatrixFlag[i] ? DefaultList(i < 3 ? kListIntraY : i < 6 ? kListInterY : i)
                                                : TransmittedList(m, i);
    }
    if (i == kListIntraCb || i == kListIntraCr || i == kListInterCb || i == kListInterCr) {
        return resolved[i - 1];
    }
    return fallback;
}

}  // namespace

void CalculateQuantParam(H264DecContext* ctx)
{
    const ScalingMatrix& seq = ctx->active_sps->scaling;
    const ScalingMatrix& pic = ctx->active_pps->scaling;
    DequantTables& t = ctx->dequant;
    const uint8_t** lists = t.lists;
    if (!seq.scaling_matrix_present_flag && !pic.scaling_matrix_present_flag) {
        for (uint32_t i = 0; i < kNumScalingLists; ++i) {
            lists[i] = i < 6 ? quant_org : quant8_org;
        }
    } else {
        if (seq.scaling_matrix_present_flag) {
            // Fall-back rule A.
            for (uint32_t i = 0; i < kNumScalingLists; ++i) {
                lists[i] = Resolve(seq, i, lists, DefaultList(i));
            }
        }
        if (pic.scaling_matrix_present_flag) {
            // Fall-back rule B: the sequence's lists, or the defaults without them.
            const uint8_t* sequence[kNumScalingLists];
            for (uint32_t i = 0; i < kNumScalingLists; ++i) {
                // Without an SPS matrix this call has not filled `lists` yet.
                sequence[i] = seq.scaling_matrix_present_flag ? lists[i] : DefaultList(i);
            }
            for (uint32_t i = 0; i < kNumScalingLists; ++i) {
                // An absent chroma list repeats the picture's own previous list, not the
                // sequence's: if the PPS carries only list 0, lists 1 and 2 repeat it, while 3
                // takes the sequence's list and 4 and 5 follow 3.
                lists[i] = Resolve(pic, i, lists, sequence[i]);
            }
        }
    }
    for (uint32_t list = 0; list < 6; ++list) {
        for (uint32_t m = 0; m < 6; ++m) {
            for (uint32_t k = 0; k < 16; ++k) {
                t.levelScale4x4[list][m][k] = static_cast<uint16_t>(lists[list][k] * dequant_coef[m][k]);
            }
        }
    }
    for (uint32_t list = 0; list < 2; ++list) {
        for (uint32_t m = 0; m < 6; ++m) {
            for (uint32_t k = 0; k < 64; ++k) {
                t.levelScale8x8[list][m][k] =
                    static_cast<uint16_t>(lists[kListIntraY8x8 + list][k] * dequant_coef_8x8[m][k]);
            }
        }
    }
}
