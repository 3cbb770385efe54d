// A byte string for secrets: before its bytes are freed, moved out of,
// shortened, replaced or left behind in a larger buffer, they are overwritten
// with zeros. The content is always followed by a NUL, so c_str() works for
// text. Not thread-safe; one owner at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantorkit {

class CSecureString {
public:
    CSecureString() noexcept = default;
    CSecureString(const CSecureString& other);
    CSecureString(CSecureString&& other) noexcept;
    explicit CSecureString(std::string_view text);
    CSecureString(const void* pData, std::size_t count);
    ~CSecureString();

    CSecureString& operator=(const CSecureString& other);
    CSecureString& operator=(CSecureString&& other) noexcept;
    // Zeroes the current content, then copies the text in.
    CSecureString& operator=(std::string_view text);

    // Zeroes and frees the own content, takes over the other's buffer and
    // leaves the other empty.
    void MoveAssign(CSecureString& other) noexcept;
    void Append(const void* pData, std::size_t count);
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    // New bytes take the fill value; bytes cut off are zeroed.
    void Resize(std::size_t count, char fill = 0);
    // Zeroes every byte; the capacity stays.
    void Clear() noexcept;

    char* data() noexcept;
    const char* data() const noexcept { return c_str(); }
    const char* c_str() const noexcept;
    std::size_t size() const noexcept { return m_nSize; }
    bool empty() const noexcept { return m_nSize == 0; }
    std::size_t capacity() const noexcept { return m_nCapacity; }
    std::string_view View() const noexcept { return {c_str(), m_nSize}; }

private:
    void Assign(const void* pData, std::size_t count);
    // Moves the content into a new buffer of the given capacity.
    void Reallocate(std::size_t capacity);
    void Release() noexcept;
    bool Overlaps(const void* pData, std::size_t count) const noexcept;

    char* m_pBuffer = nullptr;  // capacity + 1 bytes when set
    std::size_t m_nSize = 0;
    std::size_t m_nCapacity = 0;
};

}  // namespace vantorkit
