// Bits of H.264 syntax for the scalable-video additions: a writer and a bounded reader of RBSP
// bits (fixed-width and Exp-Golomb fields), and the RBSP of a NAL unit payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace svc {

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    void u(unsigned bits, std::uint32_t value);  // bits <= 32, most significant first
    void flag(bool value) { u(1, value ? 1 : 0); }
    void ue(std::uint32_t value);
    void se(std::int32_t value);
    // Copies count bits of source, starting at bit position from (0 = its first byte's top bit).
    void copyBits(const std::uint8_t* source, std::size_t from, std::size_t count);
    // Appends whole bytes; the writer must be on a byte boundary.
    void bytes(const std::uint8_t* data, std::size_t count);
    // rbsp_trailing_bits: a 1 and zeros to the byte boundary.
    void trailing();
    // 1 bits up to the byte boundary (cabac_alignment_one_bit).
    void alignWithOnes();
    bool aligned() const { return m_bits == 0; }
    std::size_t position() const { return m_bytes.size() * 8 - (m_bits == 0 ? 0 : 8 - m_bits); }

private:
    std::vector<std::uint8_t>& m_bytes;
    unsigned m_bits = 0;  // bits used in the last byte, 0 when it is full
};

// Reads RBSP bits; reading past the end yields zeros and sets overrun().
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint32_t u(unsigned bits);
    bool flag() { return u(1) != 0; }
    std::uint32_t ue();
    std::int32_t se();
    std::size_t position() const { return m_position; }
    std::size_t bitsLeft() const { return m_position < m_size * 8 ? m_size * 8 - m_position : 0; }
    bool overrun() const { return m_overrun; }
    bool byteAligned() const { return m_position % 8 == 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_overrun = false;
};

// The RBSP of a NAL unit payload: emulation prevention bytes (00 00 03) removed.
void Unescape(const std::uint8_t* payload, std::size_t size, std::vector<std::uint8_t>& rbsp);
// The bit position just past the RBSP's stop bit (its last 1 bit), or 0 when there is none.
std::size_t RbspDataBits(const std::uint8_t* rbsp, std::size_t size);

}  // namespace svc
