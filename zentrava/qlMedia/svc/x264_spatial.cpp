/*
 * Runs one to three x264 encoders behind a single handle, one per spatial layer, with layer 0 as
 * the handle and the layers above hanging off its slave pointers. Opening gives each encoder its
 * own copy of the parameters, and each layer below the top an I420 buffer. A picture enters at the
 * top layer, is reduced step by step down to layer 0, and is then coded from layer 0 upwards. With
 * several layers, the units are gathered in one array on layer 0, which the next encode call fills
 * again, so callers must use them before that.
 */
#include "qlMedia/svc/x264_spatial.h"

#include "qlMedia/svc/x264_temporal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// First size of the gathered unit array in entries; encoding doubles it when a picture needs more.
constexpr int kInitialNalCapacity = 30;

// Addresses in messages, as 32-bit hexadecimal.
unsigned Address32(const void* pointer)
{
    // On 64-bit platforms the upper half is dropped, so the value fits %x but serves only to tell
    // objects apart in the log.
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer));
}

bool IsI420(int csp)
{
    // The mask strips flag bits such as X264_CSP_HIGH_DEPTH, so I420 with two-byte samples passes
    // too.
    return (csp & X264_CSP_MASK) == X264_CSP_I420;
}

// The layers of a handle, layer 0 first; n of them are set.
void Layers(x264_svc_encoder_t* handle, x264_svc_encoder_t* (&layers)[X264_SVC_MAX_SPATIAL_LAYERS])
{
    layers[0] = handle;
    layers[1] = handle->slave[0];
    layers[2] = handle->slave[1];
}

// Overwrites only size, entropy coder and rate limits; every other x264 parameter stays common to
// the layers. Opening and reconfiguring both go through here, so a setting added here reaches
// both.
void ApplyLayerSettings(x264_param_t& param, const x264_spatial_layer_t& layer)
{
    param.i_width = layer.i_width;
    param.i_height = layer.i_height;
    param.b_cabac = layer.b_cabac;
    param.rc.i_bitrate = layer.i_bitrate;
    param.rc.i_vbv_max_bitrate = layer.i_vbv_max_bitrate;
    param.rc.i_vbv_buffer_size = layer.i_vbv_buffer_size;
}

// The downscale buffer of a lower layer: I420 planes of the layer's size, rows padded to 64
// bytes (samples of two bytes with x264's high-depth flag).
bool AllocateDownscaled(x264_svc_image_t& image, int csp, int width, int height)
{
    const int shift = (csp & X264_CSP_HIGH_DEPTH) != 0 ? 1 : 0;
    // Set before any plane is allocated, because CloseLayer looks at this value to decide whether
    // to free planes; a failure at the second plane therefore still releases the first.
    image.i_csp = csp;
    image.i_plane = 3;
    image.i_width = width;
    image.i_height = height;
    // Rounds the row's bytes up to a multiple of 64. Width 322 with one-byte samples gives 385 &
    // ~63 = 384 for luma and, from 161, 192 for chroma; with two-byte samples the strides are 704
    // and 384.
    image.i_stride[0] = ((width << shift) + 63) & ~63;
    image.i_stride[1] = (((width >> 1) << shift) + 63) & ~63;
    image.i_stride[2] = image.i_stride[1];
    const int rows[3] = {height, height >> 1, height >> 1};
    for (int plane = 0; plane < 3; ++plane) {
        const std::size_t size = static_cast<std::size_t>(image.i_stride[plane]) * static_cast<std::size_t>(rows[plane]);
        void* block = nullptr;
        // A size of zero is raised to 64 because posix_memalign may return a null pointer for it,
        // and a null plane means elsewhere that the layer has no buffer.
        if (posix_memalign(&block, 64, size == 0 ? 64 : size) != 0) {
            return false;
        }
        image.plane[plane] = static_cast<uint8_t*>(block);
    }
    return true;
}

void FreeDownscaled(x264_svc_image_t& image)
{
    // Planes never allocated are null, which free accepts, so a partly filled image can be passed.
    for (uint8_t*& plane : image.plane) {
        std::free(plane);
        plane = nullptr;
    }
}

