// bench-lib: zentrava_static
// Frames per second and bitrate of the encoder object (synchronous mode, one x264 thread, RTP
// packets to a destination that only counts them) and of libx264 called directly on the same
// pictures with the parameters the object gives x264: one x264 encoder per spatial layer, each
// lower layer coding the picture reduced by point sampling, and with temporal layers the same
// references (x264 is told to forget the pictures the pattern does not predict from). Both count
// the bytes of the NAL units without start codes or RTP headers, in total and per spatial layer.
//
// The clip comes from ZENTRAVA_BENCH_YUV ("path:WIDTHxHEIGHT:KBPS[:TEMPORAL[:SPATIAL]]", raw
// I420, as encoder.sh passes it); without it, generated clips. With SPATIAL layers the picture
// sizes and the share of KBPS halve downwards from the clip's. --once=object|x264 codes the clip
// once on one side, for callgrind (encoder.sh counts EncodePictures), and prints the bitrate of each
// layer; --once=floor codes it with libx264 at the constant quantiser 51, the highest H.264 has,
// which shows what each layer of that clip costs at the quantiser rate control cannot go past.
// --vbv-pictures=N gives libx264's side a VBV buffer of N pictures at the layer's bitrate in place
// of the object's (the pattern's length, or 3 pictures), to show what the buffer costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../zentrava-cli/RawPicture.h"
#include "qlMedia/svc/x264_spatial.h"
#include "qlVideo.h"

namespace {

constexpr unsigned kFramesPerSecond = 30;
constexpr std::uint32_t kTicksPerPicture = 90000 / kFramesPerSecond;
constexpr int kHighestQp = 51;

struct Clip {
    unsigned width = 0;
    unsigned height = 0;
    unsigned kbps = 0;
    unsigned temporalLayers = 1;
    unsigned spatialLayers = 1;
    std::vector<unsigned char> bytes;  // whole I420 pictures
    unsigned vbvPictures = 0;          // libx264's VBV buffer in pictures; 0: as the object sets it

    std::size_t pictureSize() const { return static_cast<std::size_t>(width) * height * 3 / 2; }
    std::size_t pictures() const { return bytes.size() / pictureSize(); }
    double seconds(double iterations) const { return iterations * static_cast<double>(pictures()) / kFramesPerSecond; }
    std::string name() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(kbps) + "k" +
               (temporalLayers > 1 ? "/T" + std::to_string(temporalLayers) : "") +
               (spatialLayers > 1 ? "/S" + std::to_string(spatialLayers) : "");
    }
};

// The spatial layers of a clip, the smallest first: sizes and bitrates halving downwards (the
// top layer takes what rounding leaves).
std::vector<qlVideo::qlSpatialLayer> SpatialLayers(const Clip& clip)
{
    std::vector<qlVideo::qlSpatialLayer> layers;
    if (clip.spatialLayers < 2) {
        return layers;
    }
    const unsigned shares = (1u << clip.spatialLayers) - 1;
    unsigned given = 0;
    for (unsigned i = 0; i < clip.spatialLayers; ++i) {
        const unsigned shift = clip.spatialLayers - 1 - i;
        const unsigned kbps = i + 1 == clip.spatialLayers ? clip.kbps - given : clip.kbps * (1u << i) / shares;
        layers.push_back(qlVideo::qlSpatialLayer{clip.width >> shift, clip.height >> shift, 0, kbps * 1000, 51});
        given += kbps;
    }
    return layers;
}

// Picture index of the clip.
zentrava_cli::RawPicture* Picture(const Clip& clip, std::size_t index, std::uint32_t timestamp)
{
    return new zentrava_cli::RawPicture(const_cast<unsigned char*>(clip.bytes.data()) + index * clip.pictureSize(),
                                        clip.width, clip.height, timestamp);
}

constexpr std::size_t kMaxSpatialLayers = 3;
using LayerBytes = std::array<std::size_t, kMaxSpatialLayers>;

