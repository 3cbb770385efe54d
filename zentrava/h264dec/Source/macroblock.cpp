#include "h264dec/Source/macroblock.h"

#include <cstring>

#include "h264dec/Source/cabac.h"
#include "h264dec/Source/cavlc.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/deblock.h"
#include "h264dec/Source/fmo.h"
#include "h264dec/Source/intrapred.h"
#include "h264dec/Source/mc.h"
#include "h264dec/Source/motion.h"
#include "h264dec/Source/recon.h"
#include "h264dec/Source/tables.h"

namespace {

// coded_block_pattern of I_16x16 by (mb_type - first I_16x16 value) / 4.
const uint8_t kIntra16x16Cbp[6] = {0, 16, 32, 15, 31, 47};
const uint32_t kAllBlocksCoded = 0xFFFFFFFF;  // I_PCM
// Sub-macroblock shapes of sub_mb_type 0..3: sub-partitions and their step in 4x4 blocks.
const uint8_t kSubMbCount[4] = {1, 2, 2, 4};
const uint8_t kSubMbWidth[4] = {2, 2, 1, 1};
const uint32_t kSubMbMode8x8 = 4;

// The macroblock's QPs into its records.
void CopyQp(H264DecContext* ctx, uint8_t qp)
{
    Macroblock& mb = ctx->mb;
    MbFilterRecord& f = ctx->filterRecords[mb.mbAddr];
    mb.qp = f.qp = qp;
    mb.qpc[0] = f.qpc[0] = ctx->quant.qpc[0];
    mb.qpc[1] = f.qpc[1] = ctx->quant.qpc[1];
}

bool Cabac(const H264DecContext* ctx)
{
    return ctx->active_pps->entropy_coding_mode_flag != 0;
}

// True (and 0x400000) when the last syntax element ran past the slice data.
bool Exhausted(H264DecContext* ctx)
{
    if (ctx->bs.overrun || cabac_overrun(&ctx->cabac.engine)) {
        ctx->errorFlags |= ERR_SLICE_DATA;
        return true;
    }
    return false;
}

bool Failed(H264DecContext* ctx)
{
    return Exhausted(ctx) || ctx->errorFlags != 0;
}

// mb_qp_delta; false (0x80) when it is out of range.
bool ReadQpDelta(H264DecContext* ctx)
{
    const int32_t delta = Cabac(ctx) ? readDquant_CABAC(ctx) : qvn_se_v(&ctx->bs);
    if (Failed(ctx)) {
        return false;
    }
    if (delta == 0) {
        return true;
    }
    if (delta < -26 || delta > 25) {
        ctx->errorFlags |= ERR_MB_SYNTAX;
        return false;
    }
    ctx->mb.qpDelta = static_cast<int8_t>(delta);
    QuantParams& q = ctx->quant;
    q.qpY = static_cast<uint8_t>((q.qpY + delta + 52) % 52);
    set_quant_params(ctx, q.qpY);
    CopyQp(ctx, q.qpY);
    return true;
}

// intra_chroma_pred_mode; false (0x1000) above 3.
bool ReadChromaPredMode(H264DecContext* ctx)
{
    const uint32_t mode = Cabac(ctx) ? readCIPredMode_CABAC(ctx) : bs_read_ue(&ctx->bs);
    if (Exhausted(ctx)) {
        return false;
    }
    if (mode > 3) {
        ctx->errorFlags |= ERR_INTRA_MODE;
        return false;
    }
    ctx->mb.chromaPredMode = static_cast<uint8_t>(mode);
    return true;
}

// Intra4x4PredMode or Intra8x8PredMode of every block, then intra_chroma_pred_mode.
bool read_ipred_modes(H264DecContext* ctx, bool eightByEight)
{
    Bitstream* bs = &ctx->bs;
    const bool cabac = Cabac(ctx);
    int8_t* ipred = ctx->cache.ipred;
    const uint32_t count = eightByEight ? 4 : 16;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = kScan8[eightByEight ? 4 * i : i];
        const int8_t left = ipred[index - 1];
        const int8_t above = ipred[index - 8];
        const int8_t predicted = left < 0 || above < 0 ? 2 : left < above ? left : above;
        int8_t mode = predicted;
        int32_t rem = -1;
        if (cabac) {
            rem = readIntraPredMode_CABAC(ctx);
        } else if (!qvn_u_v(bs)) {
            rem = static_cast<int32_t>(bs_read_bits(bs, 3));
        }
        if (rem >= 0) {
            mode = static_cast<int8_t>(rem >= predicted ? rem + 1 : rem);
        }
        ipred[index] = mode;
        if (eightByEight) {
            ipred[index + 1] = ipred[index + 8] = ipred[index + 9] = mode;
        }
    }
    return ReadChromaPredMode(ctx);
}

