#include "h264dec/Source/kmrb_h264_vdec.h"

#include <cstring>

#include "h264dec/Source/conceal.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/dpb.h"
#include "h264dec/Source/image.h"
#include "h264dec/Source/memory.h"

namespace {

const uint32_t kDefaultLimitA = 4;
const int32_t kDefaultLimitB = 14000000;
const int32_t kDefaultLimitC = 9;

H264DecContext* ContextOf(const KMRB_H264_MemRecord* mem)
{
    return static_cast<H264DecContext*>(mem->contextMemory);
}

bool InitParamsValid(const KMRB_H264_InitParams* p)
{
    return (p->modeD == 0 || p->modeD == 1 || p->modeD == 3) && p->limitC <= kDefaultLimitC &&
           p->maxFrameMbs <= kMaxFrameMbs && p->chromaFormat == 1 && p->limitB <= kDefaultLimitB &&
           p->limitA <= static_cast<int32_t>(kDefaultLimitA);
}

bool ValidateProcessInputParams(const KMRB_H264_MemRecord* mem, const KMRB_H264_HeaderInfo* header,
                                const KMRB_H264_InArgs* in, const KMRB_H264_OutArgs* out)
{
    if (mem == nullptr || header == nullptr || in == nullptr || out == nullptr || mem->contextMemory == nullptr) {
        return false;
    }
    if (ContextOf(mem)->magic != kContextMagic) {
        return false;  // never initialised, or the last Init was refused
    }
    return in->length >= 1 && in->data != nullptr && in->rbspCapacity >= in->length && in->rbspBuffer != nullptr &&
           (out->copyBuffer != nullptr || out->displayCallback != nullptr);
}

uint32_t LevelCode(const seq_parameter_set_rbsp_t* sps, bool* known)
{
    *known = true;
    switch (sps->level_idc) {
    case 10: return 0;
    case 11: return 1 + (sps->constraint_set3_flag ? 1 : 0);
    case 12: return 3;
    case 13: return 4;
    case 20: return 5;
    case 21: return 6;
    case 22: return 7;
    case 30: return 8;
    case 31: return 9;
    case 32: return 10;
    case 40: return 11;
    case 41: return 12;
    case 42: return 13;
    case 50: return 14;
    case 51: return 15;
    default: *known = false; return 0;
    }
}

void update_header_params(H264DecContext* ctx, KMRB_H264_HeaderInfo* header)
{
    const seq_parameter_set_rbsp_t* sps = ctx->active_sps;
    if (sps == nullptr) {
        return;
    }
    header->valid = 1;
    header->profile = sps->profile_idc == 66 ? 0 : sps->profile_idc == 77 ? 1 : 3;
    bool known = false;
    uint32_t level = LevelCode(sps, &known);
    if (known) {
        header->level = level;
    } else {
        ctx->errorFlags |= ERR_LEVEL;  // after the loop: reported, never stops a call
    }
    uint32_t cropW = 0;
    uint32_t cropH = 0;
    if (sps->frame_cropping_flag) {
        cropW = 2u * (sps->frame_crop_left_offset + sps->frame_crop_right_offset);
        cropH = 2u * (sps->frame_crop_top_offset + sps->frame_crop_bottom_offset);
    }
    header->height = ctx->geo.height - cropH;
    header->width = ctx->geo.width - cropW;
    header->reserved0 = 0;
    header->chromaFormatIdc = sps->chroma_format_idc;
    header->reserved1 = 0;
    header->reserved2 = 0;
}

void update_output_params(H264DecContext* ctx, KMRB_H264_OutArgs* out)
{
    out->bytesConsumed = ctx->readPos;
    out->nalUnits = ctx->nalCount;
    out->errorFlags = ctx->errorFlags;
    out->settled = ctx->settled;
    out->requiredArenaSize = ctx->requiredArenaSize;
    out->outputIsReference = out->outputReference;
    out->numRefFrames = ctx->active_sps != nullptr ? static_cast<uint8_t>(ctx->active_sps->num_ref_frames) : 1;
    if (ctx->freezeValue > 0 && ctx->freezeValue > out->picture.framePoc) {
        out->hideOutput = 1;
    } else {
        ctx->freezeValue = 0;
        out->hideOutput = 0;
    }
}

// Ends the current picture before all its macroblocks arrived.
void CloseIncompletePicture(H264DecContext* ctx)
{
    // A picture started but without a decoded macroblock is concealed too,
    // rather than handed out with whatever its buffer held.
    if (ctx->options.concealment != 0 && ctx->dec_picture != nullptr) {
        ConcealMBs(ctx);
    }
    ctx->mbsDone = 0;
    exit_picture(ctx);
    ctx->pictureComplete = 1;
    ctx->errorFlags |= ERR_PICTURE_CLOSED;
}

void ReadOneUnit(H264DecContext* ctx, const KMRB_H264_InArgs* in)
{
    uint32_t length = static_cast<uint32_t>(in->length);
    uint32_t capacity = static_cast<uint32_t>(in->rbspCapacity);
    if (ctx->lengthPrefixed) {
        ReadOneNALU_avcC(&ctx->config, &ctx->nalu, in->data, in->rbspBuffer, length, capacity, &ctx->readPos);
    } else {
        ReadOneNALU_annexB(&ctx->nalu, in->data, in->rbspBuffer, length, capacity, &ctx->readPos);
    }
}

}  // namespace

