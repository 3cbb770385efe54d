// The decoder context: every piece of decoder state, in one block of the
// caller's memory (KMRB_H264_CONTEXT_SIZE bytes). Plain data only: no
// constructors, destructors or virtual functions, so the block may be cleared
// with memset and abandoned by a long jump at any point. Pointers inside it
// point into the context itself or into the caller's arena.
#pragma once

#include <cstdint>
#include <type_traits>

#include "h264dec/Source/bitstream.h"
#include "h264dec/Source/cabac.h"
#include "h264dec/Source/dpb.h"
#include "h264dec/Source/dsp.h"
#include "h264dec/Source/header.h"
#include "h264dec/Source/kmrb_h264_vdec.h"
#include "h264dec/Source/macroblock.h"
#include "h264dec/Source/mbcache.h"
#include "h264dec/Source/mc.h"
#include "h264dec/Source/nalu.h"
#include "h264dec/Source/parset.h"
#include "h264dec/Source/quant.h"
#include "h264dec/Source/recon.h"

inline constexpr uint32_t kMaxFrameMbs = 3840;
inline constexpr uint32_t kMaxWidthMbs = 120;  // the per-row stores hold 120 macroblocks
inline constexpr uint32_t kNumSps = 32;
inline constexpr uint32_t kNumPps = 256;
inline constexpr uint32_t kContextMagic = 0x4B4D5242;  // set by a successful Init

// Bits of the error-flag word.
enum : uint32_t {
    ERR_NO_NALU = 0x1,
    ERR_NALU_TYPE = 0x2,
    ERR_POC_TYPE = 0x4,
    ERR_PROFILE = 0x8,
    ERR_LEVEL = 0x10,
    ERR_UNSUPPORTED = 0x20,
    ERR_SLICE_QP = 0x40,
    ERR_MB_SYNTAX = 0x80,
    ERR_POC = 0x100,
    ERR_SLICE_GROUP_MAP = 0x200,
    ERR_MMCO = 0x400,
    ERR_REF_DAMAGED = 0x800,
    ERR_INTRA_MODE = 0x1000,
    ERR_RESIDUAL = 0x2000,
    ERR_MISSING_REF = 0x4000,
    ERR_FRAME_GAP = 0x8000,
    ERR_DPB = 0x10000,
    ERR_REORDER = 0x20000,
    ERR_LOST_FRAMES_CONCEALED = 0x40000,
    ERR_PICTURE_CLOSED = 0x80000,
    ERR_MB_ADDRESS = 0x100000,
    ERR_ARENA_TOO_SMALL = 0x200000,
    ERR_SLICE_DATA = 0x400000,
    ERR_NO_PARAMETER_SETS = 0x800000,
    ERR_STOP_MASK = 0x3CF3E,
};

// Stored initialisation parameters.
struct DecoderOptions {
    uint32_t maxFrameMbs;
    int32_t limitA;
    int32_t limitB;
    uint32_t chromaFormat;
    int32_t limitC;
    uint32_t modeD;
    uint32_t disableDeblocking;
    uint32_t concealment;
    uint32_t copyLayout;
    int32_t tag;  // Init's third argument, kept only
};

struct Arena {
    uint8_t* base;
    uint32_t size;
    uint32_t used;
};

// Values derived when an SPS and a PPS are activated.
struct PictureGeometry {
    uint32_t MaxFrameNum;
    uint16_t PicWidthInMbs;
    uint16_t PicHeightInMapUnits;
    uint32_t FrameHeightInMbs;
    uint16_t PicSizeInMbs;
    uint16_t width;  // luma samples
    uint16_t height;
    uint16_t widthCr;
    uint16_t heightCr;
    uint16_t lumaStride;  // width + 40, or with aligned rows width + 48
    uint16_t lumaRows;    // height + 40
    uint16_t chromaStride;
    uint16_t chromaRows;
    uint8_t alignedRows;  // the planes' macroblock rows start 16-byte (chroma 8-byte) aligned
    uint32_t lumaBlockOffset[16];  // 4x4 blocks in raster order inside a macroblock
    uint32_t chromaBlockOffset[4];
    uint32_t transform_8x8_mode_flag;
    int32_t chroma_qp_index_offset;
    int32_t second_chroma_qp_index_offset;
};

