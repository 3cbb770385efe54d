#include "base/SecureString.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace vantorkit {
namespace {

char g_EmptyText[1] = {0};

char* AllocateBuffer(std::size_t capacity)
{
    char* buffer = new char[capacity + 1];
    std::memset(buffer, 0, capacity + 1);
    return buffer;
}

void ReleaseBuffer(char* buffer, std::size_t capacity) noexcept
{
    if (buffer != nullptr) {
        OPENSSL_cleanse(buffer, capacity + 1);
        delete[] buffer;
    }
}

}  // namespace

CSecureString::CSecureString(const CSecureString& other) { Assign(other.data(), other.size()); }

CSecureString::CSecureString(CSecureString&& other) noexcept { MoveAssign(other); }

CSecureString::CSecureString(std::string_view text) { Assign(text.data(), text.size()); }

CSecureString::CSecureString(const void* pData, std::size_t count) { Assign(pData, count); }

CSecureString::~CSecureString() { Release(); }

CSecureString& CSecureString::operator=(const CSecureString& other)
{
    if (this != &other) {
        Assign(other.data(), other.size());
    }
    return *this;
}

CSecureString& CSecureString::operator=(CSecureString&& other) noexcept
{
    MoveAssign(other);
    return *this;
}

CSecureString& CSecureString::operator=(std::string_view text)
{
    Assign(text.data(), text.size());
    return *this;
}

void CSecureString::MoveAssign(CSecureString& other) noexcept
{
    if (this == &other) {
        return;
    }
    Release();
    m_pBuffer = std::exchange(other.m_pBuffer, nullptr);
    m_nSize = std::exchange(other.m_nSize, 0);
    m_nCapacity = std::exchange(other.m_nCapacity, 0);
}

void CSecureString::Append(const void* pData, std::size_t count)
{
    if (count == 0) {
        return;
    }
    const char* source = static_cast<const char*>(pData);
    const std::size_t size = m_nSize + count;
    if (size > m_nCapacity) {
        // The bytes may come from the own buffer, which growing frees.
        const bool inside = Overlaps(source, count);
        const std::size_t offset = inside ? static_cast<std::size_t>(source - m_pBuffer) : 0;
        Reallocate(std::max(size, 2 * m_nCapacity));
        if (inside) {
            source = m_pBuffer + offset;
        }
    }
    std::memmove(m_pBuffer + m_nSize, source, count);
    m_nSize = size;
    m_pBuffer[m_nSize] = 0;
}

void CSecureString::Resize(std::size_t count, char fill)
{
    if (count > m_nCapacity) {
        Reallocate(count);
    }
    if (count > m_nSize) {
        std::memset(m_pBuffer + m_nSize, fill, count - m_nSize);
    } else if (m_pBuffer != nullptr) {
        OPENSSL_cleanse(m_pBuffer + count, m_nSize - count);
    }
    m_nSize = count;
    if (m_pBuffer != nullptr) {
        m_pBuffer[m_nSize] = 0;
    }
}

void CSecureString::Clear() noexcept
{
    if (m_pBuffer != nullptr) {
        OPENSSL_cleanse(m_pBuffer, m_nSize);
        m_pBuffer[0] = 0;
    }
    m_nSize = 0;
}

char* CSecureString::data() noexcept { return m_pBuffer != nullptr ? m_pBuffer : g_EmptyText; }

const char* CSecureString::c_str() const noexcept { return m_pBuffer != nullptr ? m_pBuffer : g_EmptyText; }

void CSecureString::Assign(const void* pData, std::size_t count)
{
    if (count > m_nCapacity || Overlaps(pData, count)) {
        char* buffer = AllocateBuffer(count);
        std::memcpy(buffer, pData, count);
        Release();
        m_pBuffer = buffer;
        m_nCapacity = count;
    } else if (m_pBuffer != nullptr) {
        OPENSSL_cleanse(m_pBuffer, m_nSize);
        if (count != 0) {
            std::memcpy(m_pBuffer, pData, count);
        }
    }
    m_nSize = count;
    if (m_pBuffer != nullptr) {
        m_pBuffer[m_nSize] = 0;
    }
}

void CSecureString::Reallocate(std::size_t capacity)
{
    char* buffer = AllocateBuffer(capacity);
    std::memcpy(buffer, c_str(), m_nSize);
    ReleaseBuffer(m_pBuffer, m_nCapacity);
    m_pBuffer = buffer;
    m_nCapacity = capacity;
}

void CSecureString::Release() noexcept
{
    ReleaseBuffer(m_pBuffer, m_nCapacity);
    m_pBuffer = nullptr;
    m_nSize = 0;
    m_nCapacity = 0;
}

bool CSecureString::Overlaps(const void* pData, std::size_t count) const noexcept
{
    if (m_pBuffer == nullptr || count == 0) {
        return false;
    }
    const std::less_equal<const char*> notAfter;
    const char* begin = static_cast<const char*>(pData);
    return notAfter(begin, m_pBuffer + m_nCapacity) && notAfter(m_pBuffer, begin + count - 1);
}

}  // namespace vantorkit
