// CPacket: a read-only view of one received RTP packet (RFC 3550) with the header fields the
// decoder needs and the order of its packet queue. CCompressedPacket: a CPacket over a packet
// the host handed in, which it keeps a reference to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qlVideo.h"

namespace Quellin {

inline std::uint16_t ReadBigEndian16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline std::uint32_t ReadBigEndian32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Bytes ahead of the payload: 12, the contributing sources and the header extension; 0 for a
// packet shorter than 12 bytes or one whose header runs past its end.
std::size_t RtpHeaderLength(const unsigned char* bytes, std::size_t length);

class CPacket {
public:
    CPacket() = default;
    CPacket(const unsigned char* bytes, std::size_t length) { setBufferPointer(bytes, length); }
    virtual ~CPacket() = default;
    CPacket(const CPacket&) = delete;
    CPacket& operator=(const CPacket&) = delete;

    // Borrows the bytes; the view never owns them.
    void setBufferPointer(const unsigned char* bytes, std::size_t length);

    // Null when there are no bytes.
    const unsigned char* getPacket() const { return m_length != 0 ? m_pBytes : nullptr; }
    std::size_t getLength() const { return m_length; }
    std::size_t getHeaderLength() const { return RtpHeaderLength(getPacket(), m_length); }
    bool isMarkerSet() const;
    // 0 for a packet too short to hold the field.
    std::uint16_t getSequenceNumber() const;
    std::uint32_t getTimestamp() const;

    // True when this packet comes later than other: by timestamp, then by sequence number, each
    // with wrap-around between the lowest and the highest quarter of its range.
    bool operator>(const CPacket& other) const;
    // a comes before b (b > a): the ascending order of the decoder's packet queue.
    static bool isGreater(const CPacket* a, const CPacket* b) { return *b > *a; }

private:
    const unsigned char* m_pBytes = nullptr;
    std::uint64_t m_length = 0;
};

class CCompressedPacket : public CPacket {
public:
    // Reads the packet's bytes in place and holds a reference to it.
    explicit CCompressedPacket(qlVideo::ICompressedVideo* packet);
    ~CCompressedPacket() override;

    qlVideo::ICompressedVideo* getCompressedVideo() const { return m_pPacket; }

private:
    qlVideo::ICompressedVideo* m_pPacket;
};

}  // namespace Quellin
