// zentrava-cli decode: an Annex B file through the decoder core's three calls; every picture the
// core puts out is written as cropped planar I420, in output order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "Command.h"
#include "PictureFiles.h"
#include "h264dec/Source/kmrb_h264_vdec.h"

namespace zentrava_cli {

namespace {

constexpr std::uint32_t kArenaTooSmall = 0x200000;
// Calls that consume nothing (the core concealing lost frames) before the tool gives up.
constexpr int kMaxCallsWithoutProgress = 1024;

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, FreeDeleter>;

std::int32_t WritePicture(void* user, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::int32_t lumaStride,
                          std::int32_t chromaStride, std::int32_t width, std::int32_t height)
{
    const std::uint8_t* const planes[3] = {y, u, v};
    const std::int32_t pitches[3] = {lumaStride, chromaStride, chromaStride};
    static_cast<YuvWriter*>(user)->WritePicture(planes, pitches, width, height);
    return 0;
}

int RunDecode(int argc, char** argv)
{
    if (argc != 3) {
        return UsageError("decode");
    }
    std::vector<std::uint8_t> stream;
    if (!ReadWholeFile(argv[1], &stream)) {
        return 1;
    }
    if (stream.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        std::fprintf(stderr, "decode: %s is too large\n", argv[1]);
        return 1;
    }
    YuvWriter output;
    if (!output.Open(argv[2])) {
        return 1;
    }

    KMRB_H264_MemRecord mem{};
    KMRB_H264_GetMem_Size(&mem, 1);
    void* context = nullptr;
    if (posix_memalign(&context, 16, mem.contextSize) != 0) {
        context = nullptr;
    }
    Block contextBlock(context);
    Block arenaBlock(std::malloc(mem.arenaSize));
    Block scratchBlock(std::malloc(stream.empty() ? 1 : stream.size()));
    if (!contextBlock || !arenaBlock || !scratchBlock) {
        std::fprintf(stderr, "decode: out of memory\n");
        return 1;
    }
    mem.contextMemory = contextBlock.get();
    mem.arenaMemory = arenaBlock.get();
    KMRB_H264_InitParams params{};
    params.chromaFormat = 1;
    params.limitA = 4;
    params.limitC = 9;
    params.concealment = 1;
    if (KMRB_H264_VDEC_Init(&mem, &params, 0) != 0) {
        std::fprintf(stderr, "decode: the decoder refused its parameters\n");
        return 1;
    }

    KMRB_H264_HeaderInfo header{};
    KMRB_H264_InArgs in{};
    in.rbspBuffer = static_cast<std::uint8_t*>(scratchBlock.get());
    in.rbspCapacity = static_cast<std::int32_t>(stream.size());
    in.unitMode = 0;
    KMRB_H264_OutArgs out{};
    out.displayCallback = &WritePicture;
    out.callbackUser = &output;

    std::size_t position = 0;
    unsigned failedCalls = 0;
    int callsWithoutProgress = 0;
    while (position < stream.size()) {
        in.data = stream.data() + position;
        in.length = static_cast<std::int32_t>(stream.size() - position);
        if (KMRB_H264_VDEC_Process(&mem, &header, &in, &out) != 0) {
            if ((out.errorFlags & kArenaTooSmall) != 0 && out.requiredArenaSize > mem.arenaSize) {
                Block larger(std::malloc(out.requiredArenaSize));
                if (larger) {
                    arenaBlock = std::move(larger);
                    mem.arenaMemory = arenaBlock.get();
                    mem.arenaSize = out.requiredArenaSize;
                    if (KMRB_H264_VDEC_Init(&mem, &params, 0) == 0) {
                        continue;  // the same input again
                    }
                }
                std::fprintf(stderr, "decode: cannot grow the picture memory to %u bytes\n", out.requiredArenaSize);
                return 1;
            }
            std::fprintf(stderr, "decode: error flags 0x%x at byte %zu\n", out.errorFlags, position);
            ++failedCalls;
        }
        const std::size_t consumed = out.bytesConsumed;
        if (consumed == 0 && ++callsWithoutProgress >= kMaxCallsWithoutProgress) {
            std::fprintf(stderr, "decode: no progress at byte %zu\n", position);
            ++failedCalls;
            break;
        }
        if (consumed != 0) {
            callsWithoutProgress = 0;
        }
        position += consumed < stream.size() - position ? consumed : stream.size() - position;
    }
    std::fprintf(stderr, "decode: %u pictures, %u failed calls\n", output.pictures(), failedCalls);
    if (!output.Close()) {
        return 1;
    }
    return failedCalls == 0 ? 0 : 1;
}

const CommandRegistration registration{"decode", "IN.264 OUT.yuv",
                                       "decode an Annex B file with the decoder core to planar I420", &RunDecode};

}  // namespace

}  // namespace zentrava_cli
