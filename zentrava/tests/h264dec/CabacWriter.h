// The standard's arithmetic encoder (clause 9.3.4) over a BitWriter, for
// CABAC slice data no encoder at hand produces (I_PCM macroblocks). Contexts
// start from the standard's initialisation values for the slice's QP.
#pragma once

#include <cstdint>

#include "h264dec/Source/tables.h"
#include "h264dec/StreamWriter.h"

namespace h264test {

class CabacWriter {
public:
    // I slices when cabacInitIdc is negative.
    CabacWriter(BitWriter& w, int32_t sliceQp, int32_t cabacInitIdc) : w_(w)
    {
        const int8_t(*table)[2] = cabacInitIdc < 0 ? cabac_init_I : cabac_init_P[cabacInitIdc];
        for (uint32_t i = 0; i < 460; ++i) {
            int32_t pre = ((table[i][0] * sliceQp) >> 4) + table[i][1];
            pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
            state_[i] = static_cast<uint8_t>(pre <= 63 ? 63 - pre : pre - 64);
            mps_[i] = pre <= 63 ? 0 : 1;
        }
        Start();
    }

    void Decision(uint32_t ctxIdx, uint32_t bin)
    {
        uint8_t& state = state_[ctxIdx];
        const uint32_t rLPS = rLPS_table_64x4[state][(range_ >> 6) & 3];
        range_ -= rLPS;
        if (bin != mps_[ctxIdx]) {
            low_ += range_;
            range_ = rLPS;
            if (state == 0) {
                mps_[ctxIdx] = static_cast<uint8_t>(1 - mps_[ctxIdx]);
            }
            state = AC_next_state_LPS_64[state];
        } else {
            state = AC_next_state_MPS_64[state];
        }
        Renormalise();
    }

    void Bypass(uint32_t bin)
    {
        low_ <<= 1;
        if (bin) {
            low_ += range_;
        }
        if (low_ >= 1024) {
            PutBit(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            PutBit(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }

    // A terminating bin; 1 flushes the encoder (end of slice: the last bit
    // written is the rbsp_stop_one_bit; I_PCM: Start again after the samples).
    void Terminate(uint32_t bin)
    {
        range_ -= 2;
        if (bin) {
            low_ += range_;
            range_ = 2;
            Renormalise();
            PutBit((low_ >> 9) & 1);
            w_.u(2, ((low_ >> 7) & 3) | 1);
        } else {
            Renormalise();
        }
    }

    void Start()
    {
        low_ = 0;
        range_ = 510;
        firstBit_ = true;
        outstanding_ = 0;
    }

private:
    void Renormalise()
    {
        while (range_ < 256) {
            if (low_ < 256) {
                PutBit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                PutBit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }

    void PutBit(uint32_t b)
    {
        if (firstBit_) {
            firstBit_ = false;
        } else {
            w_.u(1, b);
        }
        for (; outstanding_ > 0; --outstanding_) {
            w_.u(1, 1 - b);
        }
    }

    BitWriter& w_;
    uint8_t state_[460];
    uint8_t mps_[460];
    uint32_t low_ = 0;
    uint32_t range_ = 510;
    bool firstBit_ = true;
    uint32_t outstanding_ = 0;
};

}  // namespace h264test