void H264_FlushBuf_Init(H264DecContext* ctx, const NalUnit* nalu)
{
    bs_init(&ctx->bs, nalu->unitBytes, nalu->unitLength > 0 ? static_cast<uint32_t>(nalu->unitLength) : 0);
    Flush_Buffer(&ctx->bs, 8);
}

extern "C" void KMRB_H264_GetMem_Size(KMRB_H264_MemRecord* mem, uint32_t frames)
{
    mem->contextSize = KMRB_H264_CONTEXT_SIZE;
    mem->arenaSize = CalculateDPBSize(kMaxFrameMbs, frames + 1);
}

extern "C" int32_t KMRB_H264_VDEC_Init(KMRB_H264_MemRecord* mem, const KMRB_H264_InitParams* params, int32_t tag)
{
    if (mem == nullptr || params == nullptr || mem->contextMemory == nullptr ||
        mem->contextSize < KMRB_H264_CONTEXT_SIZE ||
        reinterpret_cast<uintptr_t>(mem->contextMemory) % alignof(H264DecContext) != 0) {
        return -1;
    }
    H264DecContext* ctx = ContextOf(mem);
    std::memset(ctx, 0, sizeof(H264DecContext));

    DecoderOptions& opt = ctx->options;
    opt.maxFrameMbs = kMaxFrameMbs;
    opt.limitA = kDefaultLimitA;
    opt.limitB = kDefaultLimitB;
    opt.chromaFormat = 1;
    opt.limitC = kDefaultLimitC;
    if (!InitParamsValid(params)) {
        std::memset(ctx, 0, sizeof(H264DecContext));
        return -1;
    }
    if (params->limitC > 0) {
        opt.limitC = params->limitC;
    }
    if (params->maxFrameMbs > 0) {
        opt.maxFrameMbs = params->maxFrameMbs;
    }
    if (params->limitB > 0) {
        opt.limitB = params->limitB;
    }
    if (params->limitA > 0) {
        opt.limitA = params->limitA;
    }
    opt.chromaFormat = params->chromaFormat;
    opt.modeD = params->modeD;
    if (params->copyLayout > 1 || mem->arenaMemory == nullptr) {
        std::memset(ctx, 0, sizeof(H264DecContext));
        return -1;
    }

    ctx->arena.base = static_cast<uint8_t*>(mem->arenaMemory);
    ctx->arena.size = mem->arenaSize;
    ctx->arena.used = 0;
    opt.tag = tag;
    opt.copyLayout = params->copyLayout;
    opt.disableDeblocking = params->disableDeblocking;
    opt.concealment = params->concealment;

    init_old_slice(ctx);
    std::memset(ctx->refCorrect, 1, sizeof(ctx->refCorrect));
    ctx->hdr.slice_type = I_SLICE;
    ctx->pocStep = 2;
    ctx->pocGap = 2;
    ctx->dec_picture = nullptr;
    ctx->current_mb_nr = -4712;
    ctx->maxLongTermFrameIdx = -1;
    InitMBFunctions(ctx);
    InitDsp(&ctx->dsp, DspBestLevel());

    if (params->lengthPrefixed) {
        ctx->lengthPrefixed = 1;
        if (params->configRecord != nullptr) {
            std::memcpy(ctx->config.record, params->configRecord, params->configLength);
            ctx->config.length = params->configLength;
        }
    }
    ctx->magic = kContextMagic;
    return 0;
}

