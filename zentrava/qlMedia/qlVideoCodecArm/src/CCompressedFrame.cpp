#include "qlMedia/qlVideoCodecArm/src/CCompressedFrame.h"

#include <cstring>
#include <new>

namespace Quellin {

CCompressedFrame::CCompressedFrame(qlVideo::ICompressedVideo* packet)
{
    if (packet == nullptr) {
        return;
    }
    m_pPacket = packet;
    m_pPacket->AddRef();
    m_timestamp = packet->getTimestamp();
    const std::size_t length = packet->getLength();
    const std::size_t header = packet->getHeaderLength();
    unsigned char* bytes = packet->getBuffer();
    if (bytes != nullptr && header <= length) {
        SetBufferPointer(bytes + header, length - header);
        SetDataSize(length - header);
    }
}

CCompressedFrame::~CCompressedFrame()
{
    SetBufferPointer(nullptr, 0);
    delete[] m_pOwnBuffer;
    ReleasePacket();
}

void CCompressedFrame::ReleasePacket()
{
    if (m_pPacket != nullptr) {
        m_pPacket->Release();
        m_pPacket = nullptr;
    }
}

bool CCompressedFrame::reserveSpace(std::size_t size)
{
    if (GetBufferSize() >= size) {
        return true;
    }
    auto* buffer = new (std::nothrow) unsigned char[size];
    if (buffer == nullptr) {
        return false;
    }
    const std::size_t dataSize = GetDataSize();
    if (dataSize != 0) {
        std::memcpy(buffer, GetDataPointer(), dataSize);
    }
    SetBufferPointer(buffer, size);
    SetDataSize(dataSize);
    // The old bytes lived in the wrapped packet or in the old own buffer.
    if (m_pPacket != nullptr) {
        ReleasePacket();
    } else {
        delete[] m_pOwnBuffer;
    }
    m_pOwnBuffer = buffer;
    m_ownBufferSize = size;
    return true;
}

}  // namespace Quellin
