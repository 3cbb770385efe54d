// bench-lib: zentrava_static
// Frames per second of the encoder object (synchronous mode, one x264 thread, RTP packets to a
// destination that only counts them) and of libx264 called directly with the same parameters. The
// clip comes from ZENTRAVA_BENCH_YUV ("path:WIDTHxHEIGHT:KBPS[:TEMPORAL_LAYERS]", raw I420, as
// encoder.sh passes it, so that the x264 command line codes the same pictures); without it,
// generated clips at 1280x720 (also with three temporal layers) and 640x360. With temporal layers
// the object is the scalable encoder, and libx264 runs with the parameters it gives x264.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../zentrava-cli/RawPicture.h"
#include "qlVideo.h"

#include <x264.h>

namespace {

constexpr unsigned kFramesPerSecond = 30;
constexpr std::uint32_t kTicksPerPicture = 90000 / kFramesPerSecond;

struct Clip {
    unsigned width = 0;
    unsigned height = 0;
    unsigned kbps = 0;
    unsigned temporalLayers = 1;
    std::vector<unsigned char> bytes;  // whole I420 pictures

    std::size_t pictureSize() const { return static_cast<std::size_t>(width) * height * 3 / 2; }
    std::size_t pictures() const { return bytes.size() / pictureSize(); }
};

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
        bytes += packet->getLength();
        return qlVideo::QL_OK;
    }
    std::size_t bytes = 0;
};

// A moving gradient with a moving square, for runs without a clip.
Clip GeneratedClip(unsigned width, unsigned height, unsigned kbps, unsigned temporalLayers = 1)
{
    Clip clip{width, height, kbps, temporalLayers, {}};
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
    clip.temporalLayers = 1;
    if (first == std::string::npos ||
        std::sscanf(text.c_str() + first + 1, "%ux%u:%u:%u", &clip.width, &clip.height, &clip.kbps,
                    &clip.temporalLayers) < 3 ||
        clip.width == 0 || clip.height == 0 || clip.temporalLayers < 1 || clip.temporalLayers > 4) {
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
    qlVideo::qlSvcLayers layers{};
    layers.numTemporalLayers = clip.temporalLayers;
    qlVideo::qlH26xEncoder* encoder =
        clip.temporalLayers > 1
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

// Each iteration codes the whole clip from its first picture on a newly opened encoder, as the
// x264 command line does; opening and closing are not timed.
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
    const double pictures = static_cast<double>(state.iterations()) * static_cast<double>(clip.pictures());
    state.counters["fps"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["kbps"] = static_cast<double>(sink.bytes) * 8 / 1000 / (pictures / kFramesPerSecond);
}

// The same clip through libx264 alone, with the parameters the encoder object gives it (as the
// command line in encoder.sh spells them): what the object adds shows against this.
void EncodeClipWithX264(benchmark::State& state, const Clip& clip)
{
    const unsigned side = std::min(clip.width, clip.height);
    const char* preset = side < 352 ? "veryfast" : side < 720 ? "superfast" : "ultrafast";
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        x264_param_t param;
        x264_param_default_preset(&param, preset, "film,zerolatency");
        x264_param_apply_profile(&param, "baseline");
        param.i_threads = 1;
        param.i_log_level = X264_LOG_ERROR;
        param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
        param.i_slice_max_size = 1500;
        param.i_width = static_cast<int>(clip.width);
        param.i_height = static_cast<int>(clip.height);
        param.i_fps_num = kFramesPerSecond;
        param.i_fps_den = 1;
        param.i_timebase_num = 1;
        param.i_timebase_den = kFramesPerSecond;
        param.rc.i_rc_method = X264_RC_ABR;
        param.rc.i_bitrate = static_cast<int>(clip.kbps);
        param.rc.i_vbv_max_bitrate = static_cast<int>(clip.kbps);
        param.rc.i_qp_max = 51;
        param.rc.i_lookahead = 0;
        // The buffer holds three pictures, or one temporal pattern, whose pictures x264 predicts
        // from one reference each.
        const unsigned pattern = clip.temporalLayers > 1 ? 1u << (clip.temporalLayers - 1) : 3u;
        param.rc.i_vbv_buffer_size = static_cast<int>(clip.kbps * pattern / kFramesPerSecond);
        if (clip.temporalLayers > 1) {
            param.i_frame_reference = 1;
            param.i_dpb_size = static_cast<int>(pattern);
            param.i_scenecut_threshold = 0;
            param.analyse.b_fast_pskip = 0;
            param.analyse.i_weighted_pred = 0;
        }
        x264_t* encoder = x264_encoder_open(&param);
        if (encoder == nullptr) {
            state.SkipWithError("x264 does not open");
            break;
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < clip.pictures(); ++i) {
            x264_picture_t in;
            x264_picture_t out;
            x264_picture_init(&in);
            in.i_pts = static_cast<int64_t>(i);
            in.img.i_csp = X264_CSP_I420;
            in.img.i_plane = 3;
            zentrava_cli::RawPicture* picture = Picture(clip, i, 0);
            for (unsigned p = 0; p < 3; ++p) {
                in.img.plane[p] = picture->getPlane(p);
                in.img.i_stride[p] = static_cast<int>(picture->getPlanePitch(p));
            }
            x264_nal_t* nals = nullptr;
            int count = 0;
            const int size = x264_encoder_encode(encoder, &nals, &count, &in, &out);
            picture->Release();
            bytes += size > 0 ? static_cast<std::size_t>(size) : 0;
        }
        state.PauseTiming();
        x264_encoder_close(encoder);
        state.ResumeTiming();
    }
    const double pictures = static_cast<double>(state.iterations()) * static_cast<double>(clip.pictures());
    state.counters["fps"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["kbps"] = static_cast<double>(bytes) * 8 / 1000 / (pictures / kFramesPerSecond);
}

}  // namespace

int main(int argc, char** argv)
{
    static std::vector<Clip> clips;
    if (const char* spec = std::getenv("ZENTRAVA_BENCH_YUV")) {
        Clip clip;
        if (!ReadClip(spec, clip)) {
            std::fprintf(stderr, "encoder_bench: cannot read the clip %s (path:WIDTHxHEIGHT:KBPS)\n", spec);
            return 2;
        }
        clips.push_back(std::move(clip));
    } else {
        clips.push_back(GeneratedClip(1280, 720, 1500));
        clips.push_back(GeneratedClip(1280, 720, 1500, 3));
        clips.push_back(GeneratedClip(640, 360, 600));
    }
    for (const Clip& clip : clips) {
        const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height) +
                                 (clip.temporalLayers > 1 ? "/T" + std::to_string(clip.temporalLayers) : "");
        benchmark::RegisterBenchmark(("EncoderObject/" + size).c_str(), [&clip](benchmark::State& state) {
            EncodeClip(state, clip);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("X264Library/" + size).c_str(), [&clip](benchmark::State& state) {
            EncodeClipWithX264(state, clip);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
