// Temporal layering on stock x264: the pattern's ids and reference commands, the slice headers
// as ffmpeg reads them, the reference structure (ffmpeg's decode equals x264's own
// reconstruction), and streams with the upper layers dropped, decoded by ffmpeg and by the
// project's decoder.
#include "qlMedia/svc/x264_temporal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OutsidePrograms.h"
#include "SvcTestSupport.h"
#include "h264dec/Shell.h"
#include "qlVideo.h"
#include "qlVideoCodecArm/TestDelivery.h"

namespace {

using Bytes = std::vector<uint8_t>;
using svctest::SvcEncoderTest;

// One I420 picture of this size takes 176 * 144 * 3 / 2 = 38016 bytes, the unit in which Frames
// cuts up raw video.
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// The three lists are indexed by position in the pattern and must have equal lengths. That length
// is the pattern's, except for a pattern of 1, which is listed with two positions.
struct PatternCase {
    int gop;
    std::vector<int> ids;
    std::vector<bool> reorder;  // list-0 modification to long-term picture 0
    std::vector<bool> mark;     // marked as long-term picture 0
};

TEST(TemporalPattern, IdsAndReferenceCommandsByPosition)
{
    const PatternCase cases[] = {
        {1, {0, 0}, {false, false}, {false, false}},
        {2, {0, 1}, {false, false}, {false, false}},
        {4, {0, 2, 1, 2}, {true, true, true, false}, {true, false, false, false}},
        {8, {0, 3, 2, 3, 1, 3, 2, 3}, {true, true, true, false, true, false, false, false},
         {true, false, false, false, false, false, false, false}},
    };
    for (const PatternCase& c : cases) {
        x264_svc_encoder_t layer{};
        layer.i_temporal_gop = c.gop;
        // Two rounds of the pattern are run, to show that it repeats and is not tied to the first
        // pictures.
        for (std::size_t poc = 0; poc < 2 * c.ids.size(); ++poc) {
            layer.stream.i_poc = static_cast<int>(poc);
            // The same layer object is used for each position, so the call has to clear the
            // commands of the one before. In the pattern of 4, position 2 sets a list modification
            // and position 3 must be left with none.
            x264_init_temporal(&layer);
            const std::size_t pos = poc % c.ids.size();
            // The position is the picture order count modulo the pattern: count 6 in the pattern
            // of 4 is position 2, which has id 1.
            EXPECT_EQ(layer.i_temporal_id, c.ids[pos]) << "pattern " << c.gop << " position " << pos;
            EXPECT_EQ(layer.temporal_reorder.i_count, c.reorder[pos] ? 1 : 0) << c.gop << " " << pos;
            EXPECT_EQ(layer.temporal_mmco.i_count, c.mark[pos] ? 1 : 0) << c.gop << " " << pos;
            if (c.reorder[pos]) {
                // Operation 2 selects a long-term picture by number, and argument 0 is that
                // number. It puts the marked base layer picture first in the list.
                EXPECT_EQ(layer.temporal_reorder.operation[0], 2);
                EXPECT_EQ(layer.temporal_reorder.argument[0], 0);
            }
            if (c.mark[pos]) {
                // Operation 6 turns the current picture into a long-term reference, here under
                // index 0, so each marked picture replaces the one before it.
                EXPECT_EQ(layer.temporal_mmco.operation[0], 6);
                EXPECT_EQ(layer.temporal_mmco.argument[0], 0);
            }
        }
    }
    // Zero layers count as one, a pattern of a single picture. Otherwise each added layer doubles
    // the length: three layers give 1, 2, 4.
    EXPECT_EQ(x264_temporal_gop(0), 1);
    EXPECT_EQ(x264_temporal_gop(3), 4);
}

// The fields ffmpeg's trace_headers shows for each NAL unit, in order.
using Fields = std::multimap<std::string, long>;

std::vector<Fields> TraceHeaders(const std::string& path)
{
    // The stream is copied, not decoded, and the filter prints the header fields as it passes.
    // ffmpeg logs to stderr, so that is merged into the captured output.
    const std::string trace = h264test::RunCommand("ffmpeg -hide_banner -loglevel info -f h264 -i " + path +
                                                   " -c copy -bsf:v trace_headers -f null - 2>&1");
    std::vector<Fields> units;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tag = line.find("[trace_headers @ ");
        const std::size_t close = line.find("] ", tag);
        // A line without the tag gives npos for both searches, since a search that starts at npos
        // finds nothing.
        if (tag == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream words(line.substr(close + 2));
        std::string position;
        std::string name;
        std::string bits;
        std::string equals;
        long value = 0;
        // A field line reads as position, name, bits, equals sign and number. Headings and other
        // messages do not fit that form and are passed over.
        if (!(words >> position >> name >> bits >> equals >> value) || equals != "=") {
            continue;
        }
        // This is the first field of a NAL unit header, so it opens a new entry, and the fields
        // that follow belong to it.
        if (name == "forbidden_zero_bit") {
            units.emplace_back();
        }
        // Fields printed before the first unit have no entry to go to and are dropped.
        if (!units.empty()) {
            units.back().emplace(name, value);
        }
    }
    return units;
}

// A field that a unit does not carry gives -1 by default, which lets a test check that a command
// is absent.
long Field(const Fields& fields, const char* name, long absent = -1)
{
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : absent;
}

std::vector<unsigned char> FileBytes(const std::string& path)
{
    const std::string bytes = Quellin::test::ReadFile(path);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Planar I420 pictures of the test size laid end to end, one by one.
std::vector<Bytes> Frames(const std::vector<unsigned char>& planes)
{
    constexpr std::size_t kSize = kWidth * kHeight * 3 / 2;
    std::vector<Bytes> frames;
    // A last picture that is incomplete is left out, so a truncated file shows up as a lower
    // picture count.
    for (std::size_t at = 0; at + kSize <= planes.size(); at += kSize) {
        frames.emplace_back(planes.begin() + static_cast<std::ptrdiff_t>(at),
                            planes.begin() + static_cast<std::ptrdiff_t>(at + kSize));
    }
    return frames;
}

// ffmpeg's decode of an Annex B stream (-xerror): its pictures, or its errors.
struct FfmpegPictures {
    std::vector<Bytes> frames;
    std::string errors;
};

FfmpegPictures DecodeWithFfmpeg(const std::vector<unsigned char>& stream)
{
    // The process id keeps parallel test processes apart, and the name differs from m_streamPath,
    // so decoding does not overwrite a stream written by the fixture.
    const std::string base = ::testing::TempDir() + "zentrava_temporal_ffmpeg_" + std::to_string(getpid());
    std::FILE* file = std::fopen((base + ".264").c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(stream.data(), 1, stream.size(), file);
        std::fclose(file);
    }
    // Raw pictures arrive on stdout while messages go to a file of their own; mixed together, the
    // text would shift the picture boundaries.
    const std::string raw = h264test::RunCommand("ffmpeg -nostdin -v error -xerror -f h264 -i " + base +
                                                 ".264 -f rawvideo -pix_fmt yuv420p - 2>" + base + ".err");
    // The messages have to be read before the files are removed below. If the stream could not be
    // written, ffmpeg's complaint about its input ends up here.
    FfmpegPictures result{Frames(std::vector<unsigned char>(raw.begin(), raw.end())), Quellin::test::ReadFile(base + ".err")};
    std::remove((base + ".264").c_str());
    std::remove((base + ".err").c_str());
    return result;
}

// One coded picture with all its NAL units. Because the temporal id is kept beside the bytes, a
// layer can be dropped by leaving out whole pictures.
struct Picture {
    Bytes accessUnit;
    int temporalId;
};

class TemporalStream : public SvcEncoderTest {
protected:
    void TearDown() override
    {
        SvcEncoderTest::TearDown();
        // The dump appears on disk with a 0 in front of the name passed to x264. That is why
        // m_dump is a bare file name: a directory in it would end up behind the 0.
        std::remove(("0" + m_dump).c_str());
        std::remove(m_streamPath.c_str());
    }

    // Opens one layer of 176x144 with the temporal layers; x264 dumps its reconstruction.
    void Open(int temporalLayers, bool cabac)
    {
        x264_svc_param_t param = Parameters({{kWidth, kHeight, 300}});
        param.i_temporal_layers = temporalLayers;
        param.param.b_cabac = cabac ? 1 : 0;
        // x264 is handed a pointer into the fixture's own string, which lives as long as the test
        // does.
        param.param.psz_dump_yuv = m_dump.data();
        m_handle = x264_encoder_spatial_open(&param);
        ASSERT_NE(m_handle, nullptr);
    }

    // Picture i shows test content number i, so the input moves. The default of -1 matches no
    // index and requests no extra IDR picture.
    std::vector<Picture> EncodePictures(int count, int idrAt = -1)
    {
        std::vector<Picture> pictures;
        for (int i = 0; i < count; ++i) {
            x264_nal_t* nals = nullptr;
            int units = 0;
            // Each call must yield output at once; with a delay, the list would no longer line up
            // with the input. This is an EXPECT because a fatal assertion cannot be used in a
            // function that returns a value.
            EXPECT_GT(Encode(kWidth, kHeight, static_cast<unsigned>(i), i == idrAt, &nals, &units), 0);
            Picture picture{{}, m_temporalId};
            for (int n = 0; n < units; ++n) {
                // The bytes are copied out because x264 reuses its output buffers at the next
                // call.
                picture.accessUnit.insert(picture.accessUnit.end(), nals[n].p_payload,
                                          nals[n].p_payload + nals[n].i_payload);
            }
            pictures.push_back(std::move(picture));
        }
        return pictures;
    }

    std::string WriteStream(const std::vector<Picture>& pictures)
    {
        Bytes stream;
        for (const Picture& picture : pictures) {
            stream.insert(stream.end(), picture.accessUnit.begin(), picture.accessUnit.end());
        }
        // Opening for writing truncates, so repeated calls in one test leave only the latest
        // stream.
        std::FILE* file = std::fopen(m_streamPath.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            std::fwrite(stream.data(), 1, stream.size(), file);
            std::fclose(file);
        }
        return m_streamPath;
    }

    // The pictures x264 reconstructed, in coding order.
    std::vector<Bytes> Reconstruction() { return Frames(FileBytes("0" + m_dump)); }

    // One file per process: tests run in parallel.
    std::string m_dump = "zentrava_temporal_recon_" + std::to_string(getpid()) + ".yuv";
    std::string m_streamPath = ::testing::TempDir() + "zentrava_temporal_" + std::to_string(getpid()) + ".264";
};

// The project's decoder (a synchronous decoder object fed whole access units): its pictures.
std::vector<Bytes> DecodeWithOurDecoder(const std::vector<Picture>& pictures)
{
    auto* sink = new Quellin::CTestDelivery();
    qlVideo::qlH26xDecoder* decoder = createQlDecoder(qlVideo::qlH264, qlVideo::qlSync);
    EXPECT_NE(decoder, nullptr);
    decoder->setDestination(sink);
    decoder->start();
    decoder->decompress(nullptr);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(decoder->decodeFrame(pictures[i].accessUnit.data(), pictures[i].accessUnit.size(),
                                       static_cast<unsigned>(i) * 3000),
                  qlVideo::QL_OK)
            << "picture " << i;
    }
    // The decoder is stopped and released before the pictures are collected. The sink goes last,
    // since the loop below still reads from it.
    decoder->stop();
    decoder->Release();
    std::vector<Bytes> frames;
    for (const Quellin::CTestDelivery::Picture& picture : sink->pictures()) {
        frames.emplace_back(picture.i420.begin(), picture.i420.end());
    }
    sink->Release();
    return frames;
}

struct LayersCase {
    const char* name;
    int temporalLayers;
    bool cabac;
};

void PrintTo(const LayersCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter is added here and not in TemporalStream, so that the same fixture also serves the
// tests without parameters.
class TemporalLayers : public TemporalStream, public testing::WithParamInterface<LayersCase> {};

TEST_P(TemporalLayers, HeadersIdsAndReferencesFollowThePattern)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    const int layers = GetParam().temporalLayers;
    // Two, three and four layers give patterns of 2, 4 and 8 pictures.
    const int gop = 1 << (layers - 1);
    Open(layers, GetParam().cabac);
    // Two full patterns and the start of a third, so the base layer picture is marked again after
    // the IDR picture. For four layers that is 19 pictures, with pattern starts at 0, 8 and 16.
    const std::vector<Picture> pictures = EncodePictures(2 * gop + 3);
    const std::string path = WriteStream(pictures);

    // ffmpeg reads the headers the pattern asks for.
    const std::vector<Fields> units = TraceHeaders(path);
    ASSERT_FALSE(units.empty());
    std::size_t picture = 0;
    std::vector<long> frameNums;
    for (const Fields& unit : units) {
        const long type = Field(unit, "nal_unit_type");
        if (type == 7) {
            // Longer patterns hold the long-term base picture and one short-term picture. With two
            // layers the last reference picture is enough.
            EXPECT_EQ(Field(unit, "max_num_ref_frames"), layers == 2 ? 1 : 2);
            // Dropping the middle layers removes reference pictures and leaves holes in frame_num,
            // which the SPS has to permit. With two layers only unreferenced pictures can be
            // dropped, and no hole arises.
            EXPECT_EQ(Field(unit, "gaps_in_frame_num_allowed_flag"), gop >= 4 ? 1 : 0);
        }
        if (type != 1 && type != 5) {
            continue;
        }
        // Each slice unit is counted as one picture, so a picture split into slices would run past
        // the list and stop here.
        ASSERT_LT(picture, pictures.size());
        const int pos = static_cast<int>(picture % static_cast<std::size_t>(gop));
        SCOPED_TRACE("picture " + std::to_string(picture) + " position " + std::to_string(pos));
        // Odd positions carry the highest temporal id and nothing refers to them. An IDR picture
        // is a reference wherever it stands.
        EXPECT_EQ(Field(unit, "nal_ref_idc") == 0, type == 1 && pos % 2 == 1);
        frameNums.push_back(Field(unit, "frame_num"));
        if (type == 5) {
            // An IDR slice has no marking commands; it becomes the long-term picture through this
            // flag instead.
            EXPECT_EQ(Field(unit, "long_term_reference_flag"), gop >= 4 ? 1 : 0);
        } else {
            // Position 4 exists only in the pattern of 8, where it has id 1 and must refer to the
            // base picture. Position 0 reaches this branch from the second pattern on, as the
            // first is the IDR picture.
            const bool reorder = gop >= 4 && (pos == 0 || pos == 1 || pos == 2 || (gop == 8 && pos == 4));
            EXPECT_EQ(Field(unit, "ref_pic_list_modification_flag_l0"), reorder ? 1 : 0);
            if (reorder) {
                EXPECT_EQ(Field(unit, "modification_of_pic_nums_idc"), 2);
                EXPECT_EQ(Field(unit, "long_term_pic_num"), 0);
            }
            const bool mark = gop >= 4 && pos == 0;
            // Where nothing is marked the field is absent from the header, so -1 is expected.
            EXPECT_EQ(Field(unit, "memory_management_control_operation"), mark ? 6 : -1);
            if (mark) {
                EXPECT_EQ(Field(unit, "long_term_frame_idx"), 0);
            }
        }
        // The rows start at two layers, hence the index layers - 2. Shorter rows are padded with
        // zeros that are not read, because the position stays below the pattern length.
        static const int kIds[3][8] = {{0, 1}, {0, 2, 1, 2}, {0, 3, 2, 3, 1, 3, 2, 3}};
        EXPECT_EQ(pictures[picture].temporalId, kIds[layers - 2][pos]);
        ++picture;
    }
    EXPECT_EQ(picture, pictures.size());
    // Only reference pictures move frame_num on: after an odd position it repeats.
    for (std::size_t i = 1; i < frameNums.size(); ++i) {
        // All patterns here have even length, so an odd index always follows a reference picture.
        // The sequence runs 0, 1, 1, 2, 2, 3, 3 and would wrap at 16.
        const bool afterReference = i % 2 == 1;
        EXPECT_EQ(frameNums[i], (frameNums[i - 1] + (afterReference ? 1 : 0)) % 16) << i;
    }

    // The reference structure: ffmpeg decodes to x264's own reconstruction, picture for picture.
    const std::vector<Bytes> reconstruction = Reconstruction();
    // The dump must hold one picture for each input before the contents are compared.
    ASSERT_EQ(reconstruction.size(), pictures.size());
    const FfmpegPictures whole = DecodeWithFfmpeg(FileBytes(path));
    EXPECT_EQ(whole.errors, "");
    // If a header named another reference than the one x264 predicted from, the decoded samples
    // would drift from the reconstruction. The plain comparison keeps a failure from printing
    // whole pictures.
    EXPECT_TRUE(whole.frames == reconstruction);
}

TEST_P(TemporalLayers, DroppingTheUpperLayersLeavesDecodableStreams)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    const int layers = GetParam().temporalLayers;
    const int gop = 1 << (layers - 1);
    Open(layers, GetParam().cabac);
    const std::vector<Picture> pictures = EncodePictures(2 * gop + 4);
    const std::vector<Bytes> reconstruction = Reconstruction();
    ASSERT_EQ(reconstruction.size(), pictures.size());
    // Each round keeps one layer more, from the base layer alone up to the full stream.
    for (int top = 0; top < layers; ++top) {
        SCOPED_TRACE("temporal ids up to " + std::to_string(top));
        std::vector<Picture> kept;
        std::vector<Bytes> expected;
        std::vector<unsigned char> stream;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i].temporalId <= top) {
                kept.push_back(pictures[i]);
                // The expected pictures come from the encoding of the full stream. A kept picture
                // must decode to the same samples without the dropped ones, which holds only if it
                // never refers to a higher layer.
                expected.push_back(reconstruction[i]);
                stream.insert(stream.end(), pictures[i].accessUnit.begin(), pictures[i].accessUnit.end());
            }
        }
        // N / 2^(T - 1 - t) pictures, rounded up for the pattern the sequence starts.
        const std::size_t step = static_cast<std::size_t>(1) << (layers - 1 - top);
        // With four layers and ids up to 1 the step is 4, and 20 pictures leave (20 + 3) / 4 = 5:
        // numbers 0, 4, 8, 12 and 16.
        EXPECT_EQ(kept.size(), (pictures.size() + step - 1) / step);
        const FfmpegPictures ffmpeg = DecodeWithFfmpeg(stream);
        // The missing frame numbers must not count as errors, as the SPS announces that they may
        // occur.
        EXPECT_EQ(ffmpeg.errors, "");
        EXPECT_TRUE(ffmpeg.frames == expected) << ffmpeg.frames.size() << " pictures";
        // The project's decoder is held against ffmpeg's pictures, so both have to handle the
        // holes in the same way.
        EXPECT_TRUE(DecodeWithOurDecoder(kept) == ffmpeg.frames);
    }
}

