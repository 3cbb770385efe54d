#include "h264dec/Source/nalu.h"

#include <cstring>

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Marks the end of a unit with 00 00 00 01, as far as the destination allows,
// keeping the bytes it replaces.
void WriteTail(NalUnit* nalu, uint32_t capacity)
{
    uint32_t length = static_cast<uint32_t>(nalu->unitLength);
    uint32_t room = capacity > length ? capacity - length : 0;
    nalu->savedCount = room < 4 ? room : 4;
    std::memcpy(nalu->savedTail, nalu->unitBytes + length, nalu->savedCount);
    std::memcpy(nalu->unitBytes + length, kStartCode, nalu->savedCount);
}

}  // namespace

int32_t NALUToRBSP_AnnexB(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity, uint32_t* pos)
{
    uint32_t i = *pos;
    uint32_t zeros = 0;
    while (i < length && src[i] == 0) {
        ++i;
        ++zeros;
    }
    if (i + 1 >= length || zeros < 2 || src[i] != 1) {
        return -1;
    }
    ++i;

    uint32_t written = 0;
    uint32_t trailingZeros = 0;  // zero bytes just copied, at most 2
    for (; i < length; ++i) {
        // Eight bytes without a zero among them copy as they are (the test
        // finds a zero byte in a word: only a zero byte borrows into its top bit).
        while (trailingZeros == 0 && length - i >= 8 && capacity - written >= 8) {
            uint64_t word;
            std::memcpy(&word, src + i, sizeof(word));
            if (((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0) {
                break;
            }
            std::memcpy(dst + written, &word, sizeof(word));
            written += 8;
            i += 8;
        }
        if (i >= length) {
            break;
        }
        uint8_t byte = src[i];
        if (trailingZeros == 2) {
            if (byte <= 1) {
                // The next start code begins with the two zeros just copied.
                *pos = i - 2;
                return static_cast<int32_t>(written - 2);
            }
            if (byte == 3) {
                trailingZeros = 0;  // emulation prevention: dropped
                continue;
            }
            if (byte == 2) {
                *pos = i;
                return -1;
            }
        }
        if (written >= capacity) {
            *pos = length;
            return -1;
        }
        dst[written++] = byte;
        trailingZeros = byte == 0 ? (trailingZeros < 2 ? trailingZeros + 1 : 2) : 0;
    }
    *pos = length;
    return static_cast<int32_t>(written);
}

int32_t NALUToRBSP_avcC(const uint8_t* src, uint32_t unitLength, uint8_t* dst, uint32_t capacity, uint32_t* pos)
{
    if (unitLength == 0) {
        return -1;
    }
    uint32_t written = 0;
    uint32_t trailingZeros = 0;
    for (uint32_t i = 0; i < unitLength; ++i) {
        uint8_t byte = src[i];
        if (trailingZeros == 2 && byte == 3) {
            trailingZeros = 0;
            continue;
        }
        if (written >= capacity) {
            *pos += unitLength;
            return -1;
        }
        dst[written++] = byte;
        trailingZeros = byte == 0 ? (trailingZeros < 2 ? trailingZeros + 1 : 2) : 0;
    }
    *pos += unitLength;
    return static_cast<int32_t>(written);
}

void ReadOneNALU_annexB(NalUnit* nalu, const uint8_t* src, uint8_t* dst, uint32_t length, uint32_t capacity,
                        uint32_t* pos)
{
    nalu->unitBytes = dst;
    nalu->unitLength = NALUToRBSP_AnnexB(src, length, dst, capacity, pos);
    nalu->savedCount = 0;
    if (nalu->unitLength > 0) {
        WriteTail(nalu, capacity);
    }
}

namespace {

// Hands out the next parameter-set unit of the configuration record, unescaped
// to the front of the record copy. Returns false when the record has no more.
bool NextConfigUnit(AvcConfigState* config, NalUnit* nalu)
{
    while (true) {
        if (config->section == 1) {
            if (config->position >= config->length) {
                return false;
            }
            config->entriesLeft = config->record[config->position++];
            config->section = 2;
            continue;
        }
        if (config->entriesLeft == 0) {
            if (config->section == 0) {
                config->section = 1;
                continue;
            }
            return false;
        }
        --config->entriesLeft;
        if (config->position + 2 > config->length) {
            return false;
        }
        uint32_t size = (uint32_t{config->record[config->position]} << 8) | config->record[config->position + 1];
        config->position += 2;
        if (size > config->length - config->position) {
            return false;  // entry runs past the record
        }
        uint32_t at = config->position;
        // Unescaping only shrinks, and the front of the record is already consumed.
        int32_t unit = NALUToRBSP_avcC(config->record + at, size, config->record, sizeof(config->record),
                                       &config->position);
        if (unit > 0) {
            nalu->unitBytes = config->record;
            nalu->unitLength = unit;
            return true;
        }
    }
}

}  // namespace

void ReadOneNALU_avcC(AvcConfigState* config, NalUnit* nalu, const uint8_t* src, uint8_t* dst, uint32_t length,
                      uint32_t capacity, uint32_t* pos)
{
    nalu->savedCount = 0;
    nalu->unitLength = -1;
    nalu->unitBytes = dst;
    if (!config->configDone) {
        if (!config->configHeaderRead) {
            if (config->length < 7 || config->record[0] != 1) {
                return;  // not a record of a version we know: no unit, ever
            }
            nalu->prefixSize = static_cast<uint8_t>((config->record[4] & 3) + 1);
            config->entriesLeft = config->record[5] & 0x1F;
            config->section = 0;
            config->position = 6;
            config->configHeaderRead = 1;
        }
        if (NextConfigUnit(config, nalu)) {
            return;
        }
        config->configDone = 1;
        *pos = 0;
        nalu->unitBytes = dst;
        nalu->unitLength = -1;
    }

    uint32_t prefix = nalu->prefixSize;
    if (*pos > length || length - *pos < prefix) {
        return;
    }
    uint32_t size = 0;
    for (uint32_t k = 0; k < prefix; ++k) {
        size = (size << 8) | src[*pos + k];
    }
    *pos += prefix;
    if (size > length - *pos) {
        return;  // the unit runs past the input
    }
    nalu->unitLength = NALUToRBSP_avcC(src + *pos, size, dst, capacity, pos);
    if (nalu->unitLength > 0) {
        WriteTail(nalu, capacity);
    }
}

void CopyNALUBuffer(NalUnit* nalu)
{
    if (nalu->unitLength > 0 && nalu->savedCount > 0) {
        std::memcpy(nalu->unitBytes + nalu->unitLength, nalu->savedTail, nalu->savedCount);
    }
    nalu->savedCount = 0;
}
