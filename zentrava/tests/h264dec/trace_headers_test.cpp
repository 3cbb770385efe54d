// Compares the parameter sets and slice headers the decoder core parses
// (dumped by tools/h264-trace) with ffmpeg's trace_headers bitstream filter,
// on streams made by the x264 encoder (tools/h264-trace/make-corpus.sh) and on
// streams written here with the features x264 does not use.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "h264dec/Corpus.h"
#include "h264dec/Shell.h"
#include "h264dec/StreamWriter.h"
#include "h264dec/Source/tables.h"

namespace {

using namespace h264test;
namespace fs = std::filesystem;

// One parameter set or slice header: its title and its "name = value" lines in stream order. Both
// parsers reduce their text to this form, so Difference can compare by position without knowing
// the syntax.
struct Section {
    std::string kind;
    std::vector<std::string> lines;
};

// Rebuilds a scaling list (zig-zag order) from its delta_scale values.
std::string ScalingList(const std::vector<int64_t>& deltas, uint32_t size)
{
    // H.264 starts each list from 8, so the first delta is relative to 8 and not to 0.
    int64_t last = 8;
    int64_t next = 8;
    size_t k = 0;
    std::string values;
    for (uint32_t j = 0; j < size; ++j) {
        if (next != 0) {
            // Once next is 0 no more deltas are taken and the last value repeats to the end.
            // Deltas 10, 10, -5, -23 give 18, 28, 23 and then 0, so the remaining entries stay 23.
            int64_t delta = k < deltas.size() ? deltas[k++] : 0;
            // The remainder of a negative number is negative in C++, hence the added 256: a sum of
            // -6 becomes 250.
            next = ((last + delta) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
        values += (j ? "," : "") + std::to_string(last);
    }
    return "scaling_list = " + values;
}

// ffmpeg's trace: "[trace_headers @ 0x...] <bit> <name> <bits> = <value>" per
// element, a title line per unit; the extradata repeats the first units (and
// is all there is of a stream whose slices ffmpeg's parser drops).
std::vector<Section> ParseFfmpeg(const std::string& text, int* pictures, bool extradata)
{
    static const std::regex field(R"(^\d+\s+(\S+)\s+[01]*\s*=\s*(-?\d+)$)");
    static const std::map<std::string, std::string> kinds = {{"Sequence Parameter Set", "Sequence Parameter Set"},
                                                             {"Picture Parameter Set", "Picture Parameter Set"},
                                                             {"Slice Header", "Slice Header"}};
    // Elements dropped from ffmpeg's side so that both sides list the same names. If the trace
    // tool starts to print one of them, its entry here has to go, or the streams will differ.
    static const std::vector<std::string> skipped = {"forbidden_zero_bit", "constraint_set4_flag",
                                                     "constraint_set5_flag", "reserved_zero_2bits",
                                                     "rbsp_stop_one_bit", "rbsp_alignment_zero_bit",
                                                     "cabac_alignment_one_bit"};
    std::vector<Section> sections;
    // Points into sections, whose push_back may move the elements, so it is set again straight
    // after each push. Null means that the current unit is not collected and its fields are
    // ignored.
    Section* current = nullptr;
    bool inExtradata = false;
    std::vector<int64_t> deltas;
    uint32_t listSize = 0;
    // ffmpeg marks no end of a scaling list, so the pending list is written out when something
    // other than a delta follows: the next element, a title or the end of the text. A listSize of
    // 0 means that none is pending.
    auto flushList = [&]() {
        if (listSize != 0 && current != nullptr) {
            current->lines.push_back(ScalingList(deltas, listSize));
        }
        deltas.clear();
        listSize = 0;
    };
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos) {
            continue;
        }
        // Cuts off everything up to the bracket that closes the tag, including the address, which
        // differs from run to run.
        line = line.substr(line.find("] ", tag) + 2);
        std::smatch m;
        // A tagged line that is not a field counts as a title. It ends the open section even when
        // the new unit is of a kind that is not compared, so that unit's fields cannot end up in
        // the section before it.
        if (!std::regex_match(line, m, field)) {
            flushList();
            current = nullptr;
            if (line == "Extradata") {
                inExtradata = true;
            } else if (line.rfind("Packet:", 0) == 0) {
                // Takes units from the extradata or from the packets, never from both, since the
                // repeated parameter sets would otherwise appear twice.
                inExtradata = false;
            } else if (inExtradata == extradata && kinds.count(line)) {
                sections.push_back({kinds.at(line), {}});
                current = &sections.back();
            }
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        std::string name = m[1];
        int64_t value = std::stoll(m[2]);
        if (name.rfind("delta_scale", 0) == 0) {
            deltas.push_back(value);
            continue;
        }
        // Has to come before the skip test and the push below: a skipped element such as the stop
        // bit also ends a list, and the list's line must stand between its flag and the next
        // element.
        flushList();
        if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) {
            continue;
        }
        // Slice types 5 to 9 mean the same as 0 to 4, with the added promise that the whole
        // picture has that type; 7 becomes 2.
        if (name == "slice_type") {
            value %= 5;
        }
        // A slice that starts at macroblock 0 is taken as a new picture. That holds for streams
        // without redundant slices, and the count is used only for the x264 streams.
        if (name == "first_mb_in_slice" && value == 0) {
            ++*pictures;
        }
        static const std::regex listFlag(R"(^(seq|pic)_scaling_list_present_flag\[(\d+)\]$)");
        std::smatch lm;
        current->lines.push_back(name + " = " + std::to_string(value));
        // A present flag of 1 announces the deltas of that list: indices 0 to 5 have 16 entries,
        // higher ones 64. The deltas gathered from here on belong to it.
        if (value == 1 && std::regex_match(name, lm, listFlag)) {
            listSize = std::stoi(lm[2]) < 6 ? 16 : 64;
        }
    }
    flushList();
    return sections;
}

// Each line without " = " opens a section. As the tool's error output is merged into the text, a
// message from it becomes a section of its own and shows up as a difference.
std::vector<Section> ParseTrace(const std::string& text)
{
    std::vector<Section> sections;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" = ") == std::string::npos) {
            sections.push_back({line, {}});
        } else if (!sections.empty()) {
            sections.back().lines.push_back(line);
        }
    }
    return sections;
}

