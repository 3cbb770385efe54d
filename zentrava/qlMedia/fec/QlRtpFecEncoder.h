// The FEC encoder engine: a process-wide engine of a fixed number of encoder objects, each with
// fixed tables of blocks, FEC objects and media packets. The caller opens a block with its FEC
// buffers, adds the media packets, and has the block coded (XOR with one FEC packet, Reed-Solomon
// with 2, 4, 6 or 8); the FEC headers are written and every buffer and packet goes back to the
// caller through the release callbacks. Handles are (unique id << 16) | object index.
#pragma once

#include <cstdint>

#include "qlMedia/fec/QlRtpFec.h"

namespace Quellin {

int QlRtpFecEncoderEngineAlloc(const QlRtpFecEngineConfig* config);
int QlRtpFecEncoderEngineDealloc();

// A handle; 0 without an engine; -1 when refused.
std::int64_t QlRtpFecEncoderConstruct(const QlRtpFecCoderConfig* config, void* applicationContext);
int QlRtpFecEncoderDestruct(std::uint32_t handle);

// Opens a block of numFec FEC packets (1 to 8) on the caller's buffers.
int QlRtpFecCreateFecPacketToSend(std::uint32_t handle, std::uint32_t numFec, std::uint8_t** fecBuffers,
                                  QlRtpFecPacketAppHandle* applicationHandles, const std::uint32_t* capacities,
                                  void** block);
// Adds one media packet of length bytes to the block.
int QlRtpFecAddPacketToFecPacket(std::uint32_t handle, void* block, std::uint8_t* packet,
                                 QlRtpFecPacketAppHandle applicationHandle, std::uint32_t length);
// Codes the block with *numFec of its FEC packets (out: how many were made), writes the FEC
// headers and releases the block. Each FEC part starts at *headerOffset in its buffer and is
// sizes[i] bytes long.
int QlRtpFecEncodeFecPacket(std::uint32_t handle, void* block, std::uint32_t* numFec, std::uint8_t** fecBuffers,
                            QlRtpFecPacketAppHandle* applicationHandles, std::uint32_t* sizes,
                            std::uint8_t* headerOffset, std::uint32_t* done);

}  // namespace Quellin
