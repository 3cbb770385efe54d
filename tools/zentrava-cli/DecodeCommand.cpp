// zentrava-cli decode: an Annex B file through the decoder core's three calls, one NAL unit per
// call, read as a stream; every picture the core puts out is written as cropped planar I420, in
// output order. Exits with 0 only when every picture came out whole: a picture concealed or
// closed early, a NAL unit the core refused or flagged, a truncated input or no picture at all
// give 1 and a one-line reason with the core's error-flag word.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "PictureFiles.h"
#include "StreamReaders.h"
#include "h264dec/Source/kmrb_h264_vdec.h"

namespace zentrava_cli {

namespace {

// The largest number of reference frames a stream may ask for: the arena is sized for them once.
constexpr std::uint32_t kMaxReferenceFrames = 16;
// Calls on one unit that consume nothing (the core concealing lost frames) before the tool gives up.
constexpr int kMaxCallsWithoutProgress = 1024;
// The picture ended before its last macroblock (mode 0 also sets it when no picture was open).
constexpr std::uint32_t kPictureClosed = 0x80000;
// A unit the core handles in every mode and ignores: an access unit delimiter.
const std::vector<std::uint8_t> kDelimiter = {0, 0, 0, 1, 0x09, 0xF0};

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, FreeDeleter>;

// The bits of the core's error-flag word in words.
std::string DescribeFlags(std::uint32_t flags)
{
    static const char* const kWords[24] = {
        "no NAL unit found",
        "a NAL unit type the decoder does not take",
        "a picture order count type it does not take",
        "a profile it does not take",
        "an unknown level",
        "a stream feature it does not take",
        "a slice QP out of range",
        "a macroblock syntax error",
        "a picture order count error",
        "a slice group map error",
        "a reference marking error",
        "a damaged reference picture",
        "an intra prediction mode error",
        "a residual coefficient error",
        "a missing reference picture",
        "a frame number gap",
        "a decoded picture buffer error",
        "a reference list reordering error",
        "lost pictures concealed",
        "a picture closed before all its macroblocks arrived",
        "a macroblock address beyond the picture",
        "too little picture memory",
        "a macroblock or slice data error",
        "a slice without parameter sets",
    };
    std::string words;
    for (unsigned bit = 0; bit < 24; ++bit) {
        if ((flags & (1u << bit)) != 0) {
            words += (words.empty() ? "" : ", ") + std::string(kWords[bit]);
        }
    }
    return words.empty() ? "no flag" : words;
}

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// What went wrong first; the command reports it as its one-line reason.
class Verdict {
public:
    void Note(const std::string& reason)
    {
        if (m_reason.empty()) {
            m_reason = reason;
        }
    }
    bool failed() const { return !m_reason.empty(); }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_reason;
};

std::int32_t WritePicture(void* user, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::int32_t lumaStride,
                          std::int32_t chromaStride, std::int32_t width, std::int32_t height)
{
    const std::uint8_t* const planes[3] = {y, u, v};
    const std::int32_t pitches[3] = {lumaStride, chromaStride, chromaStride};
    static_cast<YuvWriter*>(user)->WritePicture(planes, pitches, width, height);
    return 0;
}

class CoreDecoder {
public:
    // False with a message when memory or the core's initialisation fails.
    bool Init(YuvWriter* output)
    {
        KMRB_H264_GetMem_Size(&m_mem, kMaxReferenceFrames);
        void* context = nullptr;
        if (posix_memalign(&context, 16, m_mem.contextSize) != 0) {
            context = nullptr;
        }
        m_context.reset(context);
        m_arena.reset(std::malloc(m_mem.arenaSize));  // untouched pages cost no memory
        if (!m_context || !m_arena) {
            std::fprintf(stderr, "zentrava-cli decode: out of memory\n");
            return false;
        }
        m_mem.contextMemory = m_context.get();
        m_mem.arenaMemory = m_arena.get();
        KMRB_H264_InitParams params{};
        params.chromaFormat = 1;
        params.limitA = 4;
        params.limitC = 9;
        params.concealment = 1;
        if (KMRB_H264_VDEC_Init(&m_mem, &params, 0) != 0) {
            std::fprintf(stderr, "zentrava-cli decode: the decoder refused its parameters\n");
            return false;
        }
        m_out.displayCallback = &WritePicture;
        m_out.callbackUser = output;
        return true;
    }