// Empty when equal; else where the two first differ.
std::string Difference(const std::vector<Section>& ours, const std::vector<Section>& theirs)
{
    // Runs to the end of the longer side, so a surplus section at the end is reported too and not
    // silently passed over.
    for (size_t i = 0; i < ours.size() || i < theirs.size(); ++i) {
        if (i >= ours.size() || i >= theirs.size()) {
            return "section " + std::to_string(i) + ": " + (i >= ours.size() ? "missing in ours" : "extra in ours");
        }
        if (ours[i].kind != theirs[i].kind) {
            return "section " + std::to_string(i) + ": ours " + ours[i].kind + ", ffmpeg " + theirs[i].kind;
        }
        for (size_t j = 0; j < ours[i].lines.size() || j < theirs[i].lines.size(); ++j) {
            std::string a = j < ours[i].lines.size() ? ours[i].lines[j] : "(none)";
            std::string b = j < theirs[i].lines.size() ? theirs[i].lines[j] : "(none)";
            if (a != b) {
                return "section " + std::to_string(i) + " (" + ours[i].kind + ") line " + std::to_string(j) +
                       ": ours '" + a + "', ffmpeg '" + b + "'";
            }
        }
    }
    return "";
}

// The outcome for one stream. Compare runs on a worker thread and only fills this in; the
// expectations are made from it later in the test's own thread.
struct Outcome {
    std::string file;
    std::string difference;
    size_t sections = 0;
    int pictures = 0;
    std::string pictureLines;
};

const fs::path kTool = fs::path(KIT_BINARY_DIR) / "bin" / "h264-trace";

// Streams with slice groups: ffmpeg's parser drops their slices (it does not
// take slice groups), so only the parameter sets are compared.
bool ParameterSetsOnly(const fs::path& stream)
{
    // Matches the start of the file name, so it depends on the name given to the slice group
    // stream in CraftedStreams; renaming that stream means changing this too.
    return stream.filename().string().rfind("slice_groups", 0) == 0;
}

Outcome Compare(const fs::path& stream)
{
    Outcome outcome;
    outcome.file = stream.filename().string();
    const bool parameterSetsOnly = ParameterSetsOnly(stream);
    // Copies the stream through the filter into the null output, so nothing is decoded. ffmpeg
    // logs the headers to its error output, hence the redirection.
    std::string ffmpeg = RunCommand("ffmpeg -hide_banner -nostdin -i " + Quote(stream) +
                             " -c copy -bsf:v trace_headers -f null - 2>&1");
    std::vector<Section> theirs = ParseFfmpeg(ffmpeg, &outcome.pictures, parameterSetsOnly);
    std::vector<Section> ours = ParseTrace(RunCommand(Quote(kTool) + " " + Quote(stream) + " 2>&1"));
    if (parameterSetsOnly) {
        // The tool still prints the slice headers here, while ffmpeg's side holds only what the
        // extradata has, so ours are removed before comparing.
        std::erase_if(ours, [](const Section& section) { return section.kind == "Slice Header"; });
    }
    // Two empty results would compare as equal, so the tests check this count as well.
    outcome.sections = theirs.size();
    outcome.difference = Difference(ours, theirs);
    outcome.pictureLines = RunCommand(Quote(kTool) + " --pictures " + Quote(stream) + " 2>&1");
    return outcome;
}

