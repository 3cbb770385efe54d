// Bit reader over one unescaped NAL unit. Reads never leave the unit's bytes:
// past its end the reader sees zero bits and raises `overrun`, which callers
// test after a syntax structure. A 64-bit cache keeps at least 32 unread bits
// ready, so every element read up to 32 bits is a few shifts.
#pragma once

#include <cstdint>
#include <cstring>

struct H264DecContext;
struct NalUnit;

struct Bitstream {
    const uint8_t* data;  // the unit, NAL header byte included
    uint32_t length;      // bytes of the unit
    uint32_t bytePos;     // next byte to load into the cache
    uint64_t cache;       // unread bits, most significant first
    uint32_t cacheBits;   // valid bits in the cache
    uint64_t bitPos;      // bits consumed since the start of the unit
    uint64_t bitLimit;    // bits of the unit
    uint32_t overrun;     // a read went past the end of the unit
    uint64_t stopBitPos;  // position of the last one bit of the unit (rbsp_stop_one_bit)
};

// Leading zero bits of x (0 when the top bit is set); 31 for x = 0.
inline int32_t norm_l(uint32_t x)
{
    return x == 0 ? 31 : __builtin_clz(x);
}

// Tops the cache up to at least 57 bits.
inline void bs_refill(Bitstream* bs)
{
    if (bs->length >= 8 && bs->bytePos <= bs->length - 8) {
        // The whole bytes that fit; the bits after them are the stream's next
        // ones too, so a later refill ORs in what is already there.
        uint64_t next;
        std::memcpy(&next, bs->data + bs->bytePos, sizeof(next));
        next = __builtin_bswap64(next);
        const uint32_t bytes = (64 - bs->cacheBits) >> 3;
        bs->cache |= next >> bs->cacheBits;
        bs->bytePos += bytes;
        bs->cacheBits += 8 * bytes;
        return;
    }
    while (bs->cacheBits <= 56) {
        uint64_t byte = bs->bytePos < bs->length ? bs->data[bs->bytePos] : 0;
        if (bs->bytePos <= bs->length) {
            ++bs->bytePos;  // stops counting once past the end
        }
        bs->cache |= byte << (56 - bs->cacheBits);
        bs->cacheBits += 8;
    }
}

// Starts reading `length` bytes at `data` from the first bit.
inline void bs_init(Bitstream* bs, const uint8_t* data, uint32_t length)
{
    bs->data = data;
    bs->length = length;
    bs->bytePos = 0;
    bs->cache = 0;
    bs->cacheBits = 0;
    bs->bitPos = 0;
    bs->bitLimit = uint64_t{length} * 8;
    bs->overrun = 0;
    bs->stopBitPos = 0;
    for (uint32_t i = length; i > 0; --i) {
        if (data[i - 1] != 0) {
            bs->stopBitPos = uint64_t{i - 1} * 8 + 7 - static_cast<uint32_t>(__builtin_ctz(data[i - 1]));
            break;
        }
    }
    bs_refill(bs);
}

// The next 32 bits without consuming them.
inline uint32_t bs_window(const Bitstream* bs)
{
    return static_cast<uint32_t>(bs->cache >> 32);
}

// Skips n bits, 0 <= n <= 32 (Flush_Buffer).
inline void Flush_Buffer(Bitstream* bs, uint32_t n)
{
    bs->cache <<= n;
    bs->cacheBits -= n;
    bs->bitPos += n;
    if (bs->bitPos > bs->bitLimit) {
        bs->overrun = 1;
    }
    if (bs->cacheBits < 32) {
        bs_refill(bs);
    }
}

// u(n), 0 <= n <= 32.
inline uint32_t bs_read_bits(Bitstream* bs, uint32_t n)
{
    if (n == 0) {
        return 0;
    }
    uint32_t value = static_cast<uint32_t>(bs->cache >> (64 - n));
    Flush_Buffer(bs, n);
    return value;
}

// u(1).
inline uint32_t qvn_u_v(Bitstream* bs)
{
    return bs_read_bits(bs, 1);
}

// ue(v); codes longer than 32 bits are not recognised (the value is then garbage, never out of 32 bits).
inline uint32_t bs_read_ue(Bitstream* bs)
{
    uint32_t leadingZeros = static_cast<uint32_t>(norm_l(bs_window(bs)));
    Flush_Buffer(bs, leadingZeros + 1);
    return static_cast<uint32_t>((uint64_t{1} << leadingZeros) - 1 + bs_read_bits(bs, leadingZeros));
}

// se(v).
inline int32_t qvn_se_v(Bitstream* bs)
{
    uint64_t t = uint64_t{bs_read_ue(bs)} + 1;
    int64_t half = static_cast<int64_t>(t / 2);
    return static_cast<int32_t>((t & 1) ? -half : half);
}

// more_rbsp_data(): true while the read position is before the unit's last one bit.
inline bool bs_more_rbsp_data(const Bitstream* bs)
{
    return !bs->overrun && bs->bitPos < bs->stopBitPos;
}

// Starts the context's bit reader on a NAL unit, after its one-byte header.
void H264_FlushBuf_Init(H264DecContext* ctx, const NalUnit* nalu);