    // One core call on the unit; the output record tells what happened.
    std::int32_t Process(const std::vector<std::uint8_t>& unit, std::uint32_t mode)
    {
        if (m_scratch.size() < unit.size()) {
            m_scratch.resize(unit.size());
        }
        KMRB_H264_InArgs in{};
        in.data = unit.data();
        in.length = static_cast<std::int32_t>(unit.size());
        in.rbspBuffer = m_scratch.data();
        in.rbspCapacity = static_cast<std::int32_t>(m_scratch.size());
        in.unitMode = mode;
        return KMRB_H264_VDEC_Process(&m_mem, &m_header, &in, &m_out);
    }

    const KMRB_H264_OutArgs& out() const { return m_out; }

private:
    KMRB_H264_MemRecord m_mem{};
    Block m_context;
    Block m_arena;
    std::vector<std::uint8_t> m_scratch;
    KMRB_H264_HeaderInfo m_header{};
    KMRB_H264_OutArgs m_out{};
};

int RunDecode(int argc, char** argv)
{
    if (argc != 3) {
        return UsageError("decode", "takes IN.264 and OUT.yuv; " + std::to_string(argc - 1) + " arguments given");
    }
    AnnexBReader input;
    if (!input.Open(argv[1])) {
        std::fprintf(stderr, "zentrava-cli decode: %s\n", input.error().c_str());
        return 1;
    }
    YuvWriter output("decode");
    if (!output.Open(argv[2])) {
        return 1;
    }
    CoreDecoder core;
    if (!core.Init(&output)) {
        return 1;
    }

    Verdict verdict;
    unsigned units = 0;
    AnnexBReader::Result read;
    while ((read = input.Next()) == AnnexBReader::Result::Unit) {
        ++units;
        const std::string where = " at byte " + std::to_string(input.unitOffset());
        for (int calls = 1;; ++calls) {
            const unsigned before = output.pictures();
            const std::int32_t result = core.Process(input.unit(), 1);
            const KMRB_H264_OutArgs& out = core.out();
            const std::string flags = " (flags " + Hex(out.errorFlags) + ")";
            if (output.pictures() != before && out.errorFlags != 0) {
                verdict.Note("picture " + std::to_string(before + 1) + " is not whole: " +
                             DescribeFlags(out.errorFlags) + flags + where);
            } else if (result != 0) {
                verdict.Note("the decoder refused a NAL unit: " + DescribeFlags(out.errorFlags) + flags + where);
            } else if (out.errorFlags != 0) {
                verdict.Note("the decoder flagged a NAL unit: " + DescribeFlags(out.errorFlags) + flags + where);
            }
            if (result != 0 || out.bytesConsumed != 0) {
                break;
            }
            if (calls == kMaxCallsWithoutProgress) {
                verdict.Note("the decoder makes no progress" + flags + where);
                break;
            }
        }
    }
    if (read == AnnexBReader::Result::Error) {
        verdict.Note(input.error());
    }
    // A picture still open at the end of the input was cut short: the core closes it now.
    const unsigned before = output.pictures();
    core.Process(kDelimiter, 0);
    if (output.pictures() != before) {
        verdict.Note("the input ends inside picture " + std::to_string(before + 1) + ": " +
                     DescribeFlags(core.out().errorFlags & kPictureClosed) + " (flags " +
                     Hex(core.out().errorFlags) + ")");
    }
    if (output.pictures() == 0) {
        verdict.Note(units == 0 ? "no NAL unit in the input" : "no picture decoded");
    }

    const bool written = output.Close();
    std::fprintf(stderr, "zentrava-cli decode: %u NAL units, %u pictures\n", units, output.pictures());
    if (verdict.failed()) {
        std::fprintf(stderr, "zentrava-cli decode: failed: %s\n", verdict.reason().c_str());
    }
    return written && !verdict.failed() ? 0 : 1;
}

const CommandRegistration registration{"decode", "IN.264 OUT.yuv",
                                       "decode an Annex B file with the decoder core to planar I420", &RunDecode};

}  // namespace

}  // namespace zentrava_cli