// Four layers run with both entropy coders, since the slice data after the same header commands is
// coded differently. The names become part of the test names.
INSTANTIATE_TEST_SUITE_P(Layers, TemporalLayers,
                         testing::Values(LayersCase{"TwoCavlc", 2, false}, LayersCase{"ThreeCavlc", 3, false},
                                         LayersCase{"FourCavlc", 4, false}, LayersCase{"FourCabac", 4, true}),
                         [](const testing::TestParamInfo<LayersCase>& info) { return std::string(info.param.name); });

TEST_F(TemporalStream, ForcedIdrPictureRestartsThePattern)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    Open(4, false);
    const std::vector<Picture> pictures = EncodePictures(12, 5);
    std::vector<int> ids;
    for (const Picture& picture : pictures) {
        ids.push_back(picture.temporalId);
    }
    // Picture 5 would have id 3 in an undisturbed pattern. As an IDR picture it starts again at 0,
    // and the following pictures count from there: picture 9 is at position 4 and gets id 1.
    EXPECT_EQ(ids, (std::vector<int>{0, 3, 2, 3, 1, 0, 3, 2, 3, 1, 3, 2}));
    std::vector<unsigned char> stream;
    for (const Picture& picture : pictures) {
        stream.insert(stream.end(), picture.accessUnit.begin(), picture.accessUnit.end());
    }
    const FfmpegPictures ffmpeg = DecodeWithFfmpeg(stream);
    EXPECT_EQ(ffmpeg.errors, "");
    // The pictures after the IDR must refer to the new base picture and not to one coded before
    // it, or the two would differ.
    EXPECT_TRUE(ffmpeg.frames == Reconstruction());
}

