// Readers of the decoding commands' input files, streaming: each holds at most one unit (a NAL
// unit, an RTP packet) plus one read block, whatever the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zentrava_cli {

// The NAL units of an H.264 Annex B byte stream, one at a time, each with a four-byte start code
// in front (as the decoder core takes them) and without the zero bytes that trail it.
class AnnexBReader {
public:
    // A NAL unit larger than this ends the reading with an error: the largest picture the
    // decoder takes, 3840 macroblocks of 384 bytes uncoded, fits several times.
    static constexpr std::size_t kMaxUnitSize = 8 * 1024 * 1024;

    enum class Result { Unit, End, Error };

    AnnexBReader() = default;
    ~AnnexBReader();
    AnnexBReader(const AnnexBReader&) = delete;
    AnnexBReader& operator=(const AnnexBReader&) = delete;

    // False (with the reason in error()) when the file cannot be opened.
    bool Open(const char* path);
    // The next unit in unit(); End at the end of the file; Error with the reason in error().
    Result Next();

    const std::vector<std::uint8_t>& unit() const { return m_unit; }
    // Bytes of the file before the current unit's start code.
    std::uint64_t unitOffset() const { return m_unitOffset; }
    const std::string& error() const { return m_error; }

private:
    // Appends a block of the file to the buffer; false at its end or on an error.
    bool Fill();
    // Moves past bytes of the buffer.
    void Consume(std::size_t count);

    std::FILE* m_pFile = nullptr;
    std::vector<std::uint8_t> m_buffer;  // from m_start on: bytes after the last start code found
    std::size_t m_start = 0;
    std::uint64_t m_bufferOffset = 0;  // file offset of m_buffer[m_start]
    bool m_bStarted = false;             // a start code has been found
    std::size_t m_scanned = 0;           // bytes of m_buffer searched for a start code
    std::vector<std::uint8_t> m_unit;
    std::uint64_t m_unitOffset = 0;
    std::string m_error;
};

// The RTP packets of an RFC 4571 framed file: a 16-bit big-endian length before each packet.
class FramedPacketReader {
public:
    enum class Result { Packet, End, Truncated, Error };

    FramedPacketReader() = default;
    ~FramedPacketReader();
    FramedPacketReader(const FramedPacketReader&) = delete;
    FramedPacketReader& operator=(const FramedPacketReader&) = delete;

    bool Open(const char* path);
    // The next packet in packet(); Truncated when the file ends inside a length or a packet.
    Result Next();

    const std::vector<std::uint8_t>& packet() const { return m_packet; }
    // Bytes of the file before the current packet's length field.
    std::uint64_t packetOffset() const { return m_packetOffset; }
    const std::string& error() const { return m_error; }

private:
    std::FILE* m_pFile = nullptr;
    std::vector<std::uint8_t> m_packet;
    std::uint64_t m_offset = 0;
    std::uint64_t m_packetOffset = 0;
    std::string m_error;
};

}  // namespace zentrava_cli
