// Decodes intra-only streams of the x264 encoder (tools/h264-trace/make-intra-corpus.sh)
// and compares the MD5 of every picture, as tools/h264-trace --md5 prints it,
// with ffmpeg's decode of the same stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/Shell.h"

namespace {

using namespace h264test;
namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

fs::path FreshDir(const char* name)
{
    fs::path dir = fs::path(KIT_BINARY_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(IntraDecodeTest, EveryPictureEqualsFfmpegs)
{
    const fs::path dir = FreshDir("h264-intra-test");
    const fs::path script = fs::path(KIT_SOURCE_DIR) / "tools" / "h264-trace" / "make-intra-corpus.sh";
    ASSERT_EQ(std::system((Quote(script) + " " + Quote(dir)).c_str()), 0);
    const fs::path tool = fs::path(KIT_BINARY_DIR) / "bin" / "h264-trace";
    int streams = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".md5") {
            continue;
        }
        fs::path stream = entry.path();
        stream.replace_extension(".264");
        const std::string expected = ReadText(entry.path());
        EXPECT_FALSE(expected.empty()) << stream.filename();
        EXPECT_EQ(RunCommand(Quote(tool) + " --md5 " + Quote(stream)), expected) << stream.filename();
        ++streams;
    }
    EXPECT_GE(streams, 10);
}

TEST(IntraDecodeTest, LevelPrefixEscapeEndsTheSlice)
{
    // In this High profile picture x264's CAVLC writes level_prefix 16; the
    // core does not decode that escape and gives the slice up.
    const fs::path dir = FreshDir("h264-intra-escape-test");
    const fs::path lib = fs::path(KIT_SOURCE_DIR) / "tools" / "h264-trace" / "corpus-lib.sh";
    const std::string script = "set -e; out=" + Quote(dir) + "; source " + Quote(lib) +
                               "; make_source 1; x264_cropped escape 96 64 1 --keyint 1 --no-deblock --profile high"
                               " --no-cabac --8x8dct --slice-max-size 150";
    ASSERT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0);
    std::ifstream file(dir / "escape.264", std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stream.empty());
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    auto r = harness.Process(stream);
    EXPECT_EQ(r.result, 0);  // 0x2000 does not stop the call
    EXPECT_EQ(r.out.errorFlags & 0x2000u, 0x2000u);
    EXPECT_EQ(r.out.errorFlags & 0x80000u, 0x80000u);  // the picture was closed incomplete
    EXPECT_EQ(r.out.pictureCount, 1);
}

}  // namespace
