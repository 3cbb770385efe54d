#include "qlMedia/qlVideoCodecArm/src/CPacket.h"

namespace Quellin {

namespace {

constexpr std::size_t kFixedHeaderLength = 12;

// Whether a comes later than b in a range whose lowest quarter lies below low and whose highest
// starts at high: a value of the highest quarter comes before one of the lowest (wrap-around).
template <class T>
bool IsLater(T a, T b, T low, T high)
{
    if (a > b) {
        return !(a >= high && b < low);
    }
    if (a < b) {
        return b >= high && a < low;
    }
    return false;
}

}  // namespace

std::size_t RtpHeaderLength(const unsigned char* bytes, std::size_t length)
{
    if (bytes == nullptr || length < kFixedHeaderLength) {
        return 0;
    }
    std::size_t header = kFixedHeaderLength + 4 * static_cast<std::size_t>(bytes[0] & 0x0F);
    if ((bytes[0] & 0x10) != 0) {
        // Profile field and length in 32-bit words, then the words.
        if (header + 4 > length) {
            return 0;
        }
        header += 4 + 4 * static_cast<std::size_t>(ReadBigEndian16(bytes + header + 2));
    }
    return header <= length ? header : 0;
}

void CPacket::setBufferPointer(const unsigned char* bytes, std::size_t length)
{
    m_pBytes = bytes;
    m_length = bytes != nullptr ? length : 0;
}

bool CPacket::isMarkerSet() const
{
    return m_length >= 2 && (m_pBytes[1] & 0x80) != 0;
}

std::uint16_t CPacket::getSequenceNumber() const
{
    return m_length >= 4 ? ReadBigEndian16(m_pBytes + 2) : 0;
}

std::uint32_t CPacket::getTimestamp() const
{
    return m_length >= 8 ? ReadBigEndian32(m_pBytes + 4) : 0;
}

bool CPacket::operator>(const CPacket& other) const
{
    const std::uint32_t timestamp = getTimestamp();
    const std::uint32_t otherTimestamp = other.getTimestamp();
    if (timestamp != otherTimestamp) {
        return IsLater<std::uint32_t>(timestamp, otherTimestamp, 0x3FFFFFFFu, 0xC0000001u);
    }
    return IsLater<std::uint16_t>(getSequenceNumber(), other.getSequenceNumber(), 0x3FFF, 0xC001);
}

CCompressedPacket::CCompressedPacket(qlVideo::ICompressedVideo* packet) : m_pPacket(packet)
{
    if (m_pPacket != nullptr) {
        m_pPacket->AddRef();
        setBufferPointer(m_pPacket->getBuffer(), m_pPacket->getLength());
    }
}

CCompressedPacket::~CCompressedPacket()
{
    setBufferPointer(nullptr, 0);
    if (m_pPacket != nullptr) {
        m_pPacket->Release();
    }
}

}  // namespace Quellin
