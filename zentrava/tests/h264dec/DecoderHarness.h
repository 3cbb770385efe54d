// Drives the decoder core's three calls for tests: owns the context, the arena
// and the scratch buffer, and records every picture the core hands out.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "h264dec/Source/context.h"
#include "h264dec/Source/kmrb_h264_vdec.h"

namespace h264test {

// Each input buffer passes through Process, which hands the core its input, a scratch buffer and
// OnPicture as callback. OnPicture runs inside that call and appends a packed copy of the planes
// to `pictures`, so tests can compare pixels without minding strides. Decode repeats Process on
// whatever input is left. The constructor only sizes and wires up memory, so Init has to come
// before the first Process or Decode.
struct OutputPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t lumaStride = 0;
    int32_t chromaStride = 0;
    std::vector<uint8_t> y;  // cropped, packed
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;
    KMRB_H264_PictureInfo info{};
};

struct ProcessResult {
    int32_t result = 0;
    KMRB_H264_OutArgs out{};
    KMRB_H264_HeaderInfo header{};
};

class DecoderHarness {
public:
    explicit DecoderHarness(uint32_t arenaBytes = 0)
    {
        KMRB_H264_MemRecord sizes{};
        KMRB_H264_GetMem_Size(&sizes, 16);
        // Allocated as 64-bit words to give the context 8-byte alignment; the trailing () zeroes
        // it.
        context_.reset(new uint64_t[KMRB_H264_CONTEXT_SIZE / 8]());
        mem_.contextSize = sizes.contextSize;
        SetArena(arenaBytes != 0 ? arenaBytes : sizes.arenaSize);
        mem_.contextMemory = context_.get();
    }

    // An arena of `bytes` starting `offset` bytes into the harness's block.
    void SetArena(uint32_t bytes, uint32_t offset = 0)
    {
        // The non-zero fill means the core starts on an arena that isn't conveniently cleared.
        // assign may move the block, so arenaMemory is taken afterwards, and pointers into the old
        // arena die here: call this before Init.
        arena_.assign(bytes + offset, 0xA5);
        mem_.arenaSize = bytes;
        mem_.arenaMemory = arena_.data() + offset;
    }

    int32_t Init(KMRB_H264_InitParams params = DefaultParams()) { return KMRB_H264_VDEC_Init(&mem_, &params, 0); }

    static KMRB_H264_InitParams DefaultParams()
    {
        KMRB_H264_InitParams params{};
        params.chromaFormat = 1;
        return params;
    }

    // One Process call on `data`; pictures reach `pictures`.
    ProcessResult Process(const std::vector<uint8_t>& data, uint32_t unitMode = 0)
    {
        ProcessResult r;
        std::vector<uint8_t> input = data;
        // One byte longer than the capacity reported below, so the buffer is never empty, even for
        // empty input.
        rbsp_.assign(input.size() + 1, 0);
        KMRB_H264_InArgs in{};
        in.data = input.data();
        in.rbspBuffer = rbsp_.data();
        in.length = static_cast<int32_t>(input.size());
        in.rbspCapacity = static_cast<int32_t>(input.size());
        in.unitMode = unitMode;
        r.out.displayCallback = &DecoderHarness::OnPicture;
        r.out.callbackUser = this;
        // Lets OnPicture reach this call's out arguments; valid only until the core returns.
        current_ = &r;
        r.result = KMRB_H264_VDEC_Process(&mem_, &r.header, &in, &r.out);
        current_ = nullptr;
        return r;
    }

    // Feeds an access unit until every byte was consumed (the core may ask for
    // the same input again); returns the last call's result.
    ProcessResult Decode(const std::vector<uint8_t>& data, int maxCalls = 64)
    {
        ProcessResult r;
        std::vector<uint8_t> rest = data;
        // maxCalls bounds the loop when calls consume nothing. Empty data makes no call and
        // returns a default result of 0.
        for (int i = 0; i < maxCalls && !rest.empty(); ++i) {
            r = Process(rest);
            if (r.result < 0) {
                break;
            }
            rest.erase(rest.begin(), rest.begin() + r.out.bytesConsumed);
        }
        return r;
    }

    H264DecContext* ctx() { return static_cast<H264DecContext*>(mem_.contextMemory); }
    KMRB_H264_MemRecord* mem() { return &mem_; }

    // Grows across calls in output order; the harness never clears it.
    std::vector<OutputPicture> pictures;

private:
    static int32_t OnPicture(void* user, uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride,
                             int32_t chromaStride, int32_t width, int32_t height)
    {
        auto* self = static_cast<DecoderHarness*>(user);
        OutputPicture pic;
        pic.width = width;
        pic.height = height;
        pic.lumaStride = lumaStride;
        pic.chromaStride = chromaStride;
        for (int32_t row = 0; row < height; ++row) {
            // Drops the stride padding: with width 16 and stride 32, row 2 copies bytes 64 to 79.
            pic.y.insert(pic.y.end(), y + row * lumaStride, y + row * lumaStride + width);
        }
        // Chroma planes are taken as half size both ways, odd sizes rounding down.
        for (int32_t row = 0; row < height / 2; ++row) {
            pic.u.insert(pic.u.end(), u + row * chromaStride, u + row * chromaStride + width / 2);
            pic.v.insert(pic.v.end(), v + row * chromaStride, v + row * chromaStride + width / 2);
        }
        if (self->current_ != nullptr) {
            // Copied during the callback, so it holds what the core had filled in by then.
            pic.info = self->current_->out.picture;
        }
        self->pictures.push_back(std::move(pic));
        return 0;
    }

    std::unique_ptr<uint64_t[]> context_;
    std::vector<uint8_t> arena_;
    std::vector<uint8_t> rbsp_;
    KMRB_H264_MemRecord mem_{};
    ProcessResult* current_ = nullptr;
};

}  // namespace h264test