TEST_F(TemporalStream, NoVersionSeiInLayeredStreamsAndOneMessageAnEncoder)
{
    Open(2, false);
    const std::vector<Picture> pictures = EncodePictures(2);
    const std::string text = "x264 - core";
    // The search returns the end of the range when the text is absent. The first picture is
    // enough, because x264 writes its version message at the start of the stream.
    EXPECT_EQ(std::search(pictures[0].accessUnit.begin(), pictures[0].accessUnit.end(), text.begin(), text.end()),
              pictures[0].accessUnit.end());
    // Two pictures were coded but the notice is logged once. It is counted before the next encoder
    // opens, so the figure belongs to this one alone.
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "2 Don't write SEI_USER_DATA_UNREGISTERED in SVC!\n"), 1);

    // A plain encoder keeps x264's version SEI.
    x264_encoder_spatial_close(m_handle);
    // Open overwrites the handle, so the old encoder is closed first and the pointer cleared,
    // leaving nothing that refers to a closed encoder.
    m_handle = nullptr;
    Open(1, false);
    const std::vector<Picture> plain = EncodePictures(1);
    EXPECT_NE(std::search(plain[0].accessUnit.begin(), plain[0].accessUnit.end(), text.begin(), text.end()),
              plain[0].accessUnit.end());
}