// Slice header values of the current slice.
struct SliceHeaderState {
    uint8_t slice_type;
    uint32_t frame_num;
    uint8_t idr_flag;
    uint8_t nal_ref_idc;
    uint32_t idr_pic_id;
    uint8_t redundant_pic_cnt;
    uint8_t field_pic_flag;
    uint8_t bottom_field_flag;
    uint8_t MbaffFrameFlag;
    uint32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    uint8_t num_ref_idx_l0_active;
    uint8_t num_ref_idx_l1_active;
    uint32_t cabac_init_idc;
    int8_t qp;  // SliceQPY
    int32_t slice_qp_delta;
    uint32_t apply_weights;
    uint8_t no_output_of_prior_pics_flag;
    uint8_t long_term_reference_flag;
    uint8_t adaptive_ref_pic_marking_mode_flag;
    uint32_t num_ref_idx_active_override_flag;
    int16_t slice_group_change_cycle;
    uint32_t firstSliceFrameNum;  // frame_num of the current picture's first slice
    uint16_t PicHeightInMbs;
    uint16_t FrameSizeInMbs;
    // Prediction weights (list 0).
    uint32_t luma_log2_weight_denom;
    uint32_t chroma_log2_weight_denom;
    int32_t wp_round_luma;
    int32_t wp_round_chroma;
    uint32_t luma_weight_l0_flag[kMaxRefIdx];
    uint32_t chroma_weight_l0_flag[kMaxRefIdx];
    int32_t wp_weight[kMaxRefIdx][3];
    int32_t wp_offset[kMaxRefIdx][3];
};

struct PocState {
    int32_t PrevPicOrderCntMsb;
    uint32_t PrevPicOrderCntLsb;
    int32_t PicOrderCntMsb;
    uint32_t FrameNumOffset;
    uint32_t PreviousFrameNumOffset;
    uint32_t PreviousFrameNum;
    uint32_t AbsFrameNum;
    int32_t ExpectedPicOrderCnt;
    uint32_t PicOrderCntCycleCnt;
    uint32_t FrameNumInPicOrderCntCycle;
    int32_t ExpectedDeltaPerPicOrderCntCycle;
    int32_t toppoc;
    int32_t bottompoc;
    int32_t framepoc;
    int32_t ThisPOC;  // of the picture most recently started or concealed
};

// Slice values remembered for new-picture detection.
struct OldSlice {
    uint32_t field_pic_flag;
    uint32_t bottom_field_flag;
    uint32_t frame_num;
    uint32_t nal_ref_idc;
    uint32_t pic_oder_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    uint32_t idr_flag;
    uint32_t idr_pic_id;
    uint32_t pps_id;
};

// What concealment keeps of the last macroblock decoded at an address.
struct ConcealmentRecord {
    uint8_t status;  // 255 not decoded, 0 decoded
    uint8_t mbType;
    uint8_t refIdx[4];
    int16_t mvx[4];
    int16_t mvy[4];
};

struct H264DecContext {
    uint32_t magic;

    // Initialisation parameters, arena and the current call.
    DecoderOptions options;
    Arena arena;
    uint32_t requiredArenaSize;
    KMRB_H264_OutArgs* out;

    // Parameter sets.
    seq_parameter_set_rbsp_t SeqParSet[kNumSps];
    pic_parameter_set_rbsp_t PicParSet[kNumPps];
    seq_parameter_set_rbsp_t spsScratch;
    pic_parameter_set_rbsp_t ppsScratch;
    seq_parameter_set_rbsp_t* active_sps;
    pic_parameter_set_rbsp_t* active_pps;
    PictureGeometry geo;
    int32_t freezeValue;  // full-frame freeze SEI; 0 none

    // Input.
    uint32_t lengthPrefixed;
    AvcConfigState config;
    NalUnit nalu;
    Bitstream bs;

