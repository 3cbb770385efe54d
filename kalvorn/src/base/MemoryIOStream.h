// Byte streams: the bodies of HTTP requests and responses and the payloads of
// channel messages. CMemoryIOStream keeps one growable buffer with one
// position shared by reading and writing. Streams have no lock; one thread
// uses a stream at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace vantorkit {

class IOutputStream;

// Every Read returns the number of bytes moved and advances the position by it;
// at the end of the stream it moves nothing and returns 0.
class IInputStream {
public:
    virtual ~IInputStream() = default;
    virtual bool operator==(const IInputStream& other) const = 0;

    virtual std::uint64_t Read(void* pBuffer, std::uint64_t size) = 0;
    // Appends up to maximum bytes (0: all that remain).
    virtual std::uint64_t Read(std::string& text, std::uint64_t maximum) = 0;
    virtual std::uint64_t Read(std::ostream& stream, std::uint64_t maximum) = 0;
    // Hands the bytes to the target's Write in one call.
    virtual std::uint64_t Read(const std::shared_ptr<IOutputStream>& pTarget, std::uint64_t maximum) = 0;
    virtual void Rewind() = 0;
    virtual void SeekToEnd() = 0;
    virtual bool IsEndOfStream() const = 0;
    virtual std::uint64_t GetSize() const = 0;
};

// Every Write returns the number of bytes taken in.
class IOutputStream {
public:
    virtual ~IOutputStream() = default;
    virtual bool operator==(const IOutputStream& other) const = 0;

    virtual std::uint64_t Write(const void* pBytes, std::uint64_t length) = 0;
    // The first maximum bytes of the text; all of it when maximum is 0 or not below its length.
    virtual std::uint64_t Write(const std::string& text, std::uint64_t maximum) = 0;
    // Copies in chunks while the input is good, up to maximum bytes (0: one chunk).
    // bReadAvailable asks a stream to take only what is available now.
    virtual std::uint64_t Write(std::istream& stream, std::uint64_t maximum, bool bReadAvailable) = 0;
    // Lets the source read into this stream (maximum 0: all that remains).
    virtual std::uint64_t Write(const std::shared_ptr<IInputStream>& pSource, std::uint64_t maximum) = 0;
};

class IIOStream : public IInputStream, public IOutputStream {
public:
    virtual bool operator==(const IIOStream& other) const = 0;
};

class CMemoryIOStream : public IIOStream, public std::enable_shared_from_this<CMemoryIOStream> {
public:
    // Bytes copied in through a standard stream at most this many at a time.
    static constexpr std::uint64_t kStreamChunkSize = 524288;

    CMemoryIOStream() = default;
    CMemoryIOStream(const void* pBytes, std::size_t length);
    explicit CMemoryIOStream(const std::string& text);

    // Equal to another memory stream (of any subclass) holding the same bytes;
    // positions are not compared.
    bool operator==(const IInputStream& other) const override;
    bool operator==(const IOutputStream& other) const override;
    bool operator==(const IIOStream& other) const override;
    // Two concrete streams; without it the interface overloads are ambiguous.
    bool operator==(const CMemoryIOStream& other) const { return operator==(static_cast<const IIOStream&>(other)); }

    std::uint64_t Read(void* pBuffer, std::uint64_t size) override;
    std::uint64_t Read(std::string& text, std::uint64_t maximum) override;
    std::uint64_t Read(std::ostream& stream, std::uint64_t maximum) override;
    std::uint64_t Read(const std::shared_ptr<IOutputStream>& pTarget, std::uint64_t maximum) override;
    void Rewind() override;
    void SeekToEnd() override;
    bool IsEndOfStream() const override;
    std::uint64_t GetSize() const override;

    // Stores the bytes at the position, overwriting what is there and growing
    // the buffer as needed (writes are normally made at the end).
    std::uint64_t Write(const void* pBytes, std::uint64_t length) override;
    std::uint64_t Write(const std::string& text, std::uint64_t maximum) override;
    std::uint64_t Write(std::istream& stream, std::uint64_t maximum, bool bReadAvailable) override;
    std::uint64_t Write(const std::shared_ptr<IInputStream>& pSource, std::uint64_t maximum) override;

protected:
    // The memory stream's own equality: the same object, or the same bytes.
    bool EqualsStream(const CMemoryIOStream* pOther) const;

private:
    // Bytes a read of at most maximum (0: no limit) takes from the position.
    std::uint64_t Available(std::uint64_t maximum) const;

    std::string m_sBuffer;
    std::uint64_t m_unPosition = 0;
};

}  // namespace vantorkit
