// Scalable-video additions on Debian's stock libx264: the settings, picture and layer-encoder
// records that travel next to x264's own, and the log the scalable encoder writes through.
//
// Stock x264 has no room for these inside its records, so each one wraps x264's record and
// carries the extra fields after it; x264 itself is only called through its public interface.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

#include <x264.h>

#include "qlMedia/svc/svc_syntax.h"

// At most this many spatial layers, lowest first, and temporal layers.
constexpr int X264_SVC_MAX_SPATIAL_LAYERS = 3;
constexpr int X264_SVC_MAX_TEMPORAL_LAYERS = 4;

// One spatial layer's coding settings.
struct x264_spatial_layer_t {
    int i_width;  // pixels
    int i_height;
    int b_cabac;  // 1: CABAC; 0: CAVLC with the baseline profile
    int i_bitrate;          // kbit/s
    int i_vbv_max_bitrate;  // kbit/s
    int i_vbv_buffer_size;  // kbit
};

// x264's parameters with the scalable-video settings. The layer table is read only with two or
// more spatial layers; with one, x264's own size, entropy coding, bitrate and VBV apply.
struct x264_svc_param_t {
    x264_param_t param;
    int i_temporal_layers;
    int i_spatial_layers;
    x264_spatial_layer_t spatial_layer[X264_SVC_MAX_SPATIAL_LAYERS];
};

// x264_param_default with the scalable defaults: one temporal and one spatial layer.
void x264_svc_param_default(x264_svc_param_t* param);
// x264_param_parse that also takes "temporal" (the number of temporal layers, a whole number).
int x264_svc_param_parse(x264_svc_param_t* param, const char* name, const char* value);

// An image with its size: x264's image layout followed by width and height in pixels.
struct x264_svc_image_t {
    int i_csp;
    int i_plane;
    int i_stride[4];
    uint8_t* plane[4];
    int i_width;
    int i_height;
};

// x264's picture with the size of its image (input) and the temporal id of the coded picture
// (output).
struct x264_svc_picture_t {
    x264_picture_t pic;
    int i_width;
    int i_height;
    int i_temporal_id;
};

// A list-0 modification or a reference marking of the temporal pattern: a count (0 or 1), then
// up to four operations (modification_of_pic_nums_idc or memory_management_control_operation)
// and their arguments; only the first entry is used.
struct x264_svc_command_list_t {
    int i_count;
    int operation[4];
    int argument[4];
};

// What a layer keeps to turn x264's units into its own: x264's parameter sets as read, the
// picture counters of the rewritten headers, the references it told x264 about, and the bytes
// and records of the last picture's units.
struct x264_svc_stream_t {
    bool b_rewrite = false;  // units of this layer are written anew (else x264's pass through)
    bool b_annexb = true;
    svc::Sps sps;
    svc::Pps pps;
    bool b_sps = false;
    bool b_pps = false;
    int64_t i_next_pts = 0;         // the pts of the next picture x264 codes on this layer
    int64_t i_last_ref_pts = -1;    // of the latest reference picture
    int64_t i_long_term_pts = -1;   // of the latest picture at position 0 (long-term picture 0)
    int i_poc = 0;                  // pictures since the last IDR picture
    uint32_t i_frame_num = 0;       // of the current picture
    uint32_t i_prev_ref_frame_num = 0;
    int i_idr_pic_id = 0;           // of the last IDR picture
    int64_t i_coded = 0;            // pictures coded since open (QP offset index)
    bool b_version_sei_noted = false;
    std::vector<float> quant_offsets;
    std::vector<uint8_t> bytes;     // the units of the last picture
    std::vector<x264_nal_t> nal;
    std::vector<uint8_t> rbsp;      // scratch
    std::vector<uint8_t> unit;      // scratch
};

// One layer of the scalable encoder: an x264 encoder and what the layer keeps beside it.
struct x264_svc_encoder_t {
    // Layer 0: the encoders of layers 1 and 2 (null where there is none); null in other layers.
    x264_svc_encoder_t* slave[2];
    // The input reduced to this layer's size; empty in the top layer.
    x264_svc_image_t downscaled;
    x264_t* h;
    // The scalable settings as opened (reconfiguration keeps them).
    int i_temporal_layers;
    int i_spatial_layers;
    x264_spatial_layer_t spatial_layer[X264_SVC_MAX_SPATIAL_LAYERS];
    // x264's log of this layer.
    void (*pf_log)(void*, int, const char*, va_list);
    void* p_log_private;
    int i_log_level;
    // Temporal state of the current picture.
    int i_temporal_gop;  // pattern length: 1, 2, 4 or 8
    int i_temporal_pos;  // position in the pattern
    int i_temporal_id;
    x264_svc_command_list_t temporal_reorder;
    x264_svc_command_list_t temporal_mmco;
    int i_dependency_id;  // the layer index
    // Layer 0 with two or more layers: the NAL records of all layers of the last picture.
    int i_nal_capacity;
    x264_nal_t* nal_collect;
    int i_nal_ref_idc;  // of the current picture
    int b_idr;          // the current picture is an IDR picture
    x264_svc_stream_t stream;
};

// x264's log: with an encoder, its log callback when the level passes its log level; without
// one, "x264 [level]: message" on standard error.
void x264_svc_log(const x264_svc_encoder_t* encoder, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Exported by libx264 but not declared in its header: the parameters as option text (b_res:
// with the picture size), freed with x264_free.
extern "C" char* x264_param2string(x264_param_t* param, int b_res);
extern "C" void x264_free(void* block);