    // Call and picture state.
    uint32_t errorFlags;
    uint32_t pictureComplete;
    uint32_t rewind;
    uint32_t nalCount;
    uint32_t readPos;
    uint32_t headerChanged;
    uint32_t lostFramesIndicator;
    uint32_t eventCount;
    uint32_t settled;
    uint32_t decodingStarted;
    StorablePicture* dec_picture;  // picture being decoded, or null
    int16_t current_mb_nr;         // -4712 between pictures
    uint16_t current_slice_nr;
    uint32_t slicesInPicture;
    uint32_t mbsDone;  // wraps to 0 when the picture is complete
    uint16_t mbSliceNum[kMaxFrameMbs];

    // Slice.
    Slice slice;
    CabacState cabac;
    SliceHeaderState hdr;
    PocState poc;
    OldSlice oldSlice;
    uint32_t PreviousFrameNum;  // frame_num of the last reference picture
    uint16_t mbRow[kMaxFrameMbs];
    uint16_t mbCol[kMaxFrameMbs];
    DecRefPicMarking* dec_ref_pic_marking_buffer;
    DecRefPicMarking mmcoPool[kMaxMmcoEntries];
    int32_t mmcoPoolUsed;

    // Error tracking of primary and redundant slices.
    uint8_t refCorrect[kMaxPictures];
    uint8_t primaryCorrect;
    uint8_t redundantCorrect;
    uint8_t redundantRefIdx;
    uint32_t trackedFrameNum;

    // Slice-group maps.
    uint8_t MapUnitToSliceGroupMap[kMaxFrameMbs];
    uint8_t MbToSliceGroupMap[kMaxFrameMbs];
    uint8_t NumberOfSliceGroups;

    // Concealment.
    uint32_t concealmentMode;
    uint32_t idrConcealment;
    uint8_t concealSliceType;
    uint32_t skipDeblocking;
    int32_t pocStep;
    int32_t pocGap;
    int32_t lastConcealedPoc;
    uint8_t concealedMbs[kMaxFrameMbs];
    ConcealmentRecord ercRecords[kMaxFrameMbs];

    // Decoded picture buffer.
    uint8_t dpbSize;
    uint8_t usedSize;
    uint8_t refFramesInBuffer;
    uint8_t ltrefFramesInBuffer;
    uint8_t dpbReady;
    uint8_t dpbNumRefFrames;
    int32_t maxLongTermFrameIdx;  // -1: no long-term frame indices
    uint32_t picturesCarved;      // pictures with sample memory
    StorablePicture pictures[kMaxPictures];
    uint8_t picInUse[kMaxPictures];
    FrameStore frameStores[kMaxDpbFrames];
    FrameStore outputStore;  // a non-reference picture passes through it
    FrameStore* fs[kMaxDpbFrames];
    FrameStore* fs_ref[kMaxDpbFrames];
    FrameStore* fs_ltref[kMaxDpbFrames];
    StorablePicture* RefPicList0[kMaxPictures];
    uint32_t listXsize;
    uint8_t refPicIds[256];  // by reference index: its picture's buffer index (MapListToPictures)
    uint8_t last_has_mmco_5;
    uint8_t last_pic_bottom_field;

    // Macroblock layer.
    Macroblock mb;
    MbNeighbours nb;
    NeighbourCaches cache;
    MbFilterRecord filterRecords[kMaxFrameMbs];
    MbEdgeStore edgeStores[kMaxFrameMbs];
    CabacColumnRecord cabacColumns[kMaxWidthMbs];
    CabacColumnRecord cabacPrev;  // the previous macroblock of the slice
    uint16_t mvdRow[kMaxWidthMbs][4][2];
    uint16_t mvdColumn[4][2];
    uint16_t skipRun;  // CAVLC mb_skip_run countdown; 65535: read a new one
    MbInterpretFunction interpretMbMode;
    MbDecodeFunction mbDecode[kNumMbTypeCodes];
    const uint8_t* coeffTokenTable[8];  // by nC 0..7
    const uint8_t* coeffTokenLength[8];
    DequantTables dequant;
    QuantParams quant;
    ResidualBuffers residual;
    DspFunctions dsp;  // the sample kernels of the processor's level
};

static_assert(sizeof(H264DecContext) <= KMRB_H264_CONTEXT_SIZE, "the decoder context outgrows its block");
static_assert(std::is_trivial_v<H264DecContext>, "the decoder context must stay plain data");
