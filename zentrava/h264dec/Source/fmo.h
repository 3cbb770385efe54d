// Slice-group maps (flexible macroblock ordering) and the walk to the next
// macroblock of a slice group.
#pragma once

#include <cstdint>

struct H264DecContext;
struct pic_parameter_set_rbsp_t;
struct seq_parameter_set_rbsp_t;

// Builds both maps for the current slice; 0x200 in the error word when the PPS's
// map does not fit the picture.
int FmoInit(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps, const seq_parameter_set_rbsp_t* sps);
int FmoGenerateMapUnitToSliceGroupMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps,
                                      const seq_parameter_set_rbsp_t* sps);
int FmoGenerateMbToSliceGroupMap(H264DecContext* ctx, const pic_parameter_set_rbsp_t* pps,
                                 const seq_parameter_set_rbsp_t* sps);

// Next address above n in n's slice group, or -1.
int32_t FmoGetNextMBNr(const H264DecContext* ctx, int32_t n);
