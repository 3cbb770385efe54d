// The Annex B streams of the h264 fuzz seeds, damaged (bit flips, truncation,
// a NAL unit dropped or repeated), decoded by the core with every concealment
// option in both unit modes, without any crash guard: nothing may read or write
// out of bounds (the sanitizer build runs this too) or hang, and the undamaged
// stream decoded next by the same decoder must give the pictures it gives a
// fresh decoder (when all of its pictures are whole).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "h264dec/Corpus.h"
#include "h264dec/DecoderHarness.h"

namespace {

using namespace h264test;

constexpr int kMutationsPerStream = 40;

// Decodes a stream as a caller does: the input moves on by what each call
// consumed, a call that consumed nothing (a lost picture was concealed, or a
// picture closed) is repeated a bounded number of times, and an access unit
// delimiter at the end closes a picture left open. Returns the error flags of
// the calls before that.
uint32_t DecodeStream(DecoderHarness& harness, const std::vector<uint8_t>& stream, uint32_t unitMode)
{
    uint32_t flags = 0;
    size_t offset = 0;
    int stalled = 0;
    for (int calls = 0; calls < 4096 && offset < stream.size(); ++calls) {
        const ProcessResult r =
            harness.Process(std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(offset), stream.end()),
                            unitMode);
        flags |= r.out.errorFlags;
        if (r.out.bytesConsumed == 0) {
            if (r.result < 0 || ++stalled > 300) {
                break;
            }
            continue;
        }
        stalled = 0;
        offset += r.out.bytesConsumed;
    }
    harness.Process({0, 0, 0, 1, 0x09, 0xF0});
    return flags;
}

// Offsets of the start codes (00 00 01) of a stream.
std::vector<size_t> StartCodes(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i);
        }
    }
    return starts;
}

std::vector<uint8_t> Mutate(const std::vector<uint8_t>& stream, std::mt19937& random)
{
    std::vector<uint8_t> out = stream;
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const std::vector<size_t> starts = StartCodes(stream);
    switch (random() % 4) {
    case 0:  // bit flips
        for (size_t flips = 1 + below(8); flips > 0; --flips) {
            out[below(out.size())] ^= static_cast<uint8_t>(1u << below(8));
        }
        break;
    case 1:  // truncation
        out.resize(below(out.size()));
        break;
    case 2:  // a NAL unit lost
    case 3:  // a NAL unit repeated
        if (starts.size() > 1) {
            const size_t unit = below(starts.size());
            const auto begin = out.begin() + static_cast<std::ptrdiff_t>(starts[unit]);
            const auto end = unit + 1 < starts.size() ? out.begin() + static_cast<std::ptrdiff_t>(starts[unit + 1])
                                                      : out.end();
            if (random() % 2 == 0) {
                out.erase(begin, end);
            } else {
                const std::vector<uint8_t> copy(begin, end);
                out.insert(end, copy.begin(), copy.end());
            }
        }
        break;
    }
    return out;
}

struct CleanDecode {
    std::vector<OutputPicture> pictures;
    // Pictures were closed with macroblocks missing: those keep what their
    // buffers held before, or are copied from the newest reference frame, even
    // one from before the IDR picture; either depends on the history.
    bool incomplete = false;
};

CleanDecode DecodeClean(const std::vector<uint8_t>& stream, uint32_t concealment, uint32_t unitMode)
{
    DecoderHarness harness;
    KMRB_H264_InitParams params = DecoderHarness::DefaultParams();
    params.concealment = concealment;
    EXPECT_EQ(harness.Init(params), 0);
    const uint32_t flags = DecodeStream(harness, stream, unitMode);
    return CleanDecode{harness.pictures, (flags & 0x80000) != 0};
}

bool SamePictures(const OutputPicture& a, const OutputPicture& b)
{
    return a.width == b.width && a.height == b.height && a.y == b.y && a.u == b.u && a.v == b.v;
}

TEST(MutatedCorpusTest, DamagedStreamsDecodeSafelyAndTheDecoderRecovers)
{
    const std::filesystem::path seeds = std::filesystem::path(KIT_SOURCE_DIR) / "tools" / "fuzz" / "corpus" / "h264";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::mt19937 random(20261213);
    int checked = 0;
    for (const std::filesystem::path& file : files) {
        const std::vector<uint8_t> seed = ReadBytes(file);
        if (seed.size() < 2 || (seed[0] & 0x10) != 0) {
            continue;  // the options byte of the fuzz target; length-prefixed seeds are left out
        }
        const std::vector<uint8_t> stream(seed.begin() + 1, seed.end());
        for (uint32_t concealment = 0; concealment <= 2; ++concealment) {
            for (uint32_t unitMode = 0; unitMode <= 1; ++unitMode) {
                const CleanDecode decoded = DecodeClean(stream, concealment, unitMode);
                const std::vector<OutputPicture>& clean = decoded.pictures;
                const bool comparable = !decoded.incomplete;
                // One decoder, initialised again for each damaged stream.
                DecoderHarness harness;
                KMRB_H264_InitParams params = DecoderHarness::DefaultParams();
                params.concealment = concealment;
                for (int m = 0; m < kMutationsPerStream; ++m) {
                    const std::vector<uint8_t> damaged = Mutate(stream, random);
                    harness.pictures.clear();
                    ASSERT_EQ(harness.Init(params), 0);
                    DecodeStream(harness, damaged, unitMode);
                    const size_t before = harness.pictures.size();
                    DecodeStream(harness, stream, unitMode);
                    const std::vector<OutputPicture>& all = harness.pictures;
                    ++checked;
                    if (!comparable) {
                        continue;
                    }
                    ASSERT_GE(all.size() - before, clean.size()) << file.filename() << " mutation " << m;
                    const size_t tail = all.size() - clean.size();
                    for (size_t i = 0; i < clean.size(); ++i) {
                        ASSERT_TRUE(SamePictures(all[tail + i], clean[i]))
                            << file.filename() << " concealment " << concealment << " unit mode " << unitMode
                            << " mutation " << m << " picture " << i;
                    }
                }
            }
        }
    }
    EXPECT_GE(checked, 8 * 6 * kMutationsPerStream);
}

}  // namespace
