/*
 * Builds masked client frames, derives the handshake's accept key, and checks close codes and
 * incoming text. Nothing is kept between calls: frame building leaves the masking to
 * VTWCCopyMasked, and the accept key goes through the SHA-1 and Base64 helpers. The UTF-8 check
 * starts afresh each time, so a caller that takes text in pieces must carry the unfinished tail
 * into its next call.
 */
#include "base/http/wavecrest/WCFraming.h"

#include <algorithm>
#include <cstring>

#include "base/http/wavecrest/WCHelpers.h"

namespace vantorkit {

// The payload must not lie inside the frame buffer: the resize may move that buffer, and the
// header overwrites its start.
void VTWCAssignFrame(std::vector<std::uint8_t>& frame, std::uint8_t opcode, const std::uint8_t* payload,
                     std::size_t length, const std::uint8_t mask[4])
{
    // Room for the longest header: 2 bytes, an 8-byte length and the 4-byte mask.
    std::uint8_t header[14];
    std::size_t size = 0;
    header[size++] = static_cast<std::uint8_t>(0x80 | (opcode & 0x0F));
    // The shortest length form is taken, with the mask bit beside it: 5 gives 85, 126 gives FE 00
    // 7E, and 65536 gives FF and eight bytes ending in 01 00 00.
    if (length <= 125) {
        header[size++] = static_cast<std::uint8_t>(0x80 | length);
    } else if (length <= 0xFFFF) {
        header[size++] = 0xFE;
        header[size++] = static_cast<std::uint8_t>(length >> 8);
        header[size++] = static_cast<std::uint8_t>(length);
    } else {
        header[size++] = 0xFF;
        for (int shift = 56; shift >= 0; shift -= 8) {
            // Widened first, since a shift by 56 is undefined where size_t has 32 bits.
            header[size++] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift);
        }
    }
    std::copy(mask, mask + 4, header + size);
    size += 4;
    // The payload is masked as it is copied in.
    frame.resize(size + length);
    std::copy(header, header + size, frame.begin());
    if (length > 0) {
        VTWCCopyMasked(frame.data() + size, payload, length, mask);
    }
}

std::vector<std::uint8_t> VTWCMakeFrame(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length,
                                        const std::uint8_t mask[4])
{
    std::vector<std::uint8_t> frame;
    VTWCAssignFrame(frame, opcode, payload, length, mask);
    return frame;
}

std::string VTWCAcceptKeyForKey(const std::string& key)
{
    return VTWCBase64String(VTWCDigestSHA1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

bool VTWCIsValidCloseCode(std::int64_t code)
{
    // 1005 and 1006 fall in the gap because they stand for local conditions and must not appear in
    // a close frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

std::int64_t VTWCValidUTF8Prefix(const std::uint8_t* bytes, std::size_t length)
{
    if (length >= (std::size_t{1} << 31)) {
        return -1;
    }
    std::size_t i = 0;
    while (i < length) {
        // ASCII 64 bytes at a time (in the compiler's own vectors: SIMD where the target has
        // it), then eight.
        while (i + 64 <= length) {
            using Vector = std::uint64_t __attribute__((vector_size(16)));
            Vector a, b, c, d;
            std::memcpy(&a, bytes + i, 16);
            std::memcpy(&b, bytes + i + 16, 16);
            std::memcpy(&c, bytes + i + 32, 16);
            std::memcpy(&d, bytes + i + 48, 16);
            const Vector any = a | b | c | d;
            // A high bit anywhere means a byte outside ASCII; i stays at the block's start, so the
            // narrower loops find the exact place.
            if (((any[0] | any[1]) & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 64;
        }
        while (i + 8 <= length) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        if (i >= length) {
            break;
        }
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
        // C0 and C1 could begin nothing but overlong forms, so they end in -1 like a stray
        // continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) {
                low = 0xA0;  // no overlong forms
            } else if (lead == 0xED) {
                high = 0x9F;  // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;  // nothing above U+10FFFF
            }
        } else {
            return -1;
        }
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= length) {
                // For 41 E2 82, i is 1 and the sequence lacks its third byte, so the answer is 1.
                // E0 80 gives -1 instead, because no further byte could mend it.
                return static_cast<std::int64_t>(i);  // unfinished, valid so far
            }
            const std::uint8_t c = bytes[i + k];
            if (k == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) {
                return -1;
            }
        }
        i += need + 1;
    }
    return static_cast<std::int64_t>(i);
}

}  // namespace vantorkit