extern "C" int32_t KMRB_H264_VDEC_Process(KMRB_H264_MemRecord* mem, KMRB_H264_HeaderInfo* header,
                                          const KMRB_H264_InArgs* in, KMRB_H264_OutArgs* out)
{
    if (!ValidateProcessInputParams(mem, header, in, out)) {
        return -1;
    }
    H264DecContext* ctx = ContextOf(mem);

    header->valid = 0;
    ctx->out = out;
    out->bytesConsumed = 0;
    out->nalUnits = 0;
    out->pictureCount = 0;
    out->reserved = 0;
    out->errorFlags = 0;
    out->hideOutput = 0;
    ctx->headerChanged = 0;
    ctx->pictureComplete = 0;
    ctx->readPos = 0;
    ctx->nalCount = 0;
    ctx->lostFramesIndicator = 0;
    ctx->settled = 0;
    ctx->skipDeblocking = 0;
    std::memset(ctx->concealedMbs, 0, sizeof(ctx->concealedMbs));

    const uint32_t length = static_cast<uint32_t>(in->length);
    int32_t result = 0;
    while (true) {
        ctx->errorFlags = 0;
        ctx->rewind = 0;
        uint32_t unitStart = ctx->readPos;

        ReadOneUnit(ctx, in);
        if (ctx->nalu.unitLength <= 0) {
            ctx->errorFlags = ERR_NO_NALU;
            ctx->readPos = length;
            result = -1;
            break;
        }
        if (decode_one_nalu(ctx) < 0) {
            result = -1;
            break;
        }
        result = 0;
        if (ctx->errorFlags & ERR_STOP_MASK) {
            result = -1;
            break;
        }

        bool rewound = false;
        if (in->unitMode != 1) {
            // Other unit modes leave a picture open at the end of the input,
            // but a slice of the next picture ends it in every mode.
            bool endOfInput = in->unitMode == 0 && (ctx->readPos >= length || ctx->errorFlags != 0);
            if ((endOfInput || ctx->rewind) && !ctx->pictureComplete) {
                CloseIncompletePicture(ctx);
            }
            if (ctx->rewind) {
                // The unit starts the next picture: the next call reads it again.
                ctx->readPos = unitStart;
                ctx->rewind = 0;
                rewound = true;
            }
        } else {
            if (ctx->rewind) {
                ctx->rewind = 0;
                ctx->readPos = 0;
                if (!ctx->pictureComplete) {
                    CloseIncompletePicture(ctx);
                }
            } else if (ctx->errorFlags != 0 && !ctx->pictureComplete && ctx->options.concealment != 0 &&
                       ctx->mbsDone != 0) {
                CloseIncompletePicture(ctx);
            }
            if (ctx->errorFlags & ERR_LOST_FRAMES_CONCEALED) {
                ctx->readPos = 0;
            }
            if (ctx->errorFlags & (ERR_LOST_FRAMES_CONCEALED | ERR_PICTURE_CLOSED)) {
                ++ctx->eventCount;
            }
            ctx->settled = ctx->eventCount >= 5 ? 1 : 0;
        }

        ++ctx->nalCount;
        if (in->unitMode == 1 || ctx->pictureComplete) {
            break;
        }
        if (rewound || ctx->readPos >= length) {
            break;  // unit modes other than 0 and 1 leave the picture open
        }
    }

    if (ctx->headerChanged) {
        update_header_params(ctx, header);
    }
    update_output_params(ctx, out);
    return result;
}
