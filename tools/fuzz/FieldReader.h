// A fuzz input read front to back as a structure's fields; past its end every read is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzfixture {

class CFieldReader {
public:
    using Bytes = std::vector<unsigned char>;

    CFieldReader(const std::uint8_t* data, std::size_t size) : m_pData(data), m_Size(size) {}

    std::uint8_t Byte()
    {
        if (m_Size == 0) {
            return 0;
        }
        --m_Size;
        return *m_pData++;
    }
    // A length byte and up to that many bytes.
    Bytes Field() { return Take(Byte()); }
    Bytes Rest() { return Take(m_Size); }
    bool Empty() const { return m_Size == 0; }

private:
    Bytes Take(std::size_t count)
    {
        count = count < m_Size ? count : m_Size;
        Bytes taken(m_pData, m_pData + count);
        m_pData += count;
        m_Size -= count;
        return taken;
    }

    const std::uint8_t* m_pData;
    std::size_t m_Size;
};

}  // namespace fuzzfixture
