// What the FEC encoder and decoder engines share: their configuration records, the callbacks
// through which they hand the caller's packets back, and their status results.
#pragma once

#include <cstdint>

namespace Quellin {

struct QlLogMgr;

// The caller's name for a packet it lends an engine.
using QlRtpFecPacketAppHandle = void*;

// Hands count buffers (and the caller's handles of them) back to the caller; the result is
// ignored.
using QlRtpFecReleaseCB = int (*)(void* applicationContext, std::uint32_t count, std::uint8_t** buffers,
                                  QlRtpFecPacketAppHandle* handles);

enum QlRtpFecCoderMode : std::uint32_t {
    QL_RTPFEC_CODER_XOR = 0,
    QL_RTPFEC_CODER_RS = 1,
};

// Replaces the engine's own coding of payloads: parity (FEC) columns from data (media) columns
// when encoding, the missing data columns when decoding. Sets *done when the work is complete.
using QlRtpFecExternalCoder = int (*)(void* applicationContext, std::uint32_t mode, std::uint32_t numFec,
                                      std::uint8_t** fec, std::uint32_t* fecLengths,
                                      QlRtpFecPacketAppHandle* fecHandles, std::uint32_t numRtp,
                                      std::uint8_t** rtp, std::uint32_t* rtpLengths,
                                      QlRtpFecPacketAppHandle* rtpHandles, std::uint32_t* done);

struct QlRtpFecEngineConfig {
    std::uint16_t maxObjects;    // coder objects; not 0
    std::uint16_t rtpTableSize;  // R: media packets per object
    std::uint16_t fecTableSize;  // F: blocks (encoder) or FEC packets (decoder) per object
    std::uint8_t logMask;
    QlLogMgr* logManager;  // joined when given; otherwise the engine keeps a log of its own
};

struct QlRtpFecCoderConfig {
    std::uint32_t reserved;  // must not be 1
    // Encoder: onTheFlyXor, must not be 1. Decoder: autoReleaseFullBlock, must not be 0.
    std::uint32_t mode;
    QlRtpFecReleaseCB releaseFecPackets;
    QlRtpFecReleaseCB releaseRtpPackets;
    QlRtpFecExternalCoder externalCoder;  // optional
};

// Status results of both engines.
enum QlRtpFecResult : int {
    QL_RTPFEC_OK = 0,
    QL_RTPFEC_FAILED = -1,        // a table or list operation; inconsistent restore arrays
    QL_RTPFEC_NO_MEMORY = -2,
    QL_RTPFEC_BAD_ARGUMENT = -3,
    QL_RTPFEC_NO_LIST = -4,
    QL_RTPFEC_LIMIT = -5,         // encoder: a limit exceeded; decoder: outside the block
    QL_RTPFEC_NO_OBJECT = -6,
    QL_RTPFEC_NOT_THERE = -8,     // no engine, object not in use
    QL_RTPFEC_CANNOT = -9,        // too much to restore or nothing to restore from
    QL_RTPFEC_ALLOCATED = -10,    // engine already allocated; block without media packets
    QL_RTPFEC_INCONSISTENT = -11,
    QL_RTPFEC_BAD_HANDLE = -12,
    QL_RTPFEC_LISTS = -13,        // cannot restore, or inconsistent lists
    QL_RTPFEC_TOO_LARGE = -14,
};

// The caller owns a packet again only after these results; after any other the engine holds it
// or has handed it back.
inline bool QlRtpFecCallerKeepsPacket(int result)
{
    return result == QL_RTPFEC_BAD_HANDLE || result == QL_RTPFEC_NOT_THERE || result == QL_RTPFEC_BAD_ARGUMENT;
}

// A handle: the object's unique id in the upper 16 bits, its index in the lower.
inline std::uint32_t QlRtpFecMakeHandle(std::uint16_t uniqueId, std::uint16_t index)
{
    return static_cast<std::uint32_t>(uniqueId) << 16 | index;
}

}  // namespace Quellin
