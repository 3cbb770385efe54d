// The DTMF keys a call sends.
#pragma once

#include <cstdint>

namespace vantorkit {

// Key values 0 to 15 are "0123456789*#ABCD" in that order; 16 is a value without a key.
enum etCallDTMFTones : std::int32_t {
    eDTMF_0 = 0,
    eDTMF_1 = 1,
    eDTMF_2 = 2,
    eDTMF_3 = 3,
    eDTMF_4 = 4,
    eDTMF_5 = 5,
    eDTMF_6 = 6,
    eDTMF_7 = 7,
    eDTMF_8 = 8,
    eDTMF_9 = 9,
    eDTMF_STAR = 10,
    eDTMF_POUND = 11,
    eDTMF_A = 12,
    eDTMF_B = 13,
    eDTMF_C = 14,
    eDTMF_D = 15,
    eDTMF_NONE = 16,
};

}  // namespace vantorkit
