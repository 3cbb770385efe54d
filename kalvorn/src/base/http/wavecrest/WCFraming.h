// The byte-level pieces of RFC 6455 framing that the WebSocket package uses:
// building a client frame (FIN set, masked, 7/16/64-bit length), the accept
// key of an opening handshake, the close codes a peer may send, and checking
// text as UTF-8 while it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorkit {

enum VTWCOpCode : std::uint8_t {
    VTWCOpCodeTextFrame = 0x1,
    VTWCOpCodeBinaryFrame = 0x2,
    VTWCOpCodeContinueFrame = 0x0,
    VTWCOpCodeConnectionClose = 0x8,
    VTWCOpCodePing = 0x9,
    VTWCOpCodePong = 0xA,
};

// One frame with FIN set, the opcode, the payload masked with the key; Assign puts it
// in place of what the buffer held, keeping the buffer's room.
void VTWCAssignFrame(std::vector<std::uint8_t>& frame, std::uint8_t opcode, const std::uint8_t* payload,
                     std::size_t length, const std::uint8_t mask[4]);
std::vector<std::uint8_t> VTWCMakeFrame(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length,
                                        const std::uint8_t mask[4]);
// Base64 of the SHA-1 digest of the key followed by the protocol's GUID.
std::string VTWCAcceptKeyForKey(const std::string& key);
// 1000-1003, 1007-1011 and 3000-4999.
bool VTWCIsValidCloseCode(std::int64_t code);
// The length of the longest prefix that is valid UTF-8, leaving out an unfinished
// sequence at the very end when it could still become valid; -1 when the bytes
// can never be valid UTF-8 or are 2^31 bytes or more.
std::int64_t VTWCValidUTF8Prefix(const std::uint8_t* bytes, std::size_t length);

}  // namespace vantorkit