// The residual of the macroblock; intra selects the intra chroma DC scaling.
void ReadResidual(H264DecContext* ctx, int intra)
{
    if (Cabac(ctx)) {
        Decode_CABAC_Coeffs(ctx);
    } else {
        Get_CAVLC_Coeffs(ctx, intra);
    }
}

// coded_block_pattern, transform_size_8x8_flag and mb_qp_delta of an inter macroblock.
bool ReadInterResidualHeader(H264DecContext* ctx, bool transformFlagAllowed)
{
    Macroblock& mb = ctx->mb;
    const bool cabac = Cabac(ctx);
    mb.cbp = cabac ? readCBP_CABAC(ctx) : read_cbp_CAVLC(ctx, 0);
    if (Failed(ctx)) {
        return false;
    }
    if ((mb.cbp & 15) && transformFlagAllowed && ctx->active_pps->transform_8x8_mode_flag) {
        mb.transform8x8 = static_cast<uint8_t>(cabac ? readMB_transform_size_flag_CABAC(ctx) : qvn_u_v(&ctx->bs));
    }
    return mb.cbp == 0 || ReadQpDelta(ctx);
}

// Motion compensation of every partition of the macroblock.
void PredictPartitions(H264DecContext* ctx)
{
    const Macroblock& mb = ctx->mb;
    switch (mb.mbType) {
    case MB_P16x16: perform_mc(ctx, 0, 0, 16, 16, 0); break;
    case MB_P16x8:
        perform_mc(ctx, 0, 0, 16, 8, 0);
        perform_mc(ctx, 0, 2, 16, 8, 8);
        break;
    case MB_P8x16:
        perform_mc(ctx, 0, 0, 8, 16, 0);
        perform_mc(ctx, 2, 0, 8, 16, 4);
        break;
    default:
        for (uint32_t p = 0; p < 4; ++p) {
            const uint32_t mode = mb.subMbMode[p];
            const uint32_t w = mode == 4 || mode == 5 ? 8 : 4;
            const uint32_t h = mode == 4 || mode == 6 ? 8 : 4;
            for (uint32_t k = 0; k < mb.subMbCount[p]; ++k) {
                const uint32_t block = 4 * p + k * mb.subMbWidth[p];
                const uint32_t offset = kLumaBlockOffset[block];
                perform_mc(ctx, offset % 16 / 4, offset / 64, w, h, block);
            }
        }
        break;
    }
}

void DecodeInter(H264DecContext* ctx, void (*readMotionVectors)(H264DecContext*), bool transformFlagAllowed)
{
    readMotionVectors(ctx);
    if (Failed(ctx) || !ReadInterResidualHeader(ctx, transformFlagAllowed)) {
        return;
    }
    ReadResidual(ctx, 0);
    if (Failed(ctx)) {
        return;
    }
    PredictPartitions(ctx);
    if (ctx->errorFlags != 0) {
        return;
    }
    const QuantParams& q = ctx->quant;
    if (ctx->mb.transform8x8) {
        Luma_Decode_8x8(ctx);
        Chroma_Decode(ctx, q.interC);
    } else {
        Dequant_IDCT_Add_Block(ctx, ctx->mb.cbp, q.interY, q.interC);
    }
}

// coded_block_pattern and mb_qp_delta of an I_NxN macroblock, then its residual.
bool ReadIntraNxNResidual(H264DecContext* ctx)
{
    Macroblock& mb = ctx->mb;
    mb.cbp = Cabac(ctx) ? readCBP_CABAC(ctx) : read_cbp_CAVLC(ctx, 1);
    if (Failed(ctx) || (mb.cbp != 0 && !ReadQpDelta(ctx))) {
        return false;
    }
    ReadResidual(ctx, 1);
    return !Failed(ctx);
}