TEST_F(TemporalStream, MoreThanFourTemporalLayersDoNotOpen)
{
    x264_svc_param_t param = Parameters({{kWidth, kHeight, 300}});
    // A negative count is refused with the same wording as one that is too large. Zero is not
    // among the refused values, as it counts as one layer.
    for (const int layers : {5, -1}) {
        param.i_temporal_layers = layers;
        testing::internal::CaptureStderr();
        EXPECT_EQ(x264_encoder_spatial_open(&param), nullptr) << layers;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "x264 [error]: Error: temporal layers " + std::to_string(layers) + " exceed max value 4\n");
    }
}

// On a still picture at a constant rate factor every picture would get the same QP; each gets the
// offset of its position instead (patterns of 4 and 8: -3, +1, 0, +1, -1, +1, 0, +1; none for 2),
// by the count of pictures coded since open, which an IDR picture does not restart. The first
// slice's QP shows it, once rate control has settled after the start and after the IDR picture.
TEST_F(TemporalStream, QpOffsetsFollowThePositionInTheRunningPictureCount)
{
    KIT_REQUIRE_PROGRAM("ffmpeg");
    constexpr int kPictures = 56;
    constexpr int kIdrAt = 21;  // position 5 of 8, 1 of 4: the count and the picture order differ
    // Pictures 14 to 20 and 35 to 55 are judged, 28 in all; those nearer to the start or to the
    // IDR picture are ignored.
    constexpr int kSettle = 14;
    static const int kOffsets[8] = {-3, 1, 0, 1, -1, 1, 0, 1};
    for (const int layers : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(layers) + " temporal layers");
        const int gop = 1 << (layers - 1);
        x264_svc_param_t param = Parameters({{kWidth, kHeight, 300}});
        param.i_temporal_layers = layers;
        // A constant rate factor without a buffer limit takes the bitrate out of the decision, so
        // the QP does not react to the size of earlier pictures.
        param.param.rc.i_rc_method = X264_RC_CRF;
        param.param.rc.f_rf_constant = 26;
        param.param.rc.i_vbv_max_bitrate = 0;
        param.param.rc.i_vbv_buffer_size = 0;
        param.param.rc.i_aq_mode = X264_AQ_VARIANCE;
        m_handle = x264_encoder_spatial_open(&param);
        ASSERT_NE(m_handle, nullptr);
        std::vector<Picture> pictures;
        for (int i = 0; i < kPictures; ++i) {
            x264_nal_t* nals = nullptr;
            int units = 0;
            // The picture number stays 0, which makes the input a still picture.
            ASSERT_GT(Encode(kWidth, kHeight, 0, i == kIdrAt, &nals, &units), 0);
            Picture picture{{}, m_temporalId};
            for (int n = 0; n < units; ++n) {
                picture.accessUnit.insert(picture.accessUnit.end(), nals[n].p_payload,
                                          nals[n].p_payload + nals[n].i_payload);
            }
            pictures.push_back(std::move(picture));
        }
        std::vector<long> qps;
        long initialQp = 26;
        for (const Fields& unit : TraceHeaders(WriteStream(pictures))) {
            const long type = Field(unit, "nal_unit_type");
            if (type == 8) {
                // The PPS holds the starting QP less 26, and each slice adds its own delta to it.
                initialQp = 26 + Field(unit, "pic_init_qp_minus26");
            } else if ((type == 1 || type == 5) && Field(unit, "first_mb_in_slice") == 0) {
                qps.push_back(initialQp + Field(unit, "slice_qp_delta"));
            }
        }
        ASSERT_EQ(qps.size(), static_cast<std::size_t>(kPictures));
        std::vector<long> bases;  // the QP less the offset, of the settled pictures
        std::ostringstream seen;
        for (int i = 0; i < kPictures; ++i) {
            seen << qps[static_cast<std::size_t>(i)] << ' ';
            if ((i >= kSettle && i < kIdrAt) || i >= kIdrAt + kSettle) {
                // The index is the running count and not the distance from the IDR picture.
                // Picture 40 is at position 0 of 8, so an offset of -3 is removed and its base is
                // QP + 3; picture 44 is at position 4 and has -1 removed. The pattern of 4 uses
                // the first four entries.
                bases.push_back(qps[static_cast<std::size_t>(i)] - (gop >= 4 ? kOffsets[i % gop] : 0));
            }
        }
        // If the offsets explain all the variation, the remaining bases are equal. The QPs are
        // printed on failure so that the pattern can be seen.
        EXPECT_EQ(std::count(bases.begin(), bases.end(), bases.front()), static_cast<long>(bases.size()))
            << "first-slice QPs: " << seen.str();
        x264_encoder_spatial_close(m_handle);
        m_handle = nullptr;
    }
}

