// The scalable-video units: the NAL unit writer with the three-byte header extension of NAL unit
// types 14 and 20, the body of a prefix NAL unit, the subset sequence parameter set and the
// scalability information SEI message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlMedia/svc/svc_bits.h"
#include "qlMedia/svc/x264_svc.h"

enum {
    SVC_NAL_SEI = 6,
    SVC_NAL_SPS = 7,
    SVC_NAL_PPS = 8,
    SVC_NAL_PREFIX = 14,
    SVC_NAL_SUBSET_SPS = 15,
    SVC_NAL_SLICE_EXTENSION = 20,
};

// Bytes that x264_scalable_nal_encode may write for a record of rbspSize payload bytes.
std::size_t x264_scalable_nal_size(std::size_t rbspSize);

// Writes the NAL unit of the record (p_payload: its RBSP without the header byte; i_payload: its
// size) at destination: start code (Annex B) or room for the length, the header byte, for types
// 14 and 20 the header extension of the nine field values (each masked to its width), and the
// payload with emulation prevention; the length field in length mode. The record then holds the
// unit: i_payload its size, p_payload the destination. Returns the size.
int x264_scalable_nal_encode(const x264_svc_encoder_t* h, uint8_t* destination, x264_nal_t* nal, int idr_flag,
                             int no_inter_layer_pred_flag, int use_ref_base_pic_flag, int discardable_flag,
                             int output_flag, int priority_id, int dependency_id, int quality_id, int temporal_id);

// The RBSP of a prefix NAL unit for the current picture (its nal_ref_idc): 0x20, or 0x80 for a
// non-reference picture.
void x264_prefix_write(const x264_svc_encoder_t* h, svc::BitWriter& bs);

// The RBSP of a subset SPS from the encoder's SPS: profile 83 for a baseline SPS, else 86.
void x264_subset_sps_write(svc::BitWriter& bs, const svc::Sps& sps);

// One scalability information SEI message (payload type 24) with rbsp_trailing_bits, from the
// layer-0 encoder and its slave links.
void x264_sei_scalability_information_write(const x264_svc_encoder_t* h, svc::BitWriter& bs);

// The 16-bit rate code of Annex G for a rate in bit/s.
uint32_t x264_svc_rate_code(uint32_t bitsPerSecond);
