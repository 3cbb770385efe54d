#include "platform/umc/MediaData.h"

#include <new>

namespace UMC {

MediaData::~MediaData()
{
    MediaData::Close();
}

bool MediaData::Alloc(std::size_t size)
{
    MediaData::Close();
    if (size == 0) {
        return false;
    }
    auto* buffer = new (std::nothrow) std::uint8_t[size];
    if (buffer == nullptr) {
        return false;
    }
    SetBufferPointer(buffer, size);
    m_bOwnsBuffer = true;
    return true;
}

void MediaData::Close()
{
    if (m_bOwnsBuffer) {
        delete[] m_pBuffer;
    }
    m_pBuffer = nullptr;
    m_bufferSize = 0;
    m_pData = nullptr;
    m_dataSize = 0;
    m_bOwnsBuffer = false;
}

void MediaData::SetBufferPointer(std::uint8_t* pointer, std::size_t size)
{
    MediaData::Close();
    m_pBuffer = pointer;
    m_bufferSize = pointer != nullptr ? size : 0;
    m_pData = pointer;
    m_dataSize = 0;
}

bool MediaData::SetDataSize(std::size_t size)
{
    const std::size_t room = m_bufferSize - static_cast<std::size_t>(m_pData - m_pBuffer);
    if (size > room) {
        return false;
    }
    m_dataSize = size;
    return true;
}

bool MediaData::MoveDataPointer(std::ptrdiff_t offset)
{
    const std::ptrdiff_t position = m_pData - m_pBuffer;
    if (offset > 0 && static_cast<std::size_t>(offset) > m_dataSize) {
        return false;
    }
    if (offset < 0 && -offset > position) {
        return false;
    }
    m_pData += offset;
    m_dataSize = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_dataSize) - offset);
    return true;
}

}  // namespace UMC
