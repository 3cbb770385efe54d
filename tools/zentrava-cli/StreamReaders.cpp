#include "StreamReaders.h"

#include <cerrno>
#include <cstring>

namespace zentrava_cli {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

std::FILE* OpenForReading(const char* path, std::string& error)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    }
    return file;
}

// Index of the first 00 00 01 at or after `from` in [begin, end), or `end - begin` when none.
std::size_t FindStartCode(const std::uint8_t* begin, const std::uint8_t* end, std::size_t from)
{
    const std::size_t size = static_cast<std::size_t>(end - begin);
    for (std::size_t i = from; i + 3 <= size; ++i) {
        if (begin[i + 2] > 1) {
            i += 2;  // none of the three can end a start code here
        } else if (begin[i] == 0 && begin[i + 1] == 0 && begin[i + 2] == 1) {
            return i;
        }
    }
    return size;
}

}  // namespace

// ---- AnnexBReader

AnnexBReader::~AnnexBReader()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

bool AnnexBReader::Open(const char* path)
{
    m_pFile = OpenForReading(path, m_error);
    return m_pFile != nullptr;
}

bool AnnexBReader::Fill()
{
    if (m_pFile == nullptr) {
        return false;
    }
    // Read bytes move to the front before the buffer grows.
    if (m_start != 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    const std::size_t size = m_buffer.size();
    m_buffer.resize(size + kBlockSize);
    const std::size_t got = std::fread(m_buffer.data() + size, 1, kBlockSize, m_pFile);
    m_buffer.resize(size + got);
    if (got == 0 && std::ferror(m_pFile) != 0) {
        m_error = "cannot read the input";
    }
    return got != 0;
}

void AnnexBReader::Consume(std::size_t count)
{
    m_start += count;
    m_bufferOffset += count;
    m_scanned = 0;
}

AnnexBReader::Result AnnexBReader::Next()
{
    if (!m_error.empty()) {
        return Result::Error;
    }
    // Up to the first start code: leading zero bytes (anything else is skipped as well).
    while (!m_bStarted) {
        const std::uint8_t* data = m_buffer.data() + m_start;
        const std::size_t size = m_buffer.size() - m_start;
        const std::size_t at = FindStartCode(data, data + size, m_scanned);
        if (at + 3 <= size) {
            Consume(at + 3);
            m_bStarted = true;
            break;
        }
        Consume(size < 2 ? 0 : size - 2);  // the last two bytes may begin a start code
        if (!Fill()) {
            return m_error.empty() ? Result::End : Result::Error;
        }
    }

    // The unit runs up to the next start code or the end of the file.
    std::size_t end = 0;
    bool last = false;
    while (true) {
        const std::uint8_t* data = m_buffer.data() + m_start;
        const std::size_t size = m_buffer.size() - m_start;
        end = FindStartCode(data, data + size, m_scanned);
        if (end + 3 <= size) {
            break;
        }
        m_scanned = size < 2 ? 0 : size - 2;
        if (size > kMaxUnitSize) {
            m_error = "a NAL unit at byte " + std::to_string(m_bufferOffset - 3) + " is larger than " +
                      std::to_string(kMaxUnitSize) + " bytes";
            return Result::Error;
        }
        if (!Fill()) {
            if (!m_error.empty()) {
                return Result::Error;
            }
            end = m_buffer.size() - m_start;
            last = true;
            break;
        }
    }
    const std::uint8_t* data = m_buffer.data() + m_start;
    std::size_t length = end;
    while (length > 0 && data[length - 1] == 0) {
        --length;  // trailing zero bytes, or the first byte of a four-byte start code
    }
    m_unit.assign({0, 0, 0, 1});
    m_unit.insert(m_unit.end(), data, data + length);
    m_unitOffset = m_bufferOffset - 3;
    Consume(last ? end : end + 3);
    if (last) {
        m_bStarted = false;
        if (length == 0) {
            return Result::End;  // a start code with nothing behind it
        }
    }
    return Result::Unit;
}

// ---- FramedPacketReader

FramedPacketReader::~FramedPacketReader()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

bool FramedPacketReader::Open(const char* path)
{
    m_pFile = OpenForReading(path, m_error);
    return m_pFile != nullptr;
}

FramedPacketReader::Result FramedPacketReader::Next()
{
    if (m_pFile == nullptr) {
        return Result::Error;
    }
    m_packetOffset = m_offset;
    std::uint8_t prefix[2];
    const std::size_t got = std::fread(prefix, 1, 2, m_pFile);
    m_offset += got;
    if (got != 2) {
        if (std::ferror(m_pFile) != 0) {
            m_error = "cannot read the input";
            return Result::Error;
        }
        return got == 0 ? Result::End : Result::Truncated;
    }
    const std::size_t length = static_cast<std::size_t>(prefix[0] << 8 | prefix[1]);
    m_packet.resize(length);
    const std::size_t read = std::fread(m_packet.data(), 1, length, m_pFile);
    m_offset += read;
    if (read != length) {
        if (std::ferror(m_pFile) != 0) {
            m_error = "cannot read the input";
            return Result::Error;
        }
        return Result::Truncated;
    }
    return Result::Packet;
}

}  // namespace zentrava_cli