// One CABAC record, field by field: a record put together on the stack and
// copied would be read back in wide loads that wait for its narrow stores.
void WriteRecord(CabacColumnRecord& r, const Macroblock& mb)
{
    r.mbType = mb.mbType;
    r.skip = mb.skip;
    r.chromaPredMode = mb.chromaPredMode;
    r.transform8x8 = mb.transform8x8;
    r.cbp = mb.cbp;
    r.cbf = mb.cbfBits;
}

// The records every macroblock leaves: its QP in the picture, its CABAC
// record (in its column's and as the previous macroblock of the slice), the
// deblocking strengths.
void LeaveRecords(H264DecContext* ctx)
{
    const Macroblock& mb = ctx->mb;
    ctx->dec_picture->qp = ctx->quant.qpY;
    WriteRecord(ctx->cabacColumns[mb.mbX], mb);
    WriteRecord(ctx->cabacPrev, mb);
    ctx->cabac.prevQpDelta = mb.qpDelta;
    update_deblock_data(ctx);
    if (ctx->filterRecords[mb.mbAddr].filterMode != 1) {
        CalculateDBBSValue(ctx, mb.mbAddr);
    }
}

// What every decoded macroblock but P_Skip leaves behind: stores and records.
void FinishMacroblock(H264DecContext* ctx)
{
    update_ipredmode_buffer(ctx);
    update_motion_buffers(ctx);
    update_nnz_buffer(ctx);
    LeaveRecords(ctx);
}

// The same for P_Skip: the stores written straight, without the caches.
void FinishSkipMacroblock(H264DecContext* ctx)
{
    uint32_t packedMv;
    std::memcpy(&packedMv, ctx->cache.mv[12], sizeof(packedMv));
    StoreSkipMacroblock(ctx, packedMv);
    LeaveRecords(ctx);
}

// I-slice mb_type 0 .. 25.
void InterpretIntra(Macroblock& mb, uint32_t value)
{
    if (value == 0) {
        mb.mbType = MB_I4x4;
    } else if (value <= 24) {
        mb.mbType = MB_I16x16;
        mb.i16mode = static_cast<uint8_t>((value - 1) % 4);
        mb.cbp = kIntra16x16Cbp[(value - 1) / 4];
    } else {
        mb.mbType = MB_IPCM;
        mb.cbp = kAllBlocksCoded;
    }
}

// Calls take(sample) for the 256 luma, then 64 Cb and 64 Cr samples of the
// macroblock in the current picture, in raster order: I_PCM's order.
template <typename Take>
void ForEachPcmSample(H264DecContext* ctx, Take take)
{
    const Macroblock& mb = ctx->mb;
    struct Plane {
        uint8_t* origin;
        int32_t stride, size;
    };
    const Plane planes[3] = {{mb.lumaDst, ctx->geo.lumaStride, 16},
                             {mb.cbDst, ctx->geo.chromaStride, 8},
                             {mb.crDst, ctx->geo.chromaStride, 8}};
    for (const Plane& p : planes) {
        for (int32_t y = 0; y < p.size; ++y) {
            for (int32_t x = 0; x < p.size; ++x) {
                take(p.origin + y * p.stride + x);
            }
        }
    }
}

}  // namespace

void InitMBFunctions(H264DecContext* ctx)
{
    MbDecodeFunction* table = ctx->mbDecode;
    std::memset(table, 0, sizeof(ctx->mbDecode));
    table[MB_PSKIP] = decode_mb_pskip;
    table[MB_P16x16] = decode_mb_P16x16;
    table[MB_P16x8] = decode_mb_P16x8;
    table[MB_P8x16] = decode_mb_P8x16;
    table[MB_P8x8] = decode_mb_P8x8;
    table[MB_I4x4] = decode_mb_I4x4;
    table[MB_I16x16] = decode_mb_I16x16;
    table[MB_I8x8] = decode_mb_I8x8;
    table[MB_IPCM] = decode_mb_IPCM;
    const uint8_t* const tokens[3] = {Total_Coeff_T1_Table_VLC0, Total_Coeff_T1_Table_VLC1, Total_Coeff_T1_Table_VLC2};
    const uint8_t* const lengths[3] = {len_Table_VLC0, len_Table_VLC1, len_Table_VLC2};
    for (uint32_t nC = 0; nC < 8; ++nC) {
        const uint32_t column = nC < 2 ? 0 : nC < 4 ? 1 : 2;
        ctx->coeffTokenTable[nC] = tokens[column];
        ctx->coeffTokenLength[nC] = lengths[column];
    }
}