// Counts each packet's NAL unit to its spatial layer. A picture's units come layer by layer:
// layer 0's (parameter sets, prefix units, slices), then each higher layer's, opened by its subset
// SPS on key pictures; prefix units and slices of type 20 name their layer.
class CountingSink : public qlVideo::ICompressedDelivery {
public:
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override
    {
        const std::size_t size = packet->getLength() - packet->getHeaderLength();
        const unsigned char* unit = packet->getBuffer() + packet->getHeaderLength();
        if (!m_started || packet->getTimestamp() != m_timestamp) {
            m_started = true;
            m_timestamp = packet->getTimestamp();
            m_layer = 0;
        }
        const unsigned type = size != 0 ? unit[0] & 0x1fu : 0;
        if (type == kSubsetSps) {
            ++m_layer;
        } else if ((type == kPrefix || type == kSliceExtension) && size > 2) {
            m_layer = (unit[2] >> 4) & 7u;  // dependency_id
        }
        bytes[std::min<std::size_t>(m_layer, kMaxSpatialLayers - 1)] += size;
        return qlVideo::QL_OK;
    }
    LayerBytes bytes{};

private:
    static constexpr unsigned kPrefix = 14;
    static constexpr unsigned kSubsetSps = 15;
    static constexpr unsigned kSliceExtension = 20;
    bool m_started = false;
    std::uint32_t m_timestamp = 0;
    std::size_t m_layer = 0;
};

// A moving gradient with a moving square, for runs without a clip.
Clip GeneratedClip(unsigned width, unsigned height, unsigned kbps, unsigned temporalLayers = 1,
                   unsigned spatialLayers = 1)
{
    Clip clip{width, height, kbps, temporalLayers, spatialLayers, {}};
    constexpr unsigned kPictures = 60;
    clip.bytes.resize(clip.pictureSize() * kPictures);
    for (unsigned n = 0; n < kPictures; ++n) {
        unsigned char* luma = clip.bytes.data() + n * clip.pictureSize();
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                const bool square = x >= n * 4 && x < n * 4 + 96 && y >= 100 && y < 196;
                luma[y * width + x] = square ? 235 : static_cast<unsigned char>(16 + (x + 2 * y + 3 * n) % 200);
            }
        }
        unsigned char* chroma = luma + static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height / 2; ++i) {
            chroma[i] = static_cast<unsigned char>(112 + (i + n) % 32);
        }
    }
    return clip;
}

