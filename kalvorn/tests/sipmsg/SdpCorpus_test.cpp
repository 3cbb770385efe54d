// SDPs modelled on the examples of RFC 4566, 3264, 4568, 5939, 4583 and 4091
// (and one with the codecs the system negotiates): each parses, writes back in
// the writer's line order (the .written file beside it), parses again to the
// same model, and what it writes is read by GStreamer's SDP parser exactly as
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "SdpTestSupport.h"
#include "support/GstSdpCheck.h"

namespace com::norvane::sip {
namespace {

namespace fs = std::filesystem;
using test::ParseSdp;
using test::SdpModelText;
using test::WrittenSdp;
using vantorkit::test::FieldsOfText;
using vantorkit::test::GStreamerFields;

// Defined before the suite is instantiated in the same unit, so it is already initialised when
// CorpusNames() walks it.
const fs::path kCorpus = fs::path(KIT_SOURCE_DIR) / "kalvorn/tests/sipmsg/data/sdp";

// Reads in binary so that line ends reach the parser unchanged. A file that cannot be opened gives
// an empty string, which is why the source is checked for emptiness before it is used.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". Text that already has CRLF would get a
// second CR, so the corpus files need plain LF ends.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The directory order is unspecified, so the stems are sorted to keep the test order stable. A new
// .sdp file becomes a case by itself, but needs its .written file too.
std::vector<std::string> CorpusNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        if (entry.path().extension() == ".sdp") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SdpCorpus : public ::testing::TestWithParam<std::string> {
protected:
    std::string Source() const { return ReadFile(kCorpus / (GetParam() + ".sdp")); }
};

TEST_P(SdpCorpus, WritesBackInLineOrderAndParsesToTheSameModel)
{
    const std::string source = Source();
    ASSERT_FALSE(source.empty());
    const std::string expected = ReadFile(kCorpus / (GetParam() + ".written"));
    // Both line endings must give the same .written text.
    for (const std::string& text : {source, WithCrLf(source)}) {
        test::SipLogCapture log;
        auto first = ParseSdp(text);
        ASSERT_EQ(first.result, 1);
        EXPECT_EQ(first.invalidStructure, 0u);
        const std::string written = WrittenSdp(*first.sdp);
        EXPECT_EQ(test::WithLf(written), expected);

        auto second = ParseSdp(written);
        ASSERT_EQ(second.result, 1);
        EXPECT_EQ(SdpModelText(*second.sdp), SdpModelText(*first.sdp));
        EXPECT_EQ(WrittenSdp(*second.sdp), written);
    }
}

TEST_P(SdpCorpus, CopyInAnotherStoreWritesTheSameText)
{
    auto parsed = ParseSdp(Source());
    const std::string written = WrittenSdp(*parsed.sdp);
    auto target = test::NewMessage();
    SessionDescription* copy = parsed->CopyTo(target.get());
    ASSERT_NE(copy, nullptr);
    // Taken while the original still exists, since the store is released next.
    const std::string model = SdpModelText(*parsed.sdp);
    parsed.store.reset();  // the copy owns nothing of the original
    // Overwrites the source text in place, so a view in the copy that still pointed there would
    // show '#' and break the comparisons.
    parsed.text.assign(parsed.text.size(), '#');
    EXPECT_EQ(WrittenSdp(*copy), written);
    EXPECT_EQ(SdpModelText(*copy), model);
}

TEST_P(SdpCorpus, GStreamerReadsTheWrittenTextAsWritten)
{
    auto parsed = ParseSdp(Source());
    const std::string written = WrittenSdp(*parsed.sdp);
    std::string failure;
    const std::string fields = GStreamerFields(written, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(fields, FieldsOfText(written));
}

// Test names may hold only letters, digits and underscores, so "a-b" becomes "a_b". Two files that
// differ only in '-' against '_' would clash.
INSTANTIATE_TEST_SUITE_P(Rfc, SdpCorpus, ::testing::ValuesIn(CorpusNames()), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
}  // namespace com::norvane::sip