// Frees what the layer holds and closes its x264 encoder.
void CloseLayer(x264_svc_encoder_t* layer, int index)
{
    // Also used on a layer whose opening stopped halfway, so each resource is tested or may be
    // null. Only layer 0 owns a unit array, and only layers below the top own a downscale buffer.
    if (layer->i_spatial_layers > 1) {
        if (index == 0) {
            std::free(layer->nal_collect);
            layer->nal_collect = nullptr;
        }
        if (index < layer->i_spatial_layers - 1 && IsI420(layer->downscaled.i_csp)) {
            FreeDownscaled(layer->downscaled);
        }
    }
    if (layer->h != nullptr) {
        x264_svc_log(layer, X264_LOG_INFO, "Free enc %d h %x\n", index, Address32(layer));
        x264_encoder_close(layer->h);
    }
    delete layer;
}

// Opens layer index of n; false on failure (the layer then holds what it got so far).
bool OpenLayer(x264_svc_encoder_t* layer, const x264_svc_param_t& param, int index, int n)
{
    // Each layer edits its own copy, so one layer's size, bitrate or profile reaches neither the
    // next layer nor the caller's parameters.
    x264_svc_param_t copy = param;
    layer->i_temporal_layers = param.i_temporal_layers;
    // Stored before anything can fail, since CloseLayer reads the layer count to know what there
    // is to free.
    layer->i_spatial_layers = n;
    std::memcpy(layer->spatial_layer, param.spatial_layer, sizeof(layer->spatial_layer));
    if (n >= 2) {
        ApplyLayerSettings(copy.param, param.spatial_layer[index]);
        // Comes after the layer's settings, because the baseline profile also switches off tools
        // that CABAC-free baseline streams may not use, such as B-frames and the 8x8 transform.
        if (param.spatial_layer[index].b_cabac == 0) {
            x264_param_apply_profile(&copy.param, "baseline");
        }
        // Gives each layer's parameter sets their own id, so that one layer's SPS does not replace
        // another's in the combined stream.
        copy.param.i_sps_id = index;
    }
    // Each layer dumps its reconstruction into a file of its own; x264 tries the file at open.
    std::string dumpName;
    // The name gets the layer index in front: rec.yuv becomes 0rec.yuv for layer 0 and 1rec.yuv
    // for layer 1. The parameter points into dumpName, which must therefore live until
    // x264_encoder_open has returned.
    if (copy.param.psz_dump_yuv != nullptr) {
        dumpName = std::to_string(index) + copy.param.psz_dump_yuv;
        copy.param.psz_dump_yuv = dumpName.data();
    }

    // x264 copies these names at open and loses the copies when the open fails; the encoder
    // reads and writes no rate-control statistics, so it needs none of them.
    if (copy.param.rc.b_stat_read == 0) {
        copy.param.rc.psz_stat_in = nullptr;
    }
    if (copy.param.rc.b_stat_write == 0) {
        copy.param.rc.psz_stat_out = nullptr;
    }
    x264_temporal_param(&copy.param, param.i_temporal_layers);
    layer->h = x264_encoder_open(&copy.param);
    if (layer->h == nullptr) {
        // Logged without a layer, since the layer's log callback and level are filled in only
        // after a successful open.
        char* text = x264_param2string(&copy.param, 1);
        if (text != nullptr) {
            x264_svc_log(nullptr, X264_LOG_ERROR, "x264_encoder_open failed. params = %s\n", text);
            x264_free(text);
        } else {
            x264_svc_log(nullptr, X264_LOG_ERROR, "x264_encoder_open failed\n");
        }
        return false;
    }
    // Read back from the encoder because x264 may adjust parameters while opening; the log line
    // below thus shows the values in effect.
    x264_param_t opened;
    x264_encoder_parameters(layer->h, &opened);
    layer->pf_log = opened.pf_log;
    layer->p_log_private = opened.p_log_private;
    layer->i_log_level = opened.i_log_level;
    x264_svc_log(layer, X264_LOG_INFO, "enc %d with layer config: res=%dx%d bitrate=%dKbps cabac=%d (i_cqm_preset=%d)\n",
                 index, opened.i_width, opened.i_height, opened.rc.i_bitrate, opened.b_cabac, opened.i_cqm_preset);
    layer->i_dependency_id = index;
    if (!x264_svc_layer_open(layer)) {
        x264_svc_log(layer, X264_LOG_ERROR, "enc %d: x264's parameter sets cannot be read\n", index);
        return false;
    }
    if (n >= 2) {
        if (index == 0) {
            layer->nal_collect = static_cast<x264_nal_t*>(std::calloc(kInitialNalCapacity, sizeof(x264_nal_t)));
            if (layer->nal_collect == nullptr) {
                return false;
            }
            layer->i_nal_capacity = kInitialNalCapacity;
        }
        // The top layer codes the caller's picture directly and needs no buffer. For another
        // colour space a lower layer stays open without one, and encoding then skips it.
        if (index < n - 1) {
            if (IsI420(copy.param.i_csp)) {
                if (!AllocateDownscaled(layer->downscaled, copy.param.i_csp, copy.param.i_width, copy.param.i_height)) {
                    return false;
                }
            } else {
                x264_svc_log(layer, X264_LOG_ERROR, "enc %d: csp %d not supported in MSS!\n", index, copy.param.i_csp);
            }
        }
    }
    return true;
}

