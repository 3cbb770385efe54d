#include "qlMedia/svc/svc_bits.h"

#include <bit>
#include <cstring>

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

namespace {

// Up to 8 bits of source from bit position `from`, most significant first.
std::uint32_t SourceBits(const std::uint8_t* source, std::size_t from, unsigned count)
{
    const unsigned offset = static_cast<unsigned>(from % 8);
    std::uint32_t window = static_cast<std::uint32_t>(source[from / 8]) << 8;
    if (offset + count > 8) {
        window |= source[from / 8 + 1];
    }
    return (window >> (16 - offset - count)) & ((1u << count) - 1);
}

}  // namespace

void BitWriter::copyBits(const std::uint8_t* source, std::size_t from, std::size_t count)
{
    // Bits up to the writer's byte boundary, then whole bytes, then the rest.
    if (m_bits != 0 && count > 0) {
        const unsigned take = static_cast<unsigned>(count < 8 - m_bits ? count : 8 - m_bits);
        u(take, SourceBits(source, from, take));
        from += take;
        count -= take;
    }
    const std::size_t whole = count / 8;
    const unsigned shift = static_cast<unsigned>(from % 8);
    const std::uint8_t* in = source + from / 8;
    if (shift == 0) {
        bytes(in, whole);
    } else {
        // Each byte written takes bits of two source bytes, both inside the bits copied: eight
        // at a time from nine source bytes, then one by one.
        const std::size_t start = m_bytes.size();
        m_bytes.resize(start + whole);
        std::uint8_t* out = m_bytes.data() + start;
        std::size_t i = 0;
        for (; std::endian::native == std::endian::little && i + 8 <= whole; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, in + i, 8);
            word = __builtin_bswap64(word) << shift | in[i + 8] >> (8 - shift);
            word = __builtin_bswap64(word);
            std::memcpy(out + i, &word, 8);
        }
        for (; i < whole; ++i) {
            out[i] = static_cast<std::uint8_t>(in[i] << shift | in[i + 1] >> (8 - shift));
        }
    }
    from += whole * 8;
    count %= 8;
    if (count > 0) {
        u(static_cast<unsigned>(count), SourceBits(source, from, static_cast<unsigned>(count)));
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
    rbsp.resize(size);
    std::uint8_t* out = rbsp.data();
    std::size_t i = 0;
    unsigned zeros = 0;
    while (i < size) {
        if (zeros == 0) {
            // Up to the next zero byte nothing is an emulation prevention byte.
            const void* zero = std::memchr(payload + i, 0, size - i);
            const std::size_t run = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (payload + i))
                                                    : size - i;
            std::memcpy(out, payload + i, run);
            out += run;
            i += run;
            if (i == size) {
                break;
            }
        }
        const std::uint8_t byte = payload[i++];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;  // emulation prevention byte
            continue;
        }
        *out++ = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    rbsp.resize(static_cast<std::size_t>(out - rbsp.data()));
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