// Runs up to three comparisons at a time and waits for the whole batch before the next. Seven
// streams run as 3, 3 and 1. The futures are read in the order they were started, so the outcomes
// keep the order of the streams.
std::vector<Outcome> CompareAll(const std::vector<fs::path>& streams)
{
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < streams.size(); i += 3) {
        std::vector<std::future<Outcome>> batch;
        for (size_t j = i; j < streams.size() && j < i + 3; ++j) {
            batch.push_back(std::async(std::launch::async, Compare, streams[j]));
        }
        for (auto& f : batch) {
            outcomes.push_back(f.get());
        }
    }
    return outcomes;
}

// Picture order counts of the x264 streams: order count type 2, every picture
// a reference picture, so each picture counts 2 more than the last, from 0 at
// each IDR picture.
void ExpectEvenPocs(const Outcome& outcome)
{
    std::istringstream in(outcome.pictureLines);
    std::string line;
    int count = 0;
    int expected = 0;
    static const std::regex picture(R"(^picture frame_num = (\d+) poc = (-?\d+) idr = (\d) .*$)");
    while (std::getline(in, line)) {
        std::smatch m;
        // An assertion in a helper leaves only the helper, so the caller goes on with the next
        // stream.
        ASSERT_TRUE(std::regex_match(line, m, picture)) << outcome.file << ": " << line;
        if (std::stoi(m[3]) == 1) {
            // For IDR, P, P, IDR the expected counts are 0, 2, 4, 0.
            expected = 0;
        }
        EXPECT_EQ(std::stoi(m[2]), expected) << outcome.file << " picture " << count;
        expected += 2;
        ++count;
    }
    // Also ties the tool's number of pictures to ffmpeg's, so output that stops early fails even
    // if each line in it is right.
    EXPECT_EQ(count, outcome.pictures) << outcome.file;
}

TEST(TraceHeadersTest, X264StreamsParseAsFfmpegParsesThem)
{
    REQUIRE_PROGRAMS("ffmpeg", "x264");
    const ScratchDir scratch("h264-trace-test-x264");
    const fs::path& dir = scratch.path();
    fs::path script = fs::path(KIT_SOURCE_DIR) / "tools" / "h264-trace" / "make-corpus.sh";
    ASSERT_EQ(std::system((Quote(script) + " " + Quote(dir)).c_str()), 0);
    std::vector<fs::path> streams;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".264") {
            streams.push_back(entry.path());
        }
    }
    // The directory iterator gives no fixed order; sorting keeps the reports the same from run to
    // run.
    std::sort(streams.begin(), streams.end());
    // Guards against a script that succeeds but writes too few streams, which would let the loop
    // below pass with little or nothing compared.
    ASSERT_GE(streams.size(), 14u);
    for (const Outcome& outcome : CompareAll(streams)) {
        EXPECT_GT(outcome.sections, 2u) << outcome.file;
        EXPECT_EQ(outcome.difference, "") << outcome.file;
        ExpectEvenPocs(outcome);
    }
}

// Streams of features x264 leaves out.
struct Crafted {
    std::string name;
    SpsParams sps;
    // A slice finds its parameter set by using pic_parameter_set_id as an index here, so the set
    // with id n must be at position n.
    std::vector<PpsParams> ppss;
    std::vector<SliceParams> slices;
};

// A P slice of a non-IDR reference picture; type 5 also states that the whole picture is P.
SliceParams Ref(uint32_t frameNum, uint32_t pocLsb = 0)
{
    SliceParams s;
    s.nal_unit_type = 1;
    s.nal_ref_idc = 2;
    s.slice_type = 5;
    s.frame_num = frameNum;
    s.pic_order_cnt_lsb = pocLsb;
    return s;
}

