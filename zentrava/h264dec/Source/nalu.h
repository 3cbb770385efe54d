// NAL unit readers: Annex B byte streams (start codes) and length-prefixed
// streams with their configuration record. Each reader unescapes one unit
// (emulation-prevention bytes removed) into a destination buffer; every read
// and write is bounded by the input length and the destination capacity.
#pragma once

#include <cstdint>

struct NalUnit {
    int32_t unitLength;     // bytes after unescaping, header byte included; <= 0: no unit
    uint8_t* unitBytes;     // where the unescaped unit lies
    uint8_t savedTail[4];   // destination bytes overwritten by the 00 00 00 01 written after the unit
    uint32_t savedCount;    // how many of them were written (bounded by the destination capacity)
    uint8_t prefixSize;     // length-prefix size of a length-prefixed stream, 1 to 4
    uint8_t forbidden_zero_bit;
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
};

// Length-prefixed stream state. The configuration record is an AVC decoder
// configuration record: version 1, profile, compatibility, level, 0xFC | (length
// size - 1), 0xE0 | SPS count, the SPS entries (16-bit big-endian length and the
// unit), the PPS count, the PPS entries; bytes after the last PPS are ignored.
struct AvcConfigState {
    uint8_t record[256];   // copy of the record; units are unescaped to its front
    uint32_t length;
    uint32_t configHeaderRead;
    uint32_t configDone;
    uint32_t position;     // read position inside the record
    uint32_t section;      // 0 SPS entries, 1 PPS count, 2 PPS entries
    uint32_t entriesLeft;  // entries left in the current section
};

// Unescapes the next Annex B unit found at src[*pos] into dst; returns its length
// or -1 when there is none. *pos moves to the first zero of the next start code,
// to the end of the input, or to a forbidden 00 00 02 byte.
int32_t NALUToRBSP_AnnexB(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity, uint32_t* pos);

// Unescapes `unitLength` bytes at src into dst; returns the written length, -1 for
// an empty unit. *pos advances by the source bytes consumed.
int32_t NALUToRBSP_avcC(const uint8_t* src, uint32_t unitLength, uint8_t* dst, uint32_t capacity, uint32_t* pos);

void ReadOneNALU_annexB(NalUnit* nalu, const uint8_t* src, uint8_t* dst, uint32_t length, uint32_t capacity,
                        uint32_t* pos);
void ReadOneNALU_avcC(AvcConfigState* config, NalUnit* nalu, const uint8_t* src, uint8_t* dst, uint32_t length,
                      uint32_t capacity, uint32_t* pos);

// Puts back the destination bytes the reader overwrote after the unit.
void CopyNALUBuffer(NalUnit* nalu);