// Codes one picture on a layer; its units (written anew where the layer adds units) and their
// size in bytes, or a negative result with no units. `result` receives the temporal id.
int EncodeLayer(x264_svc_encoder_t* layer, x264_picture_t* in, x264_picture_t* out, x264_nal_t** nal, int* count,
                x264_svc_picture_t* result)
{
    // The order matters: the layer is prepared before x264 codes the picture, is told the result
    // even when it is zero or negative, and finishes only when there are units. Zero means that
    // x264 took the picture but has no output yet.
    x264_svc_layer_prepare(layer, in);
    x264_nal_t* x264Nals = nullptr;
    int x264Count = 0;
    int size = x264_encoder_encode(layer->h, &x264Nals, &x264Count, in, out);
    x264_svc_layer_check_coded(layer, size);
    if (size > 0 && x264_svc_layer_finish(layer, x264Nals, x264Count, out, nal, count) < 0) {
        x264_svc_log(layer, X264_LOG_ERROR, "enc %d: x264's units cannot be rewritten\n", layer->i_dependency_id);
        size = -1;
    }
    if (size <= 0) {
        *nal = nullptr;
        *count = 0;
        return size;
    }
    // Rewritten units no longer have the lengths x264 reported, so the size is summed again from
    // the payloads.
    if (layer->stream.b_rewrite) {
        size = 0;
        for (int i = 0; i < *count; ++i) {
            size += (*nal)[i].i_payload;
        }
    }
    if (result != nullptr) {
        result->i_temporal_id = layer->i_temporal_id;
    }
    return size;
}

// A copy of the input picture that codes the layer's downscaled image. The image is I420 whatever
// the input's colour space, so x264 reads no more than the buffer holds.
x264_svc_picture_t DownscaledPicture(const x264_svc_picture_t& input, const x264_svc_image_t& image)
{
    // The copy keeps the input's timestamp, requested frame type and other picture settings, so
    // all layers code the same instant; only the image is exchanged.
    x264_svc_picture_t picture = input;
    if (image.plane[0] != nullptr) {
        picture.pic.img.i_csp = image.i_csp;
        picture.pic.img.i_plane = image.i_plane;
    }
    // All four planes are replaced, even by null, so no pointer to the full-size input remains. A
    // null first plane is what makes the encode loop pass over a layer without a buffer.
    for (int plane = 0; plane < 4; ++plane) {
        picture.pic.img.i_stride[plane] = image.i_stride[plane];
        picture.pic.img.plane[plane] = image.plane[plane];
    }
    picture.i_width = image.i_width;
    picture.i_height = image.i_height;
    return picture;
}

}  // namespace

