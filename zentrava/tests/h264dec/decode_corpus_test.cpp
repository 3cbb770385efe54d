// Decodes the reference corpus of x264 streams (tools/h264-trace/make-decode-corpus.sh:
// every profile, both entropy coders, the 8x8 transform, up to 16 references,
// weighted prediction including x264's default that lists a picture twice,
// slices, deblocking settings, intra refresh, scaling matrices, a QP sweep and
// sizes up to 1280x720) and compares the MD5 of every picture with ffmpeg's
// decode of the same stream and, for x264's defaults and the scaling matrices,
// with x264's own reconstruction.
#include <gtest/gtest.h>

#include "h264dec/Corpus.h"

namespace {

using namespace h264test;

TEST(DecodeCorpusTest, EveryPictureEqualsFfmpegs)
{
    REQUIRE_PROGRAMS("ffmpeg", "x264");
    const ScratchDir scratch("h264-decode-test");
    const auto& dir = scratch.path();
    ASSERT_TRUE(MakeCorpus("make-decode-corpus.sh", dir));
    ExpectEveryPictureEqualsFfmpegs(dir, 54, 10);
}

}  // namespace