void set_quant_params(H264DecContext* ctx, uint32_t qp)
{
    QuantParams& q = ctx->quant;
    const DequantTables& t = ctx->dequant;
    const int32_t offsets[2] = {ctx->geo.chroma_qp_index_offset, ctx->geo.second_chroma_qp_index_offset};
    qp = qp > kMaxQp ? kMaxQp : qp;
    for (uint32_t c = 0; c < 2; ++c) {
        int32_t qpi = static_cast<int32_t>(qp) + offsets[c];
        qpi = qpi < 0 ? 0 : qpi > static_cast<int32_t>(kMaxQp) ? static_cast<int32_t>(kMaxQp) : qpi;
        q.qpc[c] = QP_SCALE_CR[qpi];
    }
    const uint32_t qps[3] = {qp, q.qpc[0], q.qpc[1]};
    for (uint32_t i = 0; i < 3; ++i) {
        q.qpPer[i] = static_cast<uint8_t>(qps[i] / 6);
        q.qpRem[i] = static_cast<uint8_t>(qps[i] % 6);
    }
    q.intraY = t.levelScale4x4[kListIntraY][q.qpRem[0]];
    q.interY = t.levelScale4x4[kListInterY][q.qpRem[0]];
    q.intraY8x8 = t.levelScale8x8[0][q.qpRem[0]];
    q.interY8x8 = t.levelScale8x8[1][q.qpRem[0]];
    for (uint32_t c = 0; c < 2; ++c) {
        q.intraC[c] = t.levelScale4x4[kListIntraCb + c][q.qpRem[1 + c]];
        q.interC[c] = t.levelScale4x4[kListInterCb + c][q.qpRem[1 + c]];
    }
}

void start_macroblock(H264DecContext* ctx)
{
    const PictureGeometry& geo = ctx->geo;
    const int32_t addr = ctx->current_mb_nr;
    if (addr < 0 || addr >= static_cast<int32_t>(geo.PicSizeInMbs)) {
        ctx->errorFlags |= ERR_MB_ADDRESS;
        return;
    }
    Macroblock& mb = ctx->mb;
    mb.mbAddr = static_cast<uint32_t>(addr);
    mb.mbY = ctx->mbRow[addr];
    mb.mbX = ctx->mbCol[addr];
    mb.blockX = 4 * mb.mbX;
    mb.blockY = 4 * mb.mbY;
    const StorablePicture* pic = ctx->dec_picture;
    mb.lumaDst = pic->imgY + 16 * mb.mbY * geo.lumaStride + 16 * mb.mbX;
    mb.cbDst = pic->imgU + 8 * (mb.mbY * geo.chromaStride + mb.mbX);
    mb.crDst = pic->imgV + 8 * (mb.mbY * geo.chromaStride + mb.mbX);
    mb.mbType = 0;
    mb.cbp = 0;
    mb.cbfBits = 0;
    mb.chromaPredMode = 0;
    mb.transform8x8 = 0;
    mb.ref0 = 0;
    mb.skip = 0;
    mb.qpDelta = 0;
    mb.sliceNum = ctx->current_slice_nr;

    MbFilterRecord& f = ctx->filterRecords[addr];
    const uint8_t idc = ctx->slice.disable_deblocking_filter_idc;
    f.filterMode = idc == 0 && ctx->active_pps->num_slice_groups_minus1 > 0 ? 2 : idc;
    f.mbType = 0;
    f.filterOffsetA = ctx->slice.FilterOffsetA;
    f.filterOffsetB = ctx->slice.FilterOffsetB;
    f.nonZeroMask = 0;
    CopyQp(ctx, ctx->quant.qpY);
}

