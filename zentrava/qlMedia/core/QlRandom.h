// The portable core's linear congruential random numbers and byte-order conversion.
#pragma once

#include <cstdint>

namespace Quellin {

// state := state * 1103515245 + 12345 (mod 2^32); *value := a number in [0, range) scaled from
// the new state. -3 for a null value.
inline int QlRandomGeneratorGetInRange(std::uint32_t* state, std::uint32_t range, std::uint32_t* value)
{
    if (value == nullptr || state == nullptr) {
        return -3;
    }
    *state = *state * 1103515245u + 12345u;
    if (*state == 0xFFFFFFFFu) {
        *value = range - 1;
    } else {
        *value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(range) * *state / 0xFFFFFFFFu);
    }
    return 0;
}

// The host is little-endian: network order swaps the bytes.
inline std::uint32_t QlConvertHostToNetwork32(std::uint32_t value)
{
    return __builtin_bswap32(value);
}

inline std::uint16_t QlConvertHostToNetwork16(std::uint16_t value)
{
    return __builtin_bswap16(value);
}

}  // namespace Quellin
