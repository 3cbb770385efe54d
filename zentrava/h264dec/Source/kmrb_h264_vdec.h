// H.264 decoder core: a decoder that works only inside two blocks of memory
// its caller provides (a fixed-size context and a picture arena), behind three
// plain calls.
//
// Ownership: the caller allocates and owns both blocks for the decoder's whole
// life and simply frees them when done (there is no close call). The core
// allocates nothing, starts no threads and keeps no global state, so distinct
// contexts are independent; one context is used by one thread at a time.
//
// Calling order: KMRB_H264_GetMem_Size, allocate, KMRB_H264_VDEC_Init, then
// KMRB_H264_VDEC_Process any number of times. Init may be repeated at any time
// (all decoder state is lost); the arena may be replaced only before such a
// re-Init (for instance after errorFlags reported 0x200000).
#pragma once

#include <cstdint>

extern "C" {

// Memory description: sizes filled by KMRB_H264_GetMem_Size, blocks by the caller.
struct KMRB_H264_MemRecord {
    uint32_t contextSize;  // always KMRB_H264_CONTEXT_SIZE
    uint32_t arenaSize;    // bytes of the picture arena
    void* contextMemory;   // contextSize bytes, aligned to at least 8 bytes
    void* arenaMemory;     // arenaSize bytes; must not be null at Init
};

enum : uint32_t { KMRB_H264_CONTEXT_SIZE = 3023360 };

struct KMRB_H264_InitParams {
    uint32_t maxFrameMbs;        // largest picture the arena is sized for, <= 3840; 0 = 3840
    int32_t limitA;              // <= 4; > 0 replaces the default 4 (stored only)
    int32_t limitB;              // <= 14,000,000; > 0 replaces the default (stored only)
    uint32_t chromaFormat;       // must be 1 (4:2:0)
    int32_t limitC;              // <= 9; > 0 replaces the default 9 (stored only)
    uint32_t modeD;              // 0, 1 or 3 (stored only)
    uint32_t disableDeblocking;  // non-zero: every slice is decoded with the loop filter off
    uint32_t concealment;        // 0 off, 1 frame copy, 2 motion copy
    uint32_t copyLayout;         // 0 planar, 1 Y then interleaved U/V rows
    uint8_t lengthPrefixed;      // 0 Annex B; else length-prefixed units after a configuration record
    const uint8_t* configRecord; // configuration record (copied at Init)
    uint8_t configLength;
};

// Input of one Process call. rbspBuffer receives each NAL unit without its
// emulation-prevention bytes; rbspCapacity >= length suffices (the core never
// writes or reads beyond rbspCapacity bytes of it).
struct KMRB_H264_InArgs {
    const uint8_t* data;
    uint8_t* rbspBuffer;
    int32_t length;        // >= 1
    int32_t rbspCapacity;  // >= length
    uint32_t unitMode;     // 0: until a picture is complete or the input ends; 1: one NAL unit
};

// Stream description, rewritten (valid = 1) when a parameter set became active in the call.
struct KMRB_H264_HeaderInfo {
    uint32_t valid;
    uint32_t profile;  // 0 Baseline, 1 Main, 3 High
    uint32_t level;    // 0 (1.0), 1 (1.1), 2 (1b), 3 (1.2) ... 15 (5.1)
    uint32_t height;   // cropped
    uint32_t width;    // cropped
    uint32_t reserved0;
    uint32_t chromaFormatIdc;
    uint32_t reserved1;
    uint32_t reserved2;
};

struct KMRB_H264_PictureInfo {
    uint32_t sliceType;  // 0 P, 1 B, 2 I
    uint32_t structure;  // 0 frame
    uint32_t idrFlag;
    uint32_t frameNum;
    int32_t framePoc;
    uint32_t lastQp;
};

// Planes point at the first visible sample and stay valid only during the call;
// chroma planes are half the width and height. The result is ignored.
typedef int32_t (*KMRB_H264_DisplayCallback)(void* user, uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,
                                             int32_t chromaStride, int32_t width, int32_t height);

struct KMRB_H264_OutArgs {
    uint32_t bytesConsumed;
    uint32_t nalUnits;
    int32_t pictureCount;  // 0 or 1
    uint32_t reserved;
    uint32_t errorFlags;   // error-flag word of the last NAL unit handled
    uint32_t settled;
    uint32_t requiredArenaSize;
    uint8_t hideOutput;
    uint8_t outputIsReference;
    uint8_t numRefFrames;
    KMRB_H264_PictureInfo picture;
    // Supplied by the caller. A copy buffer, when set, receives every output
    // picture cropped and packed: it must hold width x height x 3 / 2 bytes of
    // the largest picture of the stream.
    uint8_t* copyBuffer;
    KMRB_H264_DisplayCallback displayCallback;
    void* callbackUser;
    uint8_t outputReference;
};

// Writes contextSize and arenaSize for pictures of up to 3840 macroblocks and
// `frames` reference frames.
void KMRB_H264_GetMem_Size(KMRB_H264_MemRecord* mem, uint32_t frames);

// 0 on success, -1 when a parameter is refused (the context is then cleared).
int32_t KMRB_H264_VDEC_Init(KMRB_H264_MemRecord* mem, const KMRB_H264_InitParams* params, int32_t tag);

// Decodes the NAL units of one input buffer; -1 when the input is refused, a
// unit could not be decoded or no unit was found, else 0.
int32_t KMRB_H264_VDEC_Process(KMRB_H264_MemRecord* mem, KMRB_H264_HeaderInfo* header, const KMRB_H264_InArgs* in,
                               KMRB_H264_OutArgs* out);
}