void decode_macroblock(H264DecContext* ctx)
{
    Macroblock& mb = ctx->mb;
    Bitstream* bs = &ctx->bs;
    ctx->mbSliceNum[mb.mbAddr] = ctx->current_slice_nr;
    InitMBNeighbours(ctx);

    const bool pSlice = ctx->hdr.slice_type == P_SLICE;
    const bool cabac = Cabac(ctx);
    if (pSlice) {
        bool skipped;
        if (cabac) {
            skipped = readMB_skip_flagInfo_CABAC(ctx) != 0;
        } else {
            uint32_t run = ctx->skipRun;
            if (run > 65534) {
                run = bs_read_ue(bs);
            }
            ctx->skipRun = static_cast<uint16_t>(run - 1);
            skipped = run != 0;
        }
        if (Exhausted(ctx)) {
            return;
        }
        if (skipped) {
            mb.skip = 1;
            LoadSkipCaches(ctx);
            decode_mb_pskip(ctx);
            FinishSkipMacroblock(ctx);
            return;
        }
    }
    LoadMBCaches(ctx);

    // CABAC gives the P-slice values already counted from 1.
    uint32_t value;
    if (cabac) {
        value = readMB_typeInfo_CABAC(ctx, pSlice);
    } else {
        const uint32_t raw = bs_read_ue(bs);
        value = pSlice ? (raw > 30 ? 32 : raw + 1) : raw;
    }
    if (Exhausted(ctx)) {
        return;
    }
    if (value > (pSlice ? 31u : 25u)) {
        ctx->errorFlags |= ERR_MB_SYNTAX;
        return;
    }
    mb.mbTypeValue = value;
    ctx->interpretMbMode(ctx);
    ctx->filterRecords[mb.mbAddr].mbType = mb.mbType;
    mb.transform8x8 = 0;
    if (mb.mbType == MB_I4x4 && ctx->active_pps->transform_8x8_mode_flag &&
        (cabac ? readMB_transform_size_flag_CABAC(ctx) : qvn_u_v(bs))) {
        mb.mbType = MB_I8x8;
        mb.transform8x8 = 1;
    }
    ctx->mbDecode[mb.mbType](ctx);
    if (ctx->errorFlags || Exhausted(ctx)) {
        return;
    }
    FinishMacroblock(ctx);
}

int exit_macroblock(H264DecContext* ctx, int endOfSliceEnable)
{
    if (++ctx->mbsDone == ctx->geo.PicSizeInMbs) {
        ctx->mbsDone = 0;
        return 1;
    }
    // One slice group: the next address in raster order, while in the picture.
    const int32_t current = ctx->current_mb_nr;
    const int32_t next = ctx->active_pps->num_slice_groups_minus1 != 0 ? FmoGetNextMBNr(ctx, current)
                         : current + 1 < static_cast<int32_t>(ctx->geo.PicSizeInMbs) ? current + 1
                                                                                     : -1;
    if (next < 0) {
        return 1;
    }
    ctx->current_mb_nr = static_cast<int16_t>(next);
    if (Cabac(ctx)) {
        return static_cast<int>(cabac_startcode_follows(ctx, endOfSliceEnable));
    }
    if (bs_more_rbsp_data(&ctx->bs)) {
        return 0;
    }
    if (ctx->hdr.slice_type == I_SLICE) {
        return 1;
    }
    // Skipped macroblocks still pending after the last coded data.
    return static_cast<int16_t>(ctx->skipRun) <= 0 ? 1 : 0;
}

void interpret_mb_mode_P(H264DecContext* ctx)
{
    Macroblock& mb = ctx->mb;
    const uint32_t value = mb.mbTypeValue;
    mb.ref0 = 0;
    if (value <= 3) {
        mb.mbType = static_cast<uint8_t>(value);
    } else if (value <= 5) {
        mb.mbType = MB_P8x8;
        mb.ref0 = value == 5;
    } else {
        InterpretIntra(mb, value - 6);  // the intra types follow the I-slice values
    }
}

void interpret_mb_mode_I(H264DecContext* ctx)
{
    InterpretIntra(ctx->mb, ctx->mb.mbTypeValue);
}

void decode_mb_pskip(H264DecContext* ctx)
{
    // The quantiser parameters already follow qpY (start_macroblock); a skipped
    // macroblock keeps it. Of its own cache entries only the first is read
    // after it (prediction, deblocking strengths and stores take its one motion).
    const MotionVector mv = mv_predict_skip(ctx);
    NeighbourCaches& c = ctx->cache;
    c.ref[12] = 0;
    c.refPic[12] = ctx->refPicIds[0];
    c.mv[12][0] = mv.x;
    c.mv[12][1] = mv.y;
    perform_mc(ctx, 0, 0, 16, 16, 0);
}

void decode_mb_P16x16(H264DecContext* ctx)
{
    DecodeInter(ctx, ReadMotionVectors_16x16, true);
}

void decode_mb_P16x8(H264DecContext* ctx)
{
    DecodeInter(ctx, ReadMotionVectors_16x8, true);
}

