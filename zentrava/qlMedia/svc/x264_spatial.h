// The spatial layer encoder: one input picture coded at up to three resolutions, one x264
// encoder per layer. Layer 0 is the smallest picture; the top layer codes the input as it
// comes and every lower layer a copy reduced by point sampling. The handle is layer 0's
// encoder; the others hang from its slave links.
//
// No locks of its own: the caller serialises encode and reconfigure.
#pragma once

#include "qlMedia/svc/x264_svc.h"

// Opens every layer with the parameters (the layer table applied per layer with two or more
// layers). Layer 0's encoder, or null with everything opened so far released.
x264_svc_encoder_t* x264_encoder_spatial_open(const x264_svc_param_t* param);
// Applies new parameters to every layer; the layer count, sizes and entropy coding must stay.
// The result of the last x264 reconfiguration (0 on success), or -1.
int x264_encoder_spatial_reconfig(x264_svc_encoder_t* handle, const x264_svc_param_t* param);
// Codes one picture on every layer. The sum of the layers' frame sizes in bytes, or -1 when
// the collection array cannot grow. The NAL records, layer 0's first, stay valid until the
// next call.
int x264_encoder_spatial_encode(x264_svc_encoder_t* handle, x264_nal_t** nal, int* nal_count,
                                x264_svc_picture_t* in, x264_svc_picture_t* out);
// Releases the buffers and closes every layer.
void x264_encoder_spatial_close(x264_svc_encoder_t* handle);
// Fills out's planes from in by point sampling (integer ratios of the sizes).
void x264_svc_downsample(const x264_svc_picture_t* in, x264_svc_picture_t* out);
