// The decoder's sample kernels in one table: a scalar form of every kernel,
// and vector forms for x86-64 processors (SSE2, which every one has, then
// SSSE3 and AVX2 where they pay), chosen when the decoder is initialised by
// what the processor offers. Built without vector paths (H264_SIMD 0, the
// build option KIT_H264_SIMD=OFF) only the scalar forms exist. Every form of a
// kernel gives the same bytes as the scalar one for every input.
#pragma once

#include <cstdint>

#if !defined(H264_SIMD)
#define H264_SIMD 0
#endif

struct NeighbourCaches;

enum DspLevel : uint32_t {
    kDspC = 0,
    kDspSse2 = 1,
    kDspSsse3 = 2,
    kDspAvx2 = 3,
    kNumDspLevels = 4,
};

// One luma interpolation kind: source plane (sample (0, 0)), destination,
// their strides, the integer position, 1 when xFrac (yFrac) is 3, and the
// block size (4, 8 or 16 wide, height up to 16). Reads up to 3 samples beyond
// the block on each side (the planes' margins hold them).
using McFunction = void (*)(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t x,
                            int32_t y, int32_t xArg, int32_t yArg, int32_t width, int32_t height);
// Both chroma planes of a partition, which share position and filter: sources
// (sample (0, 0)), destinations, their strides, the integer position, xFrac
// and yFrac in eighths and the block size (2, 4 or 8 wide, height up to 8).
// Reads up to 8 samples right of the block's start and one row below it.
using ChromaMcFunction = void (*)(const uint8_t* cb, const uint8_t* cr, uint8_t* dstCb, uint8_t* dstCr,
                                  int32_t srcStride, int32_t dstStride, int32_t x, int32_t y, int32_t xFrac,
                                  int32_t yFrac, int32_t width, int32_t height);

inline constexpr uint32_t kNumLumaMc = 16;   // by 4 yFrac + xFrac
inline constexpr uint32_t kNumChromaMc = 4;  // by 2 (xFrac != 0) + (yFrac != 0)

// Explicit weighted prediction of a w x h block (w 2 .. 16), in place:
// Clip1(((p x weight + 2^(logWD - 1)) >> logWD) + offset), weights and offsets
// in -128 .. 127, logWD 0 .. 7.
using WeightFunction = void (*)(uint8_t* p, int32_t stride, int32_t w, int32_t h, int32_t weight, int32_t offset,
                                uint32_t logWD);

// One luma deblocking edge: 16 lines from the first q0 sample, `along` apart;
// p samples lie `across` before q0. bS holds the edge's four strengths (a
// normal filter takes strengths 0 .. 3, a mixed one 0 .. 4), tc0 the row of
// tC0 by strength.
using EdgeFilter = void (*)(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, const uint8_t* bS,
                            const uint8_t* tc0, int32_t across);
// An edge whose four strengths are 4.
using StrongEdgeFilter = void (*)(uint8_t* q0, int32_t alpha, int32_t beta, int32_t along, int32_t across);

// The thresholds of an edge: alpha, beta and the row of tC0 by strength.
struct EdgeLimits {
    int32_t alpha;
    int32_t beta;
    const uint8_t* tc0;
};

// One chroma deblocking edge of both planes, which share its place and
// strengths: eight lines of each from the first q0 sample of Cb and of Cr,
// `along` apart, p samples `across` before q0; limits[0] are Cb's, limits[1]
// Cr's (their quantisers may differ; a zero alpha or beta leaves a plane alone).
using ChromaEdgeFilter = void (*)(uint8_t* cb, uint8_t* cr, const EdgeLimits* limits, int32_t along,
                                  const uint8_t* bS, int32_t across);
// Both planes' edge whose four strengths are 4.
using ChromaStrongEdgeFilter = void (*)(uint8_t* cb, uint8_t* cr, const EdgeLimits* limits, int32_t along,
                                        int32_t across);

// The 32 boundary strengths of an inter macroblock below intra ones, from
// its caches: 2 where bit 4y + x of the coefficient mask (vertical: segment y
// of edge x; horizontal: segment x of edge y) is set, else 0 when the blocks
// on both sides share the reference picture and their vectors differ by less
// than 4 in both components, else 1. bS: vertical edges 0..3, then
// horizontal ones, four segments each.
using InterStrengthsFunction = void (*)(const NeighbourCaches* c, uint32_t vertical, uint32_t horizontal,
                                        uint8_t* bS);
// The eight edge-0 strengths of an inter macroblock whose blocks all share the
// motion of cache entry 12 and have no coefficients: vertical segments 0..3,
// then horizontal ones, 2 where bit k of left (above) is set (the neighbour's
// block has coefficients), else 0 or 1 by the motion rule.
using EdgeStrengthsFunction = void (*)(const NeighbourCaches* c, uint32_t left, uint32_t above, uint8_t* bS);

// ((c x LevelScale) << qP / 6) + 8) >> 4 of the 16 coefficients, as 16 bits.
using Dequant4x4Function = void (*)(int16_t* block, const uint16_t* levelScale, uint32_t qpPer);
// The inverse transform of a 4x4 (8x8) block, added to the samples at dst
// (clipped); the block is all zero afterwards, ready for the next macroblock.
using IdctAddFunction = void (*)(uint8_t* dst, int32_t stride, int16_t* block);
// (dc + 32) >> 6 added to the 4x4 samples at dst: the transform of a block holding only dc.
using DcAddFunction = void (*)(uint8_t* dst, int32_t stride, int32_t dc);

struct DspFunctions {
    uint32_t level;
    McFunction lumaMc[kNumLumaMc];
    ChromaMcFunction chromaMc[kNumChromaMc];
    WeightFunction weight;
    EdgeFilter lumaNormal;
    StrongEdgeFilter lumaStrong;
    EdgeFilter lumaMixed;
    ChromaEdgeFilter chromaNormal;
    ChromaStrongEdgeFilter chromaStrong;
    ChromaEdgeFilter chromaMixed;
    InterStrengthsFunction interStrengths;
    EdgeStrengthsFunction edgeStrengths;
    Dequant4x4Function dequant4x4;
    IdctAddFunction idct4x4Add;
    DcAddFunction dcAdd4x4;
    IdctAddFunction idct8x8Add;
};

// Whether `level` is built in and the processor runs it.
bool DspLevelAvailable(uint32_t level);
// The highest available level.
uint32_t DspBestLevel();
const char* DspLevelName(uint32_t level);
// The kernels of `level`, each from the highest level at or below it that has
// a form of its own; false (and the scalar kernels) when it is not available.
bool InitDsp(DspFunctions* dsp, uint32_t level);

// Each file of kernels fills in its own.
void InitMcC(DspFunctions* dsp);
void InitDeblockC(DspFunctions* dsp);
void InitReconC(DspFunctions* dsp);
#if H264_SIMD
void InitMcSse2(DspFunctions* dsp);
void InitDeblockSse2(DspFunctions* dsp);
void InitReconSse2(DspFunctions* dsp);
void InitMcSsse3(DspFunctions* dsp);
void InitMcAvx2(DspFunctions* dsp);
#endif
