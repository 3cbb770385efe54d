#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"

#include <cstring>
#include <new>

#include "qlMedia/qlVideoCodecArm/src/CPacket.h"

namespace Quellin {

CCompressedVideo::CCompressedVideo(std::size_t capacity, qlVideo::qlH26xPayloadTypes frameType,
                                   std::uint32_t timestamp, int temporalId, std::uint64_t processingTime)
    : m_pBuffer(reinterpret_cast<unsigned char*>(this + 1)),
      m_capacity(capacity),
      m_timestamp(timestamp),
      m_frameType(frameType),
      m_temporalId(temporalId),
      m_processingTime(static_cast<std::uint32_t>(processingTime))
{
}

CCompressedVideo* CCompressedVideo::Allocate(std::size_t capacity, qlVideo::qlH26xPayloadTypes frameType,
                                             std::uint32_t timestamp, int temporalId, std::uint64_t processingTime)
{
    if (capacity > SIZE_MAX - sizeof(CCompressedVideo)) {
        return nullptr;
    }
    void* memory = ::operator new(sizeof(CCompressedVideo) + capacity, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    return new (memory) CCompressedVideo(capacity, frameType, timestamp, temporalId, processingTime);
}

CCompressedVideo* CCompressedVideo::createInstance(const unsigned char* bytes, std::size_t length,
                                                   std::uint32_t timestamp, qlVideo::qlH26xPayloadTypes frameType,
                                                   int temporalId, std::uint64_t processingTime)
{
    CCompressedVideo* video = Allocate(length, frameType, timestamp, temporalId, processingTime);
    if (video == nullptr || bytes == nullptr) {
        return video;
    }
    if (length != 0) {
        std::memcpy(video->m_pBuffer, bytes, length);
    }
    video->m_dataLength = length;
    if (length >= 12 && frameType >= 0 && frameType != qlVideo::qlNoPayload) {
        video->initAsRTPPacket();
    }
    return video;
}

CCompressedVideo* CCompressedVideo::createInstance(qlVideo::qlH26xPayloadTypes frameType, std::size_t headerLength,
                                                   std::size_t capacity, std::uint32_t timestamp, bool keyFrame,
                                                   int temporalId, std::uint64_t processingTime)
{
    CCompressedVideo* video = Allocate(capacity, frameType, timestamp, temporalId, processingTime);
    if (video != nullptr) {
        video->m_headerLength = headerLength;
        video->m_keyFrame = keyFrame ? 1 : 0;
    }
    return video;
}

bool CCompressedVideo::setDataLength(std::size_t length)
{
    if (length > m_capacity) {
        return false;
    }
    m_dataLength = length;
    return true;
}

void CCompressedVideo::initAsRTPPacket()
{
    if (m_dataLength < 12) {
        return;
    }
    m_frameType = static_cast<qlVideo::qlH26xPayloadTypes>(m_pBuffer[1] & 0x7F);
    m_timestamp = ReadBigEndian32(m_pBuffer + 4);
    // A header that runs past the packet counts as none, so the header never exceeds the data.
    m_headerLength = RtpHeaderLength(m_pBuffer, m_dataLength);
}

void CCompressedVideo::Destroy()
{
    this->~CCompressedVideo();
    ::operator delete(this);
}

}  // namespace Quellin