// Returns layer 0 as the handle, or null on bad counts or when a layer fails to open. The count
// checks come first because the fixed arrays here and in the other calls hold
// X264_SVC_MAX_SPATIAL_LAYERS entries.
x264_svc_encoder_t* x264_encoder_spatial_open(const x264_svc_param_t* param)
{
    if (param == nullptr) {
        return nullptr;
    }
    const int n = param->i_spatial_layers;
    if (n > X264_SVC_MAX_SPATIAL_LAYERS) {
        x264_svc_log(nullptr, X264_LOG_ERROR, "Error: spatial layers %d exceed max value %d\n", n,
                     X264_SVC_MAX_SPATIAL_LAYERS);
        return nullptr;
    }
    if (n < 1) {
        return nullptr;
    }
    // Patterns are defined for up to four temporal layers.
    if (param->i_temporal_layers > X264_SVC_MAX_TEMPORAL_LAYERS || param->i_temporal_layers < 0) {
        x264_svc_log(nullptr, X264_LOG_ERROR, "Error: temporal layers %d exceed max value %d\n", param->i_temporal_layers,
                     X264_SVC_MAX_TEMPORAL_LAYERS);
        return nullptr;
    }
    x264_svc_encoder_t* layers[X264_SVC_MAX_SPATIAL_LAYERS] = {};
    for (int i = 0; i < n; ++i) {
        layers[i] = new (std::nothrow) x264_svc_encoder_t{};
        if (layers[i] == nullptr || !OpenLayer(layers[i], *param, i, n)) {
            // Includes layer i itself, which may be null or half open. The array is used rather
            // than the slave pointers, because the failed layer has not been linked yet.
            for (int opened = 0; opened <= i; ++opened) {
                if (layers[opened] != nullptr) {
                    CloseLayer(layers[opened], opened);
                }
            }
            return nullptr;
        }
        if (i >= 1) {
            layers[0]->slave[i - 1] = layers[i];
        }
    }
    for (int i = 0; i < n; ++i) {
        x264_svc_log(layers[n - 1], X264_LOG_INFO, "enc %d handle %x slave[0] %x slave[1] %x\n", i,
                     Address32(layers[i]), Address32(layers[i]->slave[0]), Address32(layers[i]->slave[1]));
    }
    return layers[0];
}

// Changes settings such as bitrate on the running encoders, one layer at a time from layer 0. The
// number of layers must be the one given at open, since no encoder is added or removed here.
int x264_encoder_spatial_reconfig(x264_svc_encoder_t* handle, const x264_svc_param_t* param)
{
    if (handle == nullptr || param == nullptr) {
        return -1;
    }
    if (handle->i_spatial_layers != param->i_spatial_layers) {
        x264_svc_log(handle, X264_LOG_ERROR,
                     "x264_encoder_reconfig ERROR: spatial layers with different values (%d %d)\n",
                     handle->i_spatial_layers, param->i_spatial_layers);
        return -1;
    }
    const int n = handle->i_spatial_layers;
    x264_svc_encoder_t* layers[X264_SVC_MAX_SPATIAL_LAYERS];
    Layers(handle, layers);
    int result = 0;
    for (int i = 0; i < n; ++i) {
        x264_svc_param_t copy = *param;
        if (n >= 2) {
            const x264_spatial_layer_t& layer = param->spatial_layer[i];
            ApplyLayerSettings(copy.param, layer);
            // Compared with the encoder's own settings, not with those stored at open. Size has to
            // stay, as the downscale buffers were allocated for it; a mismatch returns before this
            // layer's encoder is touched.
            x264_param_t current;
            x264_encoder_parameters(layers[i]->h, &current);
            if (current.i_width != layer.i_width || current.i_height != layer.i_height ||
                current.b_cabac != layer.b_cabac) {
                x264_svc_log(layers[i], X264_LOG_ERROR,
                             "x264_encoder_reconfig enc %d ERROR: spatial layers with different resolution "
                             "(%dx%d %dx%d) or entropy (%d %d)\n",
                             i, current.i_width, current.i_height, layer.i_width, layer.i_height, current.b_cabac,
                             layer.b_cabac);
                return -1;
            }
            x264_svc_log(layers[i], X264_LOG_INFO,
                         "x264_encoder_reconfig enc %d with layer config: res=%dx%d bitrate=%dKbps cabac=%d "
                         "(i_cqm_preset=%d)\n",
                         i, layer.i_width, layer.i_height, layer.i_bitrate, layer.b_cabac, copy.param.i_cqm_preset);
        }
        result = x264_encoder_reconfig(layers[i]->h, &copy.param);
    }
    return result;
}

