// Hexadecimal, Base64 and UUID texts of byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorkit {

// Two lower-case digits per byte; empty for a null pointer or length 0.
std::string ToHexString(const std::uint8_t* data, std::size_t length);

// RFC 4648 Base64 with a terminating NUL; the count without the NUL, or -1 when
// the capacity does not exceed it.
int Base64EncodeBytes(const std::uint8_t* data, std::size_t length, char* output, std::size_t capacity);
std::string Base64Encode(const std::uint8_t* data, std::size_t length);
// Decodes RFC 4648 Base64, skipping white space: the byte count, or -1 for a character
// outside the alphabet, a misplaced "=" or output that does not fit.
int Base64Decode(const std::string& text, std::uint8_t* output, std::size_t capacity);

// A new random UUID as 36 upper-case characters (8-4-4-4-12).
std::string CreateUUIDString();

}  // namespace vantorkit
