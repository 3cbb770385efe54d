#include "qlMedia/svc/svc_bits.h"

namespace svc {

void BitWriter::u(unsigned bits, std::uint32_t value)
{
    while (bits > 0) {
        if (m_bits == 0) {
            m_bytes.push_back(0);
        }
        const unsigned room = 8 - m_bits;
        const unsigned take = bits < room ? bits : room;
        const std::uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1);
        m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (chunk << (room - take)));
        m_bits = (m_bits + take) % 8;
        bits -= take;
    }
}

void BitWriter::ue(std::uint32_t value)
{
    const std::uint64_t code = static_cast<std::uint64_t>(value) + 1;
    unsigned length = 0;
    while ((code >> length) > 1) {
        ++length;
    }
    u(length, 0);
    // length + 1 bits of code, at most 33: the leading 1, then the rest.
    u(1, 1);
    u(length, static_cast<std::uint32_t>(code));
}

void BitWriter::se(std::int32_t value)
{
    const std::int64_t wide = value;
    ue(static_cast<std::uint32_t>(wide > 0 ? 2 * wide - 1 : -2 * wide));
}

void BitWriter::copyBits(const std::uint8_t* source, std::size_t from, std::size_t count)
{
    if (m_bits == 0 && from % 8 == 0) {
        bytes(source + from / 8, count / 8);
        from += count / 8 * 8;
        count %= 8;
    }
    while (count > 0) {
        const std::size_t byte = from / 8;
        const unsigned offset = static_cast<unsigned>(from % 8);
        const unsigned take = static_cast<unsigned>(count < 8 - offset ? count : 8 - offset);
        u(take, static_cast<std::uint32_t>(source[byte] >> (8 - offset - take)));
        from += take;
        count -= take;
    }
}

void BitWriter::bytes(const std::uint8_t* data, std::size_t count)
{
    m_bytes.insert(m_bytes.end(), data, data + count);
}

void BitWriter::trailing()
{
    u(1, 1);
    if (m_bits != 0) {
        u(8 - m_bits, 0);
    }
}

void BitWriter::alignWithOnes()
{
    if (m_bits != 0) {
        u(8 - m_bits, (1u << (8 - m_bits)) - 1);
    }
}

std::uint32_t BitReader::u(unsigned bits)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i) {
        std::uint32_t bit = 0;
        if (m_position < m_size * 8) {
            bit = (m_data[m_position / 8] >> (7 - m_position % 8)) & 1;
        } else {
            m_overrun = true;
        }
        ++m_position;
        value = value << 1 | bit;
    }
    return value;
}

std::uint32_t BitReader::ue()
{
    unsigned zeros = 0;
    while (u(1) == 0) {
        if (m_overrun || ++zeros > 31) {
            m_overrun = true;
            return 0;
        }
    }
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + u(zeros));
}

std::int32_t BitReader::se()
{
    const std::uint32_t code = ue();
    const auto magnitude = static_cast<std::int64_t>((static_cast<std::uint64_t>(code) + 1) / 2);
    return static_cast<std::int32_t>(code % 2 == 1 ? magnitude : -magnitude);
}

void Unescape(const std::uint8_t* payload, std::size_t size, std::vector<std::uint8_t>& rbsp)
{
    rbsp.clear();
    rbsp.reserve(size);
    unsigned zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = payload[i];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;  // emulation prevention byte
            continue;
        }
        rbsp.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

std::size_t RbspDataBits(const std::uint8_t* rbsp, std::size_t size)
{
    while (size > 0 && rbsp[size - 1] == 0) {
        --size;
    }
    if (size == 0) {
        return 0;
    }
    const std::uint8_t last = rbsp[size - 1];
    unsigned zeroBits = 0;
    while (((last >> zeroBits) & 1) == 0) {
        ++zeroBits;
    }
    return size * 8 - zeroBits;
}

}  // namespace svc
