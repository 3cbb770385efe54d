// bench-lib: zentrava_static
// Frames per second and bitrate of the encoder object (synchronous mode, one x264 thread, RTP
// packets to a destination that only counts them) and of libx264 called directly on the same
// pictures with the parameters the object gives x264: one x264 encoder per spatial layer, each
// lower layer coding the picture reduced by point sampling, and with temporal layers the same
// references (x264 is told to forget the pictures the pattern does not predict from). Both count
// the bytes of the NAL units without start codes or RTP headers.
//
// The clip comes from ZENTRAVA_BENCH_YUV ("path:WIDTHxHEIGHT:KBPS[:TEMPORAL[:SPATIAL]]", raw
// I420, as encoder.sh passes it); without it, generated clips. With SPATIAL layers the picture
// sizes and the share of KBPS halve downwards from the clip's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../zentrava-cli/RawPicture.h"
#include "qlMedia/svc/x264_spatial.h"
#include "qlVideo.h"

namespace {

constexpr unsigned kFramesPerSecond = 30;
constexpr std::uint32_t kTicksPerPicture = 90000 / kFramesPerSecond;

struct Clip {
    unsigned width = 0;
    unsigned height = 0;
    unsigned kbps = 0;
    unsigned temporalLayers = 1;
    unsigned spatialLayers = 1;
    std::vector<unsigned char> bytes;  // whole I420 pictures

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

class CountingSink : public qlVideo::ICompressedDelivery {
public:
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override
    {
        bytes += packet->getLength() - packet->getHeaderLength();
        return qlVideo::QL_OK;
    }
    std::size_t bytes = 0;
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

qlVideo::qlH26xEncoder* StartEncoder(const Clip& clip, CountingSink& sink)
{
    std::vector<qlVideo::qlSpatialLayer> spatial = SpatialLayers(clip);
    qlVideo::qlSvcLayers layers{};
    layers.numTemporalLayers = clip.temporalLayers;
    layers.numSpatialLayers = static_cast<std::uint32_t>(spatial.size());
    layers.spatialLayers = spatial.empty() ? nullptr : spatial.data();
    qlVideo::qlH26xEncoder* encoder =
        clip.temporalLayers > 1 || clip.spatialLayers > 1
            ? createQlSvcEncoder(&layers, static_cast<qlVideo::qlH26xPayloadTypes>(96), qlVideo::qlSync)
            : createQlEncoder(qlVideo::qlH264, static_cast<qlVideo::qlH26xPayloadTypes>(96), qlVideo::qlSync);
    encoder->setSize(clip.width, clip.height);
    encoder->setFramerate(kFramesPerSecond);
    encoder->setBitrate(clip.kbps * 1000);
    encoder->setNumThreads(1);
    encoder->setDestination(&sink);
    if (encoder->start() != qlVideo::QL_OK) {
        encoder->Release();
        return nullptr;
    }
    return encoder;
}

void SetCounters(benchmark::State& state, const Clip& clip, std::size_t bytes)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(iterations * static_cast<double>(clip.pictures()), benchmark::Counter::kIsRate);
    state.counters["kbps"] = static_cast<double>(bytes) * 8 / 1000 / clip.seconds(iterations);
}

// Each iteration codes the whole clip from its first picture on a newly opened encoder; opening
// and closing are not timed.
void EncodeClip(benchmark::State& state, const Clip& clip)
{
    CountingSink sink;
    for (auto _ : state) {
        state.PauseTiming();
        qlVideo::qlH26xEncoder* encoder = StartEncoder(clip, sink);
        if (encoder == nullptr) {
            state.SkipWithError("the encoder does not start");
            break;
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < clip.pictures(); ++i) {
            zentrava_cli::RawPicture* picture = Picture(clip, i, static_cast<std::uint32_t>(i) * kTicksPerPicture);
            encoder->encodeFrame(picture);
            picture->Release();
        }
        state.PauseTiming();
        encoder->Release();
        state.ResumeTiming();
    }
    SetCounters(state, clip, sink.bytes);
}

// x264's parameters for a layer of the given size and bitrate, as the encoder object sets them
// (the preset follows the clip's size).
x264_param_t LayerParameters(const Clip& clip, unsigned width, unsigned height, unsigned kbps)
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
    param.rc.i_vbv_buffer_size = static_cast<int>(kbps * pattern / kFramesPerSecond);
    if (clip.temporalLayers > 1) {
        param.i_frame_reference = 1;
        param.i_dpb_size = std::max(param.i_dpb_size, static_cast<int>(pattern));
        param.i_scenecut_threshold = 0;
        param.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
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

// The same clip through libx264 alone: what the object adds shows against this.
void EncodeClipWithX264(benchmark::State& state, const Clip& clip)
{
    std::vector<qlVideo::qlSpatialLayer> layers = SpatialLayers(clip);
    if (layers.empty()) {
        layers.push_back(qlVideo::qlSpatialLayer{clip.width, clip.height, 0, clip.kbps * 1000, 51});
    }
    // The reduced pictures of the lower layers, as the object keeps them.
    std::vector<std::vector<unsigned char>> reduced(layers.size() - 1);
    for (std::size_t i = 0; i + 1 < layers.size(); ++i) {
        reduced[i].resize(static_cast<std::size_t>(layers[i].width) * layers[i].height * 3 / 2);
    }
    std::size_t bytes = 0;
    std::vector<x264_t*> encoders(layers.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < layers.size(); ++i) {
            x264_param_t param = LayerParameters(clip, layers[i].width, layers[i].height, layers[i].bitrate / 1000);
            encoders[i] = x264_encoder_open(&param);
            if (encoders[i] == nullptr) {
                state.SkipWithError("x264 does not open");
                return;
            }
        }
        state.ResumeTiming();
        for (std::size_t n = 0; n < clip.pictures(); ++n) {
            zentrava_cli::RawPicture* picture = Picture(clip, n, 0);
            x264_svc_picture_t in{};
            x264_picture_init(&in.pic);
            in.pic.i_pts = static_cast<int64_t>(n);
            in.pic.img.i_csp = X264_CSP_I420;
            in.pic.img.i_plane = 3;
            for (unsigned p = 0; p < 3; ++p) {
                in.pic.img.plane[p] = picture->getPlane(p);
                in.pic.img.i_stride[p] = static_cast<int>(picture->getPlanePitch(p));
            }
            in.i_width = static_cast<int>(clip.width);
            in.i_height = static_cast<int>(clip.height);
            // The top layer codes the clip's picture; each lower one the picture above it reduced.
            for (std::size_t i = layers.size(); i-- > 0;) {
                if (i + 1 < layers.size()) {
                    x264_svc_picture_t above = in;
                    unsigned char* target = reduced[i].data();
                    const std::size_t luma = static_cast<std::size_t>(layers[i].width) * layers[i].height;
                    in.i_width = static_cast<int>(layers[i].width);
                    in.i_height = static_cast<int>(layers[i].height);
                    in.pic.img.plane[0] = target;
                    in.pic.img.plane[1] = target + luma;
                    in.pic.img.plane[2] = target + luma + luma / 4;
                    in.pic.img.i_stride[0] = in.i_width;
                    in.pic.img.i_stride[1] = in.pic.img.i_stride[2] = in.i_width / 2;
                    x264_svc_downsample(&above, &in);
                }
                if (clip.temporalLayers > 1) {
                    const int distance = ReferenceDistance(n, clip.temporalLayers);
                    if (distance > 1 && n >= static_cast<std::size_t>(distance)) {
                        x264_encoder_invalidate_reference(encoders[i], static_cast<int64_t>(n) - distance + 1);
                    }
                }
                x264_picture_t coded = in.pic;
                x264_picture_t out;
                x264_nal_t* nals = nullptr;
                int count = 0;
                if (x264_encoder_encode(encoders[i], &nals, &count, &coded, &out) > 0) {
                    for (int k = 0; k < count; ++k) {
                        bytes += static_cast<std::size_t>(nals[k].i_payload - (nals[k].b_long_startcode ? 4 : 3));
                    }
                }
            }
            picture->Release();
        }
        state.PauseTiming();
        for (x264_t*& encoder : encoders) {
            x264_encoder_close(encoder);
            encoder = nullptr;
        }
        state.ResumeTiming();
    }
    SetCounters(state, clip, bytes);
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
    for (const Clip& clip : clips) {
        benchmark::RegisterBenchmark(("EncoderObject/" + clip.name()).c_str(), [&clip](benchmark::State& state) {
            EncodeClip(state, clip);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("X264Library/" + clip.name()).c_str(), [&clip](benchmark::State& state) {
            EncodeClipWithX264(state, clip);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