int x264_encoder_spatial_encode(x264_svc_encoder_t* handle, x264_nal_t** nal, int* nal_count,
                                x264_svc_picture_t* in, x264_svc_picture_t* out)
{
    if (handle == nullptr || nal == nullptr || nal_count == nullptr || in == nullptr || out == nullptr) {
        return -1;
    }
    *nal = nullptr;
    *nal_count = 0;
    // Set up front so that a picture that yields no units still leaves a defined temporal id.
    out->i_temporal_id = 0;
    const int n = handle->i_spatial_layers;
    // A single layer hands on its units directly; no reduction takes place and no gathered array
    // exists, as open allocates one only from two layers up.
    if (n == 1) {
        return EncodeLayer(handle, &in->pic, &out->pic, nal, nal_count, out);
    }

    x264_svc_encoder_t* layers[X264_SVC_MAX_SPATIAL_LAYERS];
    Layers(handle, layers);
    x264_svc_picture_t reduced[X264_SVC_MAX_SPATIAL_LAYERS - 1];
    x264_svc_picture_t lowerOutputs[X264_SVC_MAX_SPATIAL_LAYERS - 1];
    x264_svc_picture_t* inputs[X264_SVC_MAX_SPATIAL_LAYERS] = {};
    x264_svc_picture_t* outputs[X264_SVC_MAX_SPATIAL_LAYERS] = {};
    // Each lower layer is reduced from the layer above it.
    inputs[n - 1] = in;
    outputs[n - 1] = out;
    // Runs downwards because each step reads the result of the one above: with three layers, the
    // input fills reduced[1], which then fills reduced[0].
    for (int i = n - 2; i >= 0; --i) {
        reduced[i] = DownscaledPicture(*in, layers[i]->downscaled);
        x264_svc_downsample(inputs[i + 1], &reduced[i]);
        inputs[i] = &reduced[i];
        x264_picture_init(&lowerOutputs[i].pic);
        lowerOutputs[i].i_temporal_id = 0;
        outputs[i] = &lowerOutputs[i];
    }

    x264_nal_t* layerNals[X264_SVC_MAX_SPATIAL_LAYERS] = {};
    int layerCounts[X264_SVC_MAX_SPATIAL_LAYERS] = {};
    int total = 0;
    int totalCount = 0;
    // Coding order is also output order: layer 0's units come first and the top layer's last.
    for (int i = 0; i < n; ++i) {
        // A lower layer without a downscale buffer has nothing to code.
        if (inputs[i]->pic.img.plane[0] == nullptr) {
            continue;
        }
        // Only the top layer receives the caller's output picture and reports the temporal id.
        const int size = EncodeLayer(layers[i], &inputs[i]->pic, &outputs[i]->pic, &layerNals[i], &layerCounts[i],
                                     i == n - 1 ? out : nullptr);
        total += size;
        totalCount += layerCounts[i];
    }

    // Grows already when the count equals the capacity, so one entry always stays spare: 30 units
    // in an array of 30 lead to 60, and 70 units lead to 120.
    if (totalCount >= handle->i_nal_capacity) {
        x264_svc_log(handle, X264_LOG_INFO, "MSS realloc: nal=%d allocated=%d\n", totalCount, handle->i_nal_capacity);
        int capacity = handle->i_nal_capacity > 0 ? handle->i_nal_capacity : kInitialNalCapacity;
        while (capacity <= totalCount) {
            capacity *= 2;
        }
        // The old array is released only once the new one exists, so a failed allocation leaves
        // the handle usable. Its contents need no copying, as the loop below fills the array from
        // the start.
        auto* grown = static_cast<x264_nal_t*>(std::calloc(static_cast<std::size_t>(capacity), sizeof(x264_nal_t)));
        if (grown == nullptr) {
            return -1;
        }
        std::free(handle->nal_collect);
        handle->nal_collect = grown;
        handle->i_nal_capacity = capacity;
    }
    int next = 0;
    for (int i = 0; i < n; ++i) {
        if (layerCounts[i] > 0) {
            // Copies the unit descriptions only; their payload pointers still refer to memory held
            // by each layer.
            std::memcpy(handle->nal_collect + next, layerNals[i], sizeof(x264_nal_t) * static_cast<std::size_t>(layerCounts[i]));
            next += layerCounts[i];
        }
    }
    *nal = handle->nal_collect;
    *nal_count = totalCount;
    return total;
}

