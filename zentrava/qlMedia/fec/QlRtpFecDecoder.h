// The FEC decoder engine: a process-wide engine of a fixed number of decoder objects. Each keeps
// the recently received media and FEC packets of one stream in tables indexed by sequence number
// (modulo their sizes), linked both ways (a FEC packet to the media packets it protects, a media
// packet to the FEC packets that protect it), and rebuilds a missing media packet by XOR parity
// (a block of one FEC packet) or by Reed-Solomon erasure decoding (several). Packets are the
// caller's, lent with a handle until a release callback gives them back.
#pragma once

#include <cstdint>

#include "qlMedia/fec/QlRtpFec.h"

namespace Quellin {

// Restoration status.
enum QlRtpFecRestoreStatus : std::uint32_t {
    QL_RTPFEC_RESTORABLE = 0,
    QL_RTPFEC_NOT_RESTORABLE = 1,  // no FEC packet, or too few packets
    QL_RTPFEC_RECEIVED = 3,        // the packet arrived after all
    QL_RTPFEC_DECODE_FAILED = 0xFFFFFFFFu,
};

int QlRtpFecDecoderEngineAlloc(const QlRtpFecEngineConfig* config);
int QlRtpFecDecoderEngineDealloc();

// A handle, or -1 when refused or without an engine.
std::int64_t QlRtpFecDecoderConstruct(const QlRtpFecCoderConfig* config, void* applicationContext);
int QlRtpFecDecoderDestruct(std::uint32_t handle);

int QlRtpFecDecoderAddReceivedRtpPacket(std::uint32_t handle, std::uint8_t* packet,
                                        QlRtpFecPacketAppHandle applicationHandle, std::uint32_t length,
                                        std::uint16_t sequenceNumber);
// data: the FEC part of a FEC packet (after its RTP header); ssrc: the SSRC of that header, which
// packets restored without any media packet of their block carry.
int QlRtpFecDecoderAddReceivedFecPacket(std::uint32_t handle, std::uint16_t sequenceNumber, std::uint8_t* data,
                                        QlRtpFecPacketAppHandle applicationHandle, std::uint32_t length,
                                        std::uint32_t* reedSolomon, std::uint8_t* fecPacketsInBlock,
                                        std::uint32_t ssrc);
// Rebuilds media packet sequenceNumber into buffer (capacity bytes). On success (*restored 1,
// *status 0) the engine keeps the buffer as a received packet.
int QlRtpFecDecoderRestorePacket(std::uint32_t handle, std::uint16_t sequenceNumber, std::uint8_t* buffer,
                                 std::uint16_t capacity, QlRtpFecPacketAppHandle applicationHandle,
                                 std::uint16_t* length, std::uint32_t* status, std::uint32_t* restored);
// The halves of QlRtpFecDecoderRestorePacket: the 12-byte header into packet (and, for a
// Reed-Solomon block, the payload after it), then the payload.
int QlRtpFecDecoderRestoreHeader(std::uint32_t handle, std::uint16_t sequenceNumber, std::uint16_t capacity,
                                 QlRtpFecPacketAppHandle applicationHandle, std::uint8_t* packet,
                                 std::uint16_t* payloadLength, std::uint32_t* status, std::uint32_t* restored);
int QlRtpFecDecoderRestorePayload(std::uint32_t handle, std::uint16_t sequenceNumber,
                                  QlRtpFecPacketAppHandle applicationHandle, std::uint8_t* payload,
                                  std::uint16_t payloadLength, std::uint32_t* status, std::uint32_t* restored);

}  // namespace Quellin
