// The RTP FEC packet: after the RTP header, a 10-byte FEC header, one level header (protection
// length and a 16- or 48-bit mask) and, in Reed-Solomon blocks, 4 more bytes, then the payload.
// Like the ULP FEC of RFC 5109, except: the E bit marks a Reed-Solomon block; mask bit i has the
// value 2^(i mod 16) in big-endian 16-bit group i / 16; the protection length counts the whole
// FEC part; there is one level. All fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quellin {

constexpr std::size_t kQlRtpHeaderLength = 12;
constexpr std::size_t kQlFecHeaderLength = 10;
constexpr std::size_t kQlFecMaxMediaPerBlock = 48;
constexpr std::size_t kQlFecMaxFecPerBlock = 8;
// Where the encoder puts the payload of a FEC packet in its buffer: after the longest headers.
constexpr std::size_t kQlFecPayloadInBuffer = 22;

// The fields of a FEC part, as the engines keep them.
struct QlFecFields {
    std::uint8_t eBit;  // 1: Reed-Solomon block
    std::uint8_t lBit;  // 1: 48-bit mask
    std::uint8_t headerRecovery[2];  // RTP header bytes 0 and 1 (byte 0 whole in Reed-Solomon blocks)
    std::uint16_t snBase;
    std::uint8_t tsRecovery[4];
    std::uint8_t lengthRecovery[2];
    std::uint16_t protectionLength;  // the whole FEC part
    std::uint16_t mask;              // bits 0-15
    std::uint32_t maskHigh;          // bits 16-47 as bits 0-31
    std::uint8_t rsFecCount;         // Reed-Solomon fields
    std::uint8_t rsIndex;
};

// 14 + 4 L + 4 E: where the payload starts in the FEC part.
constexpr std::size_t QlFecPayloadStart(unsigned lBit, unsigned eBit)
{
    return 14 + 4 * lBit + 4 * eBit;
}

// Writes the headers of a FEC part at out (QlFecPayloadStart bytes); out[0] carries E, L and the
// low six bits of the byte-0 recovery.
void QlFecWriteHeaders(const QlFecFields& fields, std::uint8_t* out);

// Reads the headers of a received FEC part. False, with nothing to use, when the part is shorter
// than its headers, or than the protection length it announces, or announces less than its headers;
// a Reed-Solomon part's byte-0 recovery is the full byte of its Reed-Solomon field.
bool QlFecReadHeaders(const std::uint8_t* part, std::size_t length, QlFecFields* fields);

// Whether mask bit i (0-47) is set.
inline bool QlFecMaskBit(const QlFecFields& fields, unsigned i)
{
    return i < 16 ? ((fields.mask >> i) & 1u) != 0 : ((fields.maskHigh >> (i - 16)) & 1u) != 0;
}

inline std::uint16_t QlReadBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t QlReadBe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(QlReadBe16(p)) << 16 | QlReadBe16(p + 2);
}

inline void QlWriteBe16(std::uint8_t* p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

}  // namespace Quellin
