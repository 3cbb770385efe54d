// Decodes intra-only streams of the x264 encoder (tools/h264-trace/make-intra-corpus.sh)
// and compares the MD5 of every picture, as tools/h264-trace --md5 prints it,
// with ffmpeg's decode of the same stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "h264dec/Corpus.h"
#include "h264dec/DecoderHarness.h"
#include "h264dec/StreamWriter.h"

namespace {

using namespace h264test;
namespace fs = std::filesystem;

TEST(IntraDecodeTest, EveryPictureEqualsFfmpegs)
{
    REQUIRE_PROGRAMS("ffmpeg", "x264");
    const ScratchDir scratch("h264-intra-test");
    const fs::path& dir = scratch.path();
    ASSERT_TRUE(MakeCorpus("make-intra-corpus.sh", dir));
    ExpectEveryPictureEqualsFfmpegs(dir, 10);
}

// One Intra_16x16 macroblock whose DC block holds a level coded with
// level_prefix 16, in a stream of the given profile.
std::vector<uint8_t> EscapeStream(uint32_t profile)
{
    SpsParams sps;
    sps.profile_idc = profile;
    PpsParams pps;
    pps.pic_init_qp_minus26 = -26;
    SliceParams slice;
    slice.sliceData = [](BitWriter& w) {
        w.ue(3);                 // I_16x16, DC prediction, no AC, no chroma
        w.ue(0);                 // intra_chroma_pred_mode DC
        w.se(0);                 // mb_qp_delta
        w.bits("000101");        // coeff_token: TotalCoeff 1, no trailing one
        w.bits("00000000000000001" "0000000101010");  // level_prefix 16, level_suffix: level 2086
        w.bits("1");             // total_zeros 0
    };
    return FirstAccessUnit(sps, pps, slice);
}

TEST(IntraDecodeTest, LevelPrefixEscapeOnlyInHighProfiles)
{
    REQUIRE_PROGRAMS("ffmpeg", "x264");
    // x264's High profile CAVLC writes level_prefix 16 in these pictures.
    const ScratchDir scratch("h264-intra-escape-test");
    const fs::path& dir = scratch.path();
    const fs::path lib = fs::path(KIT_SOURCE_DIR) / "tools" / "h264-trace" / "corpus-lib.sh";
    const std::string script = "set -e; out=" + Quote(dir) + "; source " + Quote(lib) +
                               "; make_source 1; x264_cropped escape 96 64 1 --keyint 1 --no-deblock --profile high"
                               " --no-cabac --8x8dct --slice-max-size 150";
    ASSERT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0);
    const fs::path stream = dir / "escape.264";
    const std::string expected = FfmpegFrameMd5(stream);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(OurFrameMd5(stream), expected);

    // The same escape in a stream of our own: decoded in High, refused in Baseline.
    const fs::path own = dir / "own.264";
    std::vector<uint8_t> high = EscapeStream(100);
    std::ofstream(own, std::ios::binary).write(reinterpret_cast<const char*>(high.data()),
                                               static_cast<std::streamsize>(high.size()));
    const std::string ownExpected = FfmpegFrameMd5(own);
    EXPECT_FALSE(ownExpected.empty());
    EXPECT_EQ(OurFrameMd5(own), ownExpected);

    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    auto r = harness.Process(EscapeStream(66));
    EXPECT_EQ(r.result, 0);  // 0x2000 does not stop the call
    EXPECT_EQ(r.out.errorFlags & 0x2000u, 0x2000u);
    EXPECT_EQ(r.out.errorFlags & 0x80000u, 0x80000u);  // the picture was closed incomplete
    EXPECT_EQ(r.out.pictureCount, 1);
}

}  // namespace
