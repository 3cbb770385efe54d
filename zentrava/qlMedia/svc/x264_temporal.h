// Temporal layering and the scalable-video units of one layer encoder, attached to stock x264
// from outside.
//
// x264 codes every P picture from the one reference it is left with: before each picture,
// x264_encoder_invalidate_reference makes x264 forget the pictures coded after the one that the
// pattern says is the reference (long-term picture 0, or the nearest reference picture), and x264
// runs with one reference frame in motion search and a DPB that keeps the pattern's pictures.
// After each picture the layer writes x264's units anew: the slice headers of the temporal
// pattern (frame numbers that skip the top layer's non-reference pictures, long-term picture 0,
// the list-0 modification), the SPS with the pattern's reference count, subset SPS, prefix units,
// type-20 slices and the scalability information SEI. The slice data is x264's, shifted behind
// the new header; it decodes to x264's own reconstruction because the reference at index 0 is the
// same picture and no other index is coded.
#pragma once

#include "qlMedia/svc/x264_svc.h"

// Pattern length of a number of temporal layers: 1 below 2 layers, else 2 to the power layers - 1.
int x264_temporal_gop(int temporalLayers);

// Changes x264 parameters for temporal layering (one reference in motion search, a DPB that holds
// the pattern, no B pictures, no weighted prediction); call before x264_encoder_open.
void x264_temporal_param(x264_param_t* param, int temporalLayers);

// Sets up the layer's stream after x264 opened: pattern length, whether units are written anew,
// x264's parameter sets. False when x264's parameter sets cannot be read.
bool x264_svc_layer_open(x264_svc_encoder_t* layer);

// The temporal id, list-0 modification and reference marking of the picture at the layer's
// current picture order count.
void x264_init_temporal(x264_svc_encoder_t* layer);

// Before x264 codes the picture on this layer: its pattern position, the references x264 may
// use, the pts and QP offsets of the input picture.
void x264_svc_layer_prepare(x264_svc_encoder_t* layer, x264_picture_t* in);

// After x264_encoder_encode returned size on the layer: when x264 coded no picture and holds none
// (its queue and lookahead are empty), the warning that such a call is not supported.
void x264_svc_layer_check_coded(const x264_svc_encoder_t* layer, int size);

// After x264 coded it: the layer's units for the picture (x264's own when nothing is added),
// valid until the layer codes its next picture; -1 when x264's units cannot be read.
int x264_svc_layer_finish(x264_svc_encoder_t* layer, x264_nal_t* x264Nals, int x264Count, const x264_picture_t* out,
                          x264_nal_t** nals, int* count);