bool ReadClip(const char* spec, Clip& clip)
{
    const std::string text = spec;
    // The path ends at the colon before WIDTHxHEIGHT.
    const std::size_t first = text.find('x') == std::string::npos ? std::string::npos : text.rfind(':', text.rfind('x'));
    if (first == std::string::npos ||
        std::sscanf(text.c_str() + first + 1, "%ux%u:%u:%u:%u", &clip.width, &clip.height, &clip.kbps,
                    &clip.temporalLayers, &clip.spatialLayers) < 3 ||
        clip.width == 0 || clip.height == 0 || clip.temporalLayers < 1 || clip.temporalLayers > 4 ||
        clip.spatialLayers < 1 || clip.spatialLayers > 3 || clip.kbps == 0) {
        return false;
    }
    std::FILE* file = std::fopen(text.substr(0, first).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    clip.bytes.resize(size > 0 ? static_cast<std::size_t>(size) / clip.pictureSize() * clip.pictureSize() : 0);
    const bool read = std::fread(clip.bytes.data(), 1, clip.bytes.size(), file) == clip.bytes.size();
    std::fclose(file);
    return read && clip.pictures() != 0;
}

// One side of the comparison: opened before and closed after the coding of the clip, which is
// what is measured. Bytes counts the NAL units' bytes coded so far, per spatial layer, the lowest
// first.
class Side {
public:
    explicit Side(const Clip& clip) : m_clip(clip) {}
    virtual ~Side() = default;
    virtual bool open() = 0;
    virtual void encode() = 0;  // the whole clip from its first picture
    virtual void close() = 0;
    virtual LayerBytes bytes() const = 0;

protected:
    const Clip& m_clip;
};

// The encoder object: RTP packets to a destination that only counts them.
class ObjectSide : public Side {
public:
    using Side::Side;
    ~ObjectSide() override { close(); }

    bool open() override
    {
        m_spatial = SpatialLayers(m_clip);
        qlVideo::qlSvcLayers layers{};
        layers.numTemporalLayers = m_clip.temporalLayers;
        layers.numSpatialLayers = static_cast<std::uint32_t>(m_spatial.size());
        layers.spatialLayers = m_spatial.empty() ? nullptr : m_spatial.data();
        m_encoder = m_clip.temporalLayers > 1 || m_clip.spatialLayers > 1
                        ? createQlSvcEncoder(&layers, static_cast<qlVideo::qlH26xPayloadTypes>(96), qlVideo::qlSync)
                        : createQlEncoder(qlVideo::qlH264, static_cast<qlVideo::qlH26xPayloadTypes>(96), qlVideo::qlSync);
        m_encoder->setSize(m_clip.width, m_clip.height);
        m_encoder->setFramerate(kFramesPerSecond);
        m_encoder->setBitrate(m_clip.kbps * 1000);
        m_encoder->setNumThreads(1);
        m_encoder->setDestination(&m_sink);
        return m_encoder->start() == qlVideo::QL_OK;
    }

    void encode() override
    {
        for (std::size_t i = 0; i < m_clip.pictures(); ++i) {
            zentrava_cli::RawPicture* picture = Picture(m_clip, i, static_cast<std::uint32_t>(i) * kTicksPerPicture);
            m_encoder->encodeFrame(picture);
            picture->Release();
        }
    }

    void close() override
    {
        if (m_encoder != nullptr) {
            m_encoder->Release();
            m_encoder = nullptr;
        }
    }

    LayerBytes bytes() const override { return m_sink.bytes; }

private:
    std::vector<qlVideo::qlSpatialLayer> m_spatial;
    CountingSink m_sink;
    qlVideo::qlH26xEncoder* m_encoder = nullptr;
};

// x264's parameters for a layer of the given size and bitrate, as the encoder object sets them
// (the preset follows the clip's size); a constant quantiser in place of rate control when given.
x264_param_t LayerParameters(const Clip& clip, unsigned width, unsigned height, unsigned kbps, int constantQp)
{
    const unsigned side = std::min(clip.width, clip.height);
    x264_param_t param;
    x264_param_default_preset(&param, side < 352 ? "veryfast" : side < 720 ? "superfast" : "ultrafast",
                              "film,zerolatency");
    x264_param_apply_profile(&param, "baseline");
    param.i_threads = 1;
    param.i_log_level = X264_LOG_ERROR;
    param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    param.i_slice_max_size = 1500;
    param.i_width = static_cast<int>(width);
    param.i_height = static_cast<int>(height);
    param.i_fps_num = kFramesPerSecond;
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    param.i_timebase_den = kFramesPerSecond;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = static_cast<int>(kbps);
    param.rc.i_vbv_max_bitrate = static_cast<int>(kbps);
    param.rc.i_qp_max = 51;
    param.rc.i_lookahead = 0;
    // The buffer holds three pictures, or one temporal pattern, whose pictures x264 predicts
    // from one reference each.
    const unsigned pattern = clip.temporalLayers > 1 ? 1u << (clip.temporalLayers - 1) : 3u;
    param.rc.i_vbv_buffer_size =
        static_cast<int>(kbps * (clip.vbvPictures != 0 ? clip.vbvPictures : pattern) / kFramesPerSecond);
    if (clip.temporalLayers > 1) {
        param.i_frame_reference = 1;
        param.i_dpb_size = std::max(param.i_dpb_size, static_cast<int>(pattern));
        param.i_scenecut_threshold = 0;
        param.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    }
    if (constantQp != 0) {
        param.rc.i_rc_method = X264_RC_CQP;
        param.rc.i_qp_constant = constantQp;
        param.rc.i_vbv_max_bitrate = param.rc.i_vbv_buffer_size = 0;
    }
    return param;
}

// How many pictures back picture `index` of the temporal pattern predicts from: position 0 from
// the previous position 0, the others from the nearest picture of a lower layer.
int ReferenceDistance(std::size_t index, unsigned temporalLayers)
{
    const int pattern = 1 << (temporalLayers - 1);
    const int position = static_cast<int>(index % static_cast<std::size_t>(pattern));
    return position == 0 ? pattern : position & -position;
}

// libx264 alone, one encoder per spatial layer: what the object adds shows against this.
class LibrarySide : public Side {
public:
    explicit LibrarySide(const Clip& clip, int constantQp = 0)
        : Side(clip), m_layers(SpatialLayers(clip)), m_constantQp(constantQp)
    {
        if (m_layers.empty()) {
            m_layers.push_back(qlVideo::qlSpatialLayer{clip.width, clip.height, 0, clip.kbps * 1000, 51});
        }
        // The reduced pictures of the lower layers, as the object keeps them.
        m_reduced.resize(m_layers.size() - 1);
        for (std::size_t i = 0; i + 1 < m_layers.size(); ++i) {
            m_reduced[i].resize(static_cast<std::size_t>(m_layers[i].width) * m_layers[i].height * 3 / 2);
        }
        m_encoders.resize(m_layers.size());
        m_offsets.resize(m_layers.size());
        for (VbvBuffer& buffer : m_buffers) {
            buffer.dropped = 0;
        }
    }
    ~LibrarySide() override { close(); }

    bool open() override
    {
        for (std::size_t i = 0; i < m_layers.size(); ++i) {
            x264_param_t param =
                LayerParameters(m_clip, m_layers[i].width, m_layers[i].height, m_layers[i].bitrate / 1000, m_constantQp);
            if (m_layers.size() > 1) {
                param.i_sps_id = static_cast<int>(i);  // the parameter sets of each layer have its number
            }
            m_encoders[i] = x264_encoder_open(&param);
            if (m_encoders[i] == nullptr) {
                return false;
            }
            m_buffers[i] = VbvBuffer{param.rc.i_vbv_buffer_size * 1000.0,
                                     param.rc.i_vbv_max_bitrate * 1000.0 / kFramesPerSecond,
                                     param.rc.i_vbv_buffer_size * 1000.0 * param.rc.f_vbv_buffer_init, 0};
            // With adaptive quantisation (the presets below 720 lines) patterns of 4 and 8
            // pictures shift each picture's quantiser by its position, as the object does.
            m_offsets[i].clear();
            if (m_clip.temporalLayers >= 3 && param.rc.i_aq_mode != X264_AQ_NONE) {
                m_offsets[i].resize(static_cast<std::size_t>((param.i_width + 15) / 16 * ((param.i_height + 15) / 16)));
            }
        }
        return true;
    }

    void encode() override
    {
        for (std::size_t n = 0; n < m_clip.pictures(); ++n) {
            zentrava_cli::RawPicture* picture = Picture(m_clip, n, 0);
            x264_svc_picture_t in{};
            x264_picture_init(&in.pic);
            in.pic.i_pts = static_cast<int64_t>(n);
            in.pic.img.i_csp = X264_CSP_I420;
            in.pic.img.i_plane = 3;
            for (unsigned p = 0; p < 3; ++p) {
                in.pic.img.plane[p] = picture->getPlane(p);
                in.pic.img.i_stride[p] = static_cast<int>(picture->getPlanePitch(p));
            }
            in.i_width = static_cast<int>(m_clip.width);
            in.i_height = static_cast<int>(m_clip.height);
            // The top layer codes the clip's picture; each lower one the picture above it reduced.
            for (std::size_t i = m_layers.size(); i-- > 0;) {
                if (i + 1 < m_layers.size()) {
                    const x264_svc_picture_t above = in;
                    unsigned char* target = m_reduced[i].data();
                    const std::size_t luma = static_cast<std::size_t>(m_layers[i].width) * m_layers[i].height;
                    in.i_width = static_cast<int>(m_layers[i].width);
                    in.i_height = static_cast<int>(m_layers[i].height);
                    in.pic.img.plane[0] = target;
                    in.pic.img.plane[1] = target + luma;
                    in.pic.img.plane[2] = target + luma + luma / 4;
                    in.pic.img.i_stride[0] = in.i_width;
                    in.pic.img.i_stride[1] = in.pic.img.i_stride[2] = in.i_width / 2;
                    x264_svc_downsample(&above, &in);
                }
                if (m_clip.temporalLayers > 1) {
                    const int distance = ReferenceDistance(n, m_clip.temporalLayers);
                    if (distance > 1 && n >= static_cast<std::size_t>(distance)) {
                        x264_encoder_invalidate_reference(m_encoders[i], static_cast<int64_t>(n) - distance + 1);
                    }
                }
                x264_picture_t coded = in.pic;
                if (!m_offsets[i].empty()) {
                    static const float kQpOffset[8] = {-3, 1, 0, 1, -1, 1, 0, 1};
                    const std::size_t pattern = std::size_t{1} << (m_clip.temporalLayers - 1);
                    std::fill(m_offsets[i].begin(), m_offsets[i].end(), kQpOffset[n % pattern]);
                    coded.prop.quant_offsets = m_offsets[i].data();
                }
                x264_picture_t out;
                x264_nal_t* nals = nullptr;
                int count = 0;
                const int size = x264_encoder_encode(m_encoders[i], &nals, &count, &coded, &out);
                if (size > 0) {
                    m_buffers[i].add(size * 8.0);
                    for (int k = 0; k < count; ++k) {
                        m_bytes[i] += static_cast<std::size_t>(nals[k].i_payload - (nals[k].b_long_startcode ? 4 : 3));
                    }
                }
            }
            picture->Release();
        }
    }

    void close() override
    {
        for (x264_t*& encoder : m_encoders) {
            if (encoder != nullptr) {
                x264_encoder_close(encoder);
                encoder = nullptr;
            }
        }
    }

    LayerBytes bytes() const override { return m_bytes; }

    // Bits per layer that x264's VBV buffer lost while full, since the first open.
    std::array<double, kMaxSpatialLayers> dropped() const
    {
        std::array<double, kMaxSpatialLayers> bits{};
        for (std::size_t i = 0; i < m_layers.size(); ++i) {
            bits[i] = m_buffers[i].dropped;
        }
        return bits;
    }

private:
    // x264's VBV buffer as its rate control keeps it: each picture takes its bits out and the
    // maximum rate puts one picture's worth in; what does not fit a full buffer is lost (no
    // filler data), and with the maximum rate at the bitrate nothing makes up for it later.
    struct VbvBuffer {
        double size;
        double rate;  // bits per picture
        double fill;
        double dropped;
        void add(double bits)
        {
            if (size <= 0) {
                return;
            }
            fill = std::max(fill - bits, 0.0) + rate;
            dropped += std::max(fill - size, 0.0);
            fill = std::min(fill, size);
        }
    };

    std::vector<qlVideo::qlSpatialLayer> m_layers;
    int m_constantQp;
    std::vector<std::vector<unsigned char>> m_reduced;
    std::vector<x264_t*> m_encoders;
    std::vector<std::vector<float>> m_offsets;  // per layer, one per macroblock
    LayerBytes m_bytes{};
    std::array<VbvBuffer, kMaxSpatialLayers> m_buffers{};
};

// The measured part, apart so that callgrind can count it alone (--toggle-collect).
__attribute__((noinline)) void EncodePictures(Side& side)
{
    side.encode();
}

// Each iteration codes the whole clip from its first picture on newly opened encoders; opening
// and closing are not timed. Frames per second of processor time: the machine may be shared.
template <class Kind>
void EncodeClip(benchmark::State& state, const Clip& clip)
{
    Kind side(clip);
    for (auto _ : state) {
        state.PauseTiming();
        if (!side.open()) {
            state.SkipWithError("the encoder does not open");
            break;
        }
        state.ResumeTiming();
        EncodePictures(side);
        state.PauseTiming();
        side.close();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(iterations * static_cast<double>(clip.pictures()), benchmark::Counter::kIsRate);
    const LayerBytes bytes = side.bytes();
    std::size_t total = 0;
    for (std::size_t i = 0; i < clip.spatialLayers; ++i) {
        total += bytes[i];
        if (clip.spatialLayers > 1) {
            state.counters["kbps" + std::to_string(i)] = static_cast<double>(bytes[i]) * 8 / 1000 / clip.seconds(iterations);
        }
    }
    state.counters["kbps"] = static_cast<double>(total) * 8 / 1000 / clip.seconds(iterations);
}

// --once=object|x264|floor: codes the clip once on that side and prints its bitrate and that of
// each spatial layer (kbit/s), for a count of instructions under callgrind or a layer's figures;
// for x264 also what each layer's VBV buffer lost while full.
int EncodeOnce(const Clip& clip, const std::string& name)
{
    std::unique_ptr<Side> side;
    LibrarySide* library = nullptr;
    if (name == "object") {
        side = std::make_unique<ObjectSide>(clip);
    } else if (name == "x264" || name == "floor") {
        auto owned = std::make_unique<LibrarySide>(clip, name == "floor" ? kHighestQp : 0);
        library = owned.get();
        side = std::move(owned);
    } else {
        std::fprintf(stderr, "encoder_bench: --once takes object, x264 or floor, not %s\n", name.c_str());
        return 2;
    }
    if (!side->open()) {
        std::fprintf(stderr, "encoder_bench: the encoder does not open\n");
        return 1;
    }
    EncodePictures(*side);
    side->close();
    const LayerBytes bytes = side->bytes();
    std::size_t total = 0;
    std::string layers;
    std::string dropped;
    for (std::size_t i = 0; i < clip.spatialLayers; ++i) {
        total += bytes[i];
        layers += " " + std::to_string(std::lround(static_cast<double>(bytes[i]) * 8 / 1000 / clip.seconds(1)));
        if (library != nullptr && name == "x264") {
            dropped += " " + std::to_string(std::lround(library->dropped()[i] / 1000 / clip.seconds(1)));
        }
    }
    std::printf("%s %zu pictures %.0f kbit/s layers%s%s%s\n", name.c_str(), clip.pictures(),
                static_cast<double>(total) * 8 / 1000 / clip.seconds(1), layers.c_str(),
                dropped.empty() ? "" : " lost by a full VBV buffer (kbit/s)", dropped.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    static std::vector<Clip> clips;
    if (const char* spec = std::getenv("ZENTRAVA_BENCH_YUV")) {
        Clip clip;
        if (!ReadClip(spec, clip)) {
            std::fprintf(stderr,
                         "encoder_bench: cannot read the clip %s (path:WIDTHxHEIGHT:KBPS[:TEMPORAL[:SPATIAL]])\n",
                         spec);
            return 2;
        }
        clips.push_back(std::move(clip));
    } else {
        clips.push_back(GeneratedClip(1280, 720, 1500));
        clips.push_back(GeneratedClip(1280, 720, 1500, 3));
        clips.push_back(GeneratedClip(1280, 720, 1500, 1, 2));
        clips.push_back(GeneratedClip(640, 360, 600));
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--vbv-pictures=", 0) == 0) {
            const unsigned pictures = static_cast<unsigned>(std::strtoul(argument.c_str() + 15, nullptr, 10));
            if (pictures == 0 || pictures > 64) {
                std::fprintf(stderr, "encoder_bench: --vbv-pictures takes 1 to 64, not %s\n", argument.c_str() + 15);
                return 2;
            }
            for (Clip& clip : clips) {
                clip.vbvPictures = pictures;
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--once=", 0) == 0) {
            return EncodeOnce(clips.front(), argument.substr(7));
        }
    }
    for (const Clip& clip : clips) {
        benchmark::RegisterBenchmark(("EncoderObject/" + clip.name()).c_str(), [&clip](benchmark::State& state) {
            EncodeClip<ObjectSide>(state, clip);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("X264Library/" + clip.name()).c_str(), [&clip](benchmark::State& state) {
            EncodeClip<LibrarySide>(state, clip);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
