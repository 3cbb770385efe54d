#include "h264dec/Source/dsp.h"

bool DspLevelAvailable(uint32_t level)
{
    switch (level) {
    case kDspC: return true;
#if H264_SIMD
    case kDspSse2: return true;  // part of x86-64
    case kDspSsse3: return __builtin_cpu_supports("ssse3");
    case kDspAvx2: return __builtin_cpu_supports("avx2");
#endif
    default: return false;
    }
}

uint32_t DspBestLevel()
{
    uint32_t best = kDspC;
    for (uint32_t level = kDspC + 1; level < kNumDspLevels; ++level) {
        if (DspLevelAvailable(level)) {
            best = level;
        }
    }
    return best;
}

const char* DspLevelName(uint32_t level)
{
    switch (level) {
    case kDspC: return "c";
    case kDspSse2: return "sse2";
    case kDspSsse3: return "ssse3";
    case kDspAvx2: return "avx2";
    default: return "?";
    }
}

bool InitDsp(DspFunctions* dsp, uint32_t level)
{
    const bool available = DspLevelAvailable(level);
    dsp->level = available ? level : kDspC;
    InitMcC(dsp);
    InitDeblockC(dsp);
    InitReconC(dsp);
#if H264_SIMD
    if (dsp->level >= kDspSse2) {
        InitMcSse2(dsp);
        InitDeblockSse2(dsp);
        InitReconSse2(dsp);
    }
    if (dsp->level >= kDspSsse3) {
        InitMcSsse3(dsp);
    }
    if (dsp->level >= kDspAvx2) {
        InitMcAvx2(dsp);
    }
#endif
    return available;
}