void x264_encoder_spatial_close(x264_svc_encoder_t* handle)
{
    if (handle == nullptr) {
        return;
    }
    const int n = handle->i_spatial_layers;
    x264_svc_encoder_t* layers[X264_SVC_MAX_SPATIAL_LAYERS];
    // The pointers are collected before the loop because layer 0, which holds the links to the
    // others, is the first to be deleted.
    Layers(handle, layers);
    for (int i = 0; i < n; ++i) {
        if (layers[i] != nullptr) {
            CloseLayer(layers[i], i);
        }
    }
}

// Reduces by picking samples without any filtering: each target sample is the source sample at its
// position times a whole-number ratio. The target's size and planes must be set beforehand.
void x264_svc_downsample(const x264_svc_picture_t* in, x264_svc_picture_t* out)
{
    if (in == nullptr || out == nullptr) {
        x264_svc_log(nullptr, X264_LOG_ERROR, "x264_svc_downsample: resources not available (pic in %x out %x)\n",
                     Address32(in), Address32(out));
        return;
    }
    const int width = out->i_width;
    const int height = out->i_height;
    // Going from 1280x720 to 640x360 gives 2 and 2, so target sample (5, 3) comes from source (10,
    // 6). The ratio is rounded down, which keeps the positions read inside the source's stated
    // size; the test avoids dividing by zero.
    const int rx = width > 0 ? in->i_width / width : 0;
    const int ry = height > 0 ? in->i_height / height : 0;
    for (int plane = 0; plane < 3; ++plane) {
        uint8_t* target = out->pic.img.plane[plane];
        if (target == nullptr) {
            x264_svc_log(nullptr, X264_LOG_ERROR, "x264_svc_downsample: downscaled plane[%d] not available %x\n", plane,
                         0u);
            return;
        }
        // Both chroma planes are halved in each direction, as I420 has it. Source and target
        // chroma shrink alike, so the luma ratios serve for them too.
        const int planeWidth = plane == 0 ? width : width / 2;
        const int planeHeight = plane == 0 ? height : height / 2;
        const uint8_t* source = in->pic.img.plane[plane];
        // A missing source plane or an empty target plane is passed over and leaves the target as
        // it was, whereas a missing target plane above ends the whole reduction.
        if (planeWidth < 1 || planeHeight < 1 || source == nullptr) {
            continue;
        }
        const std::ptrdiff_t sourceStride = in->pic.img.i_stride[plane];
        const std::ptrdiff_t targetStride = out->pic.img.i_stride[plane];
        for (int y = 0; y < planeHeight; ++y) {
            const uint8_t* sourceRow = source + static_cast<std::ptrdiff_t>(y) * ry * sourceStride;
            uint8_t* targetRow = target + static_cast<std::ptrdiff_t>(y) * targetStride;
            for (int x = 0; x < planeWidth; ++x) {
                targetRow[x] = sourceRow[static_cast<std::ptrdiff_t>(x) * rx];
            }
        }
    }
}
