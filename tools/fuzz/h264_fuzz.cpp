// fuzz-lib: zentrava_static
// Feeds arbitrary bytes to the H.264 decoder core through its three calls.
// The first byte chooses the options: bit 0 unit mode 1, bits 1-2 concealment,
// bit 3 copy buffer, bit 4 length-prefixed input (then a length byte and the
// configuration record follow), bit 5 deblocking off.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "h264dec/Source/kmrb_h264_vdec.h"

namespace {

int32_t Discard(void*, uint8_t* y, uint8_t* u, uint8_t* v, int32_t ls, int32_t cs, int32_t w, int32_t h)
{
    // Touch the corners of every plane so that bad pointers show.
    volatile uint8_t sink = 0;
    if (w > 0 && h > 0) {
        sink = sink + y[0] + y[(h - 1) * ls + w - 1] + u[0] + v[(h / 2 - 1) * cs + w / 2 - 1];
    }
    (void)sink;
    return 0;
}

struct Decoder {
    std::vector<uint64_t> context;
    std::vector<uint8_t> arena;
    std::vector<uint8_t> copy;
    KMRB_H264_MemRecord mem{};

    Decoder()
    {
        KMRB_H264_GetMem_Size(&mem, 16);
        context.resize(mem.contextSize / 8);
        arena.resize(mem.arenaSize);
        copy.resize(3840 * 384);
        mem.contextMemory = context.data();
        mem.arenaMemory = arena.data();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Decoder decoder;
    if (size < 1) {
        return 0;
    }
    uint8_t options = data[0];
    ++data;
    --size;

    KMRB_H264_InitParams params{};
    params.chromaFormat = 1;
    params.concealment = (options >> 1) & 3;
    params.disableDeblocking = (options >> 5) & 1;
    std::vector<uint8_t> config;
    if (options & 0x10) {
        if (size < 1) {
            return 0;
        }
        size_t length = data[0] < size - 1 ? data[0] : size - 1;
        config.assign(data + 1, data + 1 + length);
        data += 1 + length;
        size -= 1 + length;
        params.lengthPrefixed = 1;
        params.configRecord = config.data();
        params.configLength = static_cast<uint8_t>(config.size());
    }
    if (KMRB_H264_VDEC_Init(&decoder.mem, &params, 0) != 0) {
        return 0;
    }

    size_t offset = 0;
    int stalled = 0;
    for (int calls = 0; calls < 4096 && offset < size; ++calls) {
        // Exact-size copies so that any read or write past them is caught.
        std::vector<uint8_t> input(data + offset, data + size);
        std::vector<uint8_t> rbsp(input.size());
        KMRB_H264_InArgs in{input.data(), rbsp.data(), static_cast<int32_t>(input.size()),
                            static_cast<int32_t>(rbsp.size()), static_cast<uint32_t>(options & 1)};
        KMRB_H264_OutArgs out{};
        out.displayCallback = &Discard;
        out.copyBuffer = (options & 8) ? decoder.copy.data() : nullptr;
        KMRB_H264_HeaderInfo header{};
        int32_t result = KMRB_H264_VDEC_Process(&decoder.mem, &header, &in, &out);
        if (out.errorFlags & 0x200000) {
            break;  // the arena already has the largest size the core asks for
        }
        if (out.bytesConsumed == 0) {
            // The core asks for the same input again (a picture was closed or a
            // lost frame concealed); it must make progress.
            if (result < 0 || ++stalled > 300) {
                break;
            }
            continue;
        }
        stalled = 0;
        offset += out.bytesConsumed;
    }
    return 0;
}