// A call that finds x264 with no picture to code, none queued and none in its lookahead, warns;
// x264 holding pictures in its lookahead does not.
TEST_F(TemporalStream, ACallWithNoPictureToCodeWarns)
{
    const std::string warning =
        "1 x264_encoder_frame_end with ( !h->frames.current[0] && x264_lookahead_is_empty( h ) ) Not supported for "
        "MSS!!!!\n";
    x264_svc_param_t param = Parameters({{kWidth, kHeight, 300}});
    param.param.rc.i_lookahead = 4;  // x264 holds the first pictures back
    param.param.rc.b_mb_tree = 1;
    // The separate lookahead thread and sliced threading are switched off, so what is held back
    // depends on the lookahead length alone.
    param.param.i_sync_lookahead = 0;
    param.param.b_sliced_threads = 0;
    m_handle = x264_encoder_spatial_open(&param);
    ASSERT_NE(m_handle, nullptr);
    x264_nal_t* nals = nullptr;
    int units = 0;
    // A result of 0 means that no units came out, though the picture was accepted: the next line
    // finds it waiting inside x264.
    EXPECT_EQ(Encode(kWidth, kHeight, 0, false, &nals, &units), 0);
    EXPECT_EQ(x264_encoder_delayed_frames(m_handle->h), 1);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), warning), 0);
    x264_encoder_spatial_close(m_handle);
    m_handle = nullptr;

    Open(3, false);
    // No picture has been passed in since opening, so both the queue and the lookahead are empty,
    // and a coded size of 0 has to warn.
    x264_svc_layer_check_coded(m_handle, 0);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), warning), 1);
    // A size above 0 ends the matter without a warning, so the count stays at 1.
    x264_svc_layer_check_coded(m_handle, 120);  // a picture was coded
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), warning), 1);
}

TEST(TemporalOption, ParsesAWholeNumber)
{
    x264_svc_param_t param;
    x264_svc_param_default(&param);
    EXPECT_EQ(param.i_temporal_layers, 1);
    EXPECT_EQ(x264_svc_param_parse(&param, "temporal", "3"), 0);
    EXPECT_EQ(param.i_temporal_layers, 3);
    EXPECT_EQ(x264_svc_param_parse(&param, "temporal", "three"), X264_PARAM_BAD_VALUE);
    // The whole text has to be a number; the leading 2 is not accepted on its own.
    EXPECT_EQ(x264_svc_param_parse(&param, "temporal", "2x"), X264_PARAM_BAD_VALUE);
    // A rejected value leaves the setting as it was, here the 3 parsed before.
    EXPECT_EQ(param.i_temporal_layers, 3);
    // Names that are not layer options are passed on to x264's own parser and land in the embedded
    // x264 parameters.
    EXPECT_EQ(x264_svc_param_parse(&param, "bitrate", "500"), 0);  // x264's own options
    EXPECT_EQ(param.param.rc.i_bitrate, 500);
}

}  // namespace
