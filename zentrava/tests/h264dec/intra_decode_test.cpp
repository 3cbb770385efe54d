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

class IntraDecodeTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = fs::path(KIT_BINARY_DIR) / "h264-intra-test";
        fs::remove_all(dir_);
        fs::path script = fs::path(KIT_SOURCE_DIR) / "tools" / "h264-trace" / "make-intra-corpus.sh";
        generated_ = std::system((Quote(script) + " " + Quote(dir_)).c_str()) == 0;
    }

    static fs::path dir_;
    static bool generated_;
};

fs::path IntraDecodeTest::dir_;
bool IntraDecodeTest::generated_ = false;

TEST_F(IntraDecodeTest, EveryPictureEqualsFfmpegs)
{
    ASSERT_TRUE(generated_);
    const fs::path tool = fs::path(KIT_BINARY_DIR) / "bin" / "h264-trace";
    int streams = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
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

TEST_F(IntraDecodeTest, LevelPrefixEscapeEndsTheSlice)
{
    // x264's High profile CAVLC writes level_prefix 16 in this picture; the
    // core does not decode that escape and gives the slice up.
    ASSERT_TRUE(generated_);
    std::ifstream file(dir_ / "high_escape.264", std::ios::binary);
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