void decode_mb_P8x16(H264DecContext* ctx)
{
    DecodeInter(ctx, ReadMotionVectors_8x16, true);
}

void decode_mb_P8x8(H264DecContext* ctx)
{
    Macroblock& mb = ctx->mb;
    bool all8x8 = true;
    const bool cabac = Cabac(ctx);
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t type = cabac ? readB8_typeInfo_CABAC(ctx) : bs_read_ue(&ctx->bs);
        if (Exhausted(ctx)) {
            return;
        }
        if (type > 3) {
            ctx->errorFlags |= ERR_MB_SYNTAX;
            return;
        }
        mb.subMbMode[p] = static_cast<uint8_t>(kSubMbMode8x8 + type);
        mb.subMbCount[p] = kSubMbCount[type];
        mb.subMbWidth[p] = kSubMbWidth[type];
        all8x8 = all8x8 && type == 0;
    }
    DecodeInter(ctx, ReadMotionVectors_8x8, all8x8);
}

void decode_mb_I4x4(H264DecContext* ctx)
{
    check_nighbour_samples(ctx);
    if (!read_ipred_modes(ctx, false) || !ReadIntraNxNResidual(ctx)) {
        return;
    }
    const QuantParams& q = ctx->quant;
    for (uint32_t b = 0; b < 16; ++b) {
        if (intrapred_luma_4x4(ctx, b) < 0) {
            ctx->errorFlags |= ERR_INTRA_MODE;
            return;
        }
        if ((ctx->mb.cbp >> (b / 4)) & 1) {
            LumaBlockResidual(ctx, b, q.intraY);
        }
    }
    intra_cr_decoding(ctx);  // a failure is reported; the residual is still added
    ChromaResidual(ctx, q.intraC);
}

void decode_mb_I8x8(H264DecContext* ctx)
{
    check_nighbour_samples(ctx);
    if (!read_ipred_modes(ctx, true) || !ReadIntraNxNResidual(ctx)) {
        return;
    }
    const QuantParams& q = ctx->quant;
    Luma_Decode_8x8(ctx);
    Chroma_Decode(ctx, q.intraC);
}

void decode_mb_I16x16(H264DecContext* ctx)
{
    check_nighbour_samples(ctx);
    if (!ReadChromaPredMode(ctx) || !ReadQpDelta(ctx)) {
        return;
    }
    ReadResidual(ctx, 1);
    if (Failed(ctx)) {
        return;
    }
    if (intrapred_luma_16x16(ctx, ctx->mb.i16mode) < 0) {
        ctx->errorFlags |= ERR_INTRA_MODE;
        return;
    }
    intra_cr_decoding(ctx);
    const QuantParams& q = ctx->quant;
    Dequant_IDCT_Add_Block(ctx, ctx->mb.cbp, q.intraY, q.intraC);
}

void decode_mb_IPCM(H264DecContext* ctx)
{
    set_quant_params(ctx, 0);
    CopyQp(ctx, 0);
    if (Cabac(ctx)) {
        // The samples start at the byte after the bits the arithmetic decoder
        // consumed with mb_type; decoding restarts after them.
        DecodingEnvironment* dep = &ctx->cabac.engine;
        uint32_t pos = arideco_byte_position(dep);
        ForEachPcmSample(ctx, [dep, &pos](uint8_t* sample) {
            *sample = pos < dep->length ? dep->data[pos] : 0;
            ++pos;
        });
        arideco_start_decoding(dep, dep->data, dep->length, pos);
        ctx->mb.cbfBits = ~uint64_t{0};  // counts as coded for its neighbours
    } else {
        Bitstream* bs = &ctx->bs;
        const uint32_t misalignment = static_cast<uint32_t>(bs->bitPos % 8);
        if (misalignment != 0) {
            Flush_Buffer(bs, 8 - misalignment);  // pcm_alignment_zero_bit
        }
        ForEachPcmSample(ctx, [bs](uint8_t* sample) { *sample = static_cast<uint8_t>(bs_read_bits(bs, 8)); });
    }
    for (uint32_t b = 0; b < 24; ++b) {
        ctx->cache.nnz[kScan8[b]] = 16;
    }
    ctx->filterRecords[ctx->mb.mbAddr].nonZeroMask = 0xFFFF;
    set_quant_params(ctx, ctx->quant.qpY);
}
