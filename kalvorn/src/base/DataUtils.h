// Hexadecimal and Base64 texts of byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorkit {

// RFC 4648 Base64 with a terminating NUL; the count without the NUL, or -1 when
// the capacity does not exceed it.
int Base64EncodeBytes(const std::uint8_t* data, std::size_t length, char* output, std::size_t capacity);
std::string Base64Encode(const std::uint8_t* data, std::size_t length);

}  // namespace vantorkit
