#include "base/MemoryIOStream.h"

#include <algorithm>
#include <cstring>

namespace vantorkit {

CMemoryIOStream::CMemoryIOStream(const void* pBytes, std::size_t length)
    : m_sBuffer(static_cast<const char*>(pBytes), length)
{
}

CMemoryIOStream::CMemoryIOStream(const std::string& text) : m_sBuffer(text) {}

bool CMemoryIOStream::EqualsStream(const CMemoryIOStream* pOther) const
{
    return pOther != nullptr && (pOther == this || pOther->m_sBuffer == m_sBuffer);
}

bool CMemoryIOStream::operator==(const IInputStream& other) const
{
    return EqualsStream(dynamic_cast<const CMemoryIOStream*>(&other));
}

bool CMemoryIOStream::operator==(const IOutputStream& other) const
{
    return EqualsStream(dynamic_cast<const CMemoryIOStream*>(&other));
}

bool CMemoryIOStream::operator==(const IIOStream& other) const
{
    return EqualsStream(dynamic_cast<const CMemoryIOStream*>(&other));
}

std::uint64_t CMemoryIOStream::Available(std::uint64_t maximum) const
{
    const std::uint64_t remaining = m_sBuffer.size() - m_unPosition;
    return maximum == 0 ? remaining : std::min(maximum, remaining);
}

std::uint64_t CMemoryIOStream::Read(void* pBuffer, std::uint64_t size)
{
    const std::uint64_t count = std::min<std::uint64_t>(size, m_sBuffer.size() - m_unPosition);
    if (count > 0) {
        std::memcpy(pBuffer, m_sBuffer.data() + m_unPosition, count);
        m_unPosition += count;
    }
    return count;
}

std::uint64_t CMemoryIOStream::Read(std::string& text, std::uint64_t maximum)
{
    const std::uint64_t count = Available(maximum);
    text.append(m_sBuffer, m_unPosition, count);
    m_unPosition += count;
    return count;
}

std::uint64_t CMemoryIOStream::Read(std::ostream& stream, std::uint64_t maximum)
{
    const std::uint64_t count = Available(maximum);
    stream.write(m_sBuffer.data() + m_unPosition, static_cast<std::streamsize>(count));
    m_unPosition += count;
    return count;
}

std::uint64_t CMemoryIOStream::Read(const std::shared_ptr<IOutputStream>& pTarget, std::uint64_t maximum)
{
    if (!pTarget) {
        return 0;
    }
    const std::uint64_t count = Available(maximum);
    const std::uint64_t start = m_unPosition;
    m_unPosition += count;
    if (dynamic_cast<CMemoryIOStream*>(pTarget.get()) == this) {
        // Our own Write may move the buffer it would be reading from.
        const std::string bytes = m_sBuffer.substr(start, count);
        pTarget->Write(bytes.data(), count);
    } else {
        pTarget->Write(m_sBuffer.data() + start, count);
    }
    return count;
}

void CMemoryIOStream::Rewind()
{
    m_unPosition = 0;
}

void CMemoryIOStream::SeekToEnd()
{
    m_unPosition = m_sBuffer.size();
}

bool CMemoryIOStream::IsEndOfStream() const
{
    return m_unPosition >= m_sBuffer.size();
}

std::uint64_t CMemoryIOStream::GetSize() const
{
    return m_sBuffer.size();
}

std::uint64_t CMemoryIOStream::Write(const void* pBytes, std::uint64_t length)
{
    if (length == 0) {
        return 0;
    }
    const std::uint64_t end = m_unPosition + length;
    if (end > m_sBuffer.size()) {
        m_sBuffer.resize(end);
    }
    std::memmove(m_sBuffer.data() + m_unPosition, pBytes, length);
    m_unPosition = end;
    return length;
}

std::uint64_t CMemoryIOStream::Write(const std::string& text, std::uint64_t maximum)
{
    const std::uint64_t length = (maximum == 0 || maximum >= text.size()) ? text.size() : maximum;
    return Write(text.data(), length);
}

std::uint64_t CMemoryIOStream::Write(std::istream& stream, std::uint64_t maximum, bool /*bReadAvailable*/)
{
    const std::uint64_t chunkSize = maximum == 0 ? kStreamChunkSize : std::min(kStreamChunkSize, maximum);
    const std::unique_ptr<char[]> chunk(new char[chunkSize]);
    std::uint64_t total = 0;
    std::uint64_t written = 0;
    do {
        if (!stream.good()) {
            break;
        }
        const std::uint64_t want = maximum == 0 ? kStreamChunkSize : std::min(kStreamChunkSize, maximum - total);
        stream.read(chunk.get(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::uint64_t>(stream.gcount());
        if (got == 0) {
            break;
        }
        written = Write(chunk.get(), got);
        total += written;
    } while (written > 0 && total < maximum);
    return total;
}

std::uint64_t CMemoryIOStream::Write(const std::shared_ptr<IInputStream>& pSource, std::uint64_t maximum)
{
    if (!pSource) {
        return 0;
    }
    const std::uint64_t count = pSource->Read(m_sBuffer, maximum);
    m_unPosition += count;
    return count;
}

}  // namespace vantorkit