std::vector<Crafted> CraftedStreams()
{
    std::vector<Crafted> streams;
    {
        // Long-term references, every memory management operation, reordering.
        Crafted c{"mmco_reordering", {}, {{}}, {}};
        c.sps.num_ref_frames = 4;
        c.sps.pic_order_cnt_type = 0;
        c.sps.log2_max_pic_order_cnt_lsb_minus4 = 4;
        // Gives frame_num 4 + 4 = 8 bits, so picture numbers wrap at 256. The reordering in frame
        // 3 relies on this.
        c.sps.log2_max_frame_num_minus4 = 4;
        c.ppss[0].num_ref_idx_l0_default_active_minus1 = 1;
        SliceParams idr;
        idr.long_term_reference_flag = 1;
        c.slices.push_back(idr);
        SliceParams s = Ref(1, 2);
        // Only the IDR picture can be referenced yet, so the default of two active references is
        // overridden with one.
        s.override = true;
        s.num_ref_idx_l0_active_minus1 = 0;
        s.adaptive = true;
        s.mmco = {{4, 3}};
        c.slices.push_back(s);
        s = Ref(2, 4);
        s.reorderingFlag = true;
        // Puts long-term picture 0, the IDR, first, then the short-term picture 2 - (0 + 1) = 1.
        s.reordering = {{2, 0}, {0, 0}};
        s.adaptive = true;
        // Operation 3 turns picture 2 - (0 + 1) = 1 into long-term index 1, which the limit of 3
        // indices set in the previous slice permits.
        s.mmco = {{3, 0, 1}};
        c.slices.push_back(s);
        // Frame 2 is still a short-term reference here, so the stream also
        // decodes: 3 + 255 wraps to its picture number 2.
        s = Ref(3, 6);
        s.reorderingFlag = true;
        s.reordering = {{1, 254}};
        s.adaptive = true;
        // Drops long-term picture 0, then short-term picture 3 - (0 + 1) = 2, and keeps the
        // current picture as long-term index 2. Long-term indices 1 and 2 remain for the next
        // slice.
        s.mmco = {{2, 0}, {1, 0}, {6, 2}};
        c.slices.push_back(s);
        s = Ref(4, 8);
        s.adaptive = true;
        // Operation 5 drops all references and makes this picture count as frame 0, which is why
        // the next slice has frame_num 1 and a single active reference.
        s.mmco = {{5}};
        c.slices.push_back(s);
        s = Ref(1, 2);
        s.override = true;
        s.num_ref_idx_l0_active_minus1 = 0;
        c.slices.push_back(s);
        streams.push_back(c);
    }
    {
        // Order count type 1 with deltas, weights, deblocking variants.
        Crafted c{"poc1_weights", {}, {{}}, {}};
        c.sps.num_ref_frames = 2;
        c.sps.pic_order_cnt_type = 1;
        c.sps.offset_for_ref_frame = {2, -3, 7};
        c.sps.offset_for_non_ref_pic = -5;
        c.sps.offset_for_top_to_bottom_field = 1;
        c.ppss[0].bottom_field_pic_order_in_frame_present_flag = 1;
        c.ppss[0].weighted_pred_flag = 1;
        c.ppss[0].num_ref_idx_l0_default_active_minus1 = 1;
        c.ppss[0].redundant_pic_cnt_present_flag = 1;
        SliceParams idr;
        idr.delta_pic_order_cnt[0] = 3;
        idr.delta_pic_order_cnt[1] = -2;
        idr.disable_deblocking_filter_idc = 1;
        c.slices.push_back(idr);
        SliceParams s = Ref(1);
        s.override = true;
        s.num_ref_idx_l0_active_minus1 = 0;
        s.delta_pic_order_cnt[0] = -1;
        s.luma_log2_weight_denom = 5;
        s.chroma_log2_weight_denom = 3;
        // The weight table needs one entry for each active reference: one here after the override,
        // two in the next slice, which uses the default.
        s.weights.resize(1);
        s.weights[0].luma = true;
        s.weights[0].lumaWeight = -20;
        s.weights[0].lumaOffset = 7;
        s.weights[0].chroma = true;
        s.weights[0].chromaWeight[0] = 9;
        s.weights[0].chromaOffset[1] = -128;
        s.disable_deblocking_filter_idc = 2;
        // -6 and 6 are the ends of the range allowed for both filter offsets.
        s.slice_alpha_c0_offset_div2 = -6;
        s.slice_beta_offset_div2 = 6;
        c.slices.push_back(s);
        s = Ref(2);
        s.luma_log2_weight_denom = 0;
        s.weights.resize(2);
        s.weights[1].luma = true;
        s.weights[1].lumaWeight = 127;
        s.slice_qp_delta = -12;
        c.slices.push_back(s);
        // Sends the same slice once more as a redundant copy; apart from this count its header is
        // unchanged.
        s.redundant_pic_cnt = 5;
        c.slices.push_back(s);
        streams.push_back(c);
    }
    {
        // Slice groups of every map type (baseline).
        Crafted c{"slice_groups", {}, {}, {}};
        c.sps.width_mbs = 4;
        c.sps.height_map_units = 2;
        c.sps.num_ref_frames = 1;
        PpsParams base;
        base.num_slice_groups_minus1 = 2;
        const uint32_t types[] = {0, 1, 2, 3, 4, 5, 6};
        for (uint32_t id = 0; id < 7; ++id) {
            PpsParams p = base;
            p.pic_parameter_set_id = id;
            p.slice_group_map_type = types[id];
            // The standard allows map types 3 to 5 with exactly two slice groups, so the three of
            // the base set are reduced. A change rate of 3 and a cycle of 2 put 6 of the 8 map
            // units into the changing group.
            if (types[id] >= 3 && types[id] <= 5) {
                p.num_slice_groups_minus1 = 1;
                p.slice_group_change_direction_flag = id % 2;
                p.slice_group_change_rate_minus1 = 2;
            }
            p.run_length_minus1 = {0, 2, 1};
            p.rectangles = {{0, 5}, {2, 7}};
            // One entry for each of the 4 x 2 map units, so it has to change along with the
            // picture size above.
            p.slice_group_id = {0, 1, 2, 2, 1, 0, 0, 1};
            c.ppss.push_back(p);
        }
        SliceParams idr;
        idr.pic_parameter_set_id = 1;
        idr.mbCount = 3;
        c.slices.push_back(idr);
        for (uint32_t id = 0; id < 7; ++id) {
            SliceParams s = Ref(1 + id);
            s.pic_parameter_set_id = id;
            s.slice_group_change_cycle = 2;
            s.mbCount = 2;
            c.slices.push_back(s);
        }
        streams.push_back(c);
    }
    {
        // Scaling lists in the SPS and the PPS, VUI with NAL HRD (high).
        Crafted c{"scaling_vui", {}, {{}}, {}};
        c.sps.profile_idc = 100;
        c.sps.scaling_matrix_present = true;
        // 8 - 8 = 0 at the very first entry is how H.264 signals the default list. The rebuilt
        // line then holds sixteen times 8.
        c.sps.scaling[0] = {true, {-8}};
        // Gives 12, 10, 11, 11, 11, 14; the last delta brings the sum to 0, so 14 repeats over the
        // other ten entries.
        c.sps.scaling[2] = {true, {4, -2, 1, 0, 0, 3, -14}};
        c.sps.scaling[7] = {true, {10, 10, -5, -23}};
        c.sps.vui = true;
        c.sps.vui_nal_hrd = true;
        c.sps.hrd_cpb_cnt_minus1 = 2;
        c.sps.cropping = true;
        c.sps.crop[0] = 1;
        c.sps.crop[3] = 3;
        c.ppss[0].trailing = true;
        c.ppss[0].transform_8x8_mode_flag = 1;
        c.ppss[0].second_chroma_qp_index_offset = -7;
        c.ppss[0].chroma_qp_index_offset = 4;
        c.slices.push_back(SliceParams{});
        streams.push_back(c);
    }
    return streams;
}

TEST(TraceHeadersTest, WrittenStreamsParseAsFfmpegParsesThem)
{
    REQUIRE_PROGRAMS("ffmpeg");
    const ScratchDir scratch("h264-trace-test-written");
    const fs::path& dir = scratch.path();
    std::vector<fs::path> streams;
    for (const Crafted& c : CraftedStreams()) {
        std::vector<uint8_t> bytes = SpsNal(c.sps);
        for (const PpsParams& pps : c.ppss) {
            bytes = Concat({bytes, PpsNal(pps)});
        }
        for (const SliceParams& slice : c.slices) {
            const PpsParams& pps = c.ppss[slice.pic_parameter_set_id];
            bytes = Concat({bytes, SliceNal(slice, c.sps, pps)});
        }
        fs::path path = dir / (c.name + ".264");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the programs read it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        streams.push_back(path);
    }
    // Picture order counts are not checked here, because these streams do not follow the rule of
    // steps of two.
    for (const Outcome& outcome : CompareAll(streams)) {
        EXPECT_GT(outcome.sections, 2u) << outcome.file;
        EXPECT_EQ(outcome.difference, "") << outcome.file;
    }
}

}  // namespace
