// Deblocking filter of 8-bit 4:2:0 frames in two phases: the boundary
// strengths of a macroblock are computed right after it is decoded, while its
// neighbours' motion data is still in the caches, and kept in its filter
// record; the whole picture is filtered once, macroblock by macroblock in
// raster order, when it is stored. Motion compares the reference pictures
// (refPic of the caches), not the indices that select them: two indices of one
// picture, listed twice with other weights, are the same reference.
#pragma once

#include <cstdint>

struct H264DecContext;
struct StorablePicture;

// Strengths of the current macroblock (its address in the context's macroblock
// record) into its filter record, inter ones by the context's kernel; the 8x8
// transform clears internal edges 1, 3.
void CalculateDBBSValue(H264DecContext* ctx, uint32_t mbAddr);
// The same one segment at a time by the rule itself, without the 8x8 transform's clearing.
void CalculateDBBSValue_C(H264DecContext* ctx, uint32_t mbAddr);

// Filters `pic` with the filter records of its macroblocks.
void DeblockingFilter(H264DecContext* ctx, StorablePicture* pic);

// One edge, line by line (the scalar kernels of every kind): 16 luma or 8
// chroma lines starting at the first q0 sample, `along` apart; p samples lie
// `across` before q0. bS holds the edge's four strengths.
void LoopFilterLuma(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS, const uint8_t* tc0,
                    int32_t across);
void LoopFilterChroma(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS, const uint8_t* tc0,
                      int32_t across);
