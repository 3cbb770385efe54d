// UMC media data: a byte buffer, owned or borrowed, with the part of it that holds data,
// a time stamp and the picture kind an encoder reports for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace UMC {

enum FrameType : std::int32_t { NONE_PICTURE = 0, I_PICTURE = 1, P_PICTURE = 2, B_PICTURE = 3 };

class MediaData {
public:
    MediaData() = default;
    virtual ~MediaData();
    MediaData(const MediaData&) = delete;
    MediaData& operator=(const MediaData&) = delete;

    // Allocates an own buffer of size bytes (any earlier buffer is closed); empty data. False
    // when the memory cannot be had or size is 0.
    virtual bool Alloc(std::size_t size);
    // Frees an own buffer and forgets a borrowed one (a subclass also forgets its description).
    virtual void Close();

    // Borrows size bytes at pointer (an own buffer is freed first); the data is empty and starts
    // at the buffer.
    void SetBufferPointer(std::uint8_t* pointer, std::size_t size);
    // False, and nothing changed, when the data would run past the end of the buffer.
    bool SetDataSize(std::size_t size);
    // Moves the start of the data by offset bytes, keeping its end: a positive offset consumes
    // data, a negative one takes consumed bytes back. False when it would leave the buffer or
    // the data.
    bool MoveDataPointer(std::ptrdiff_t offset);

    std::uint8_t* GetBufferPointer() const { return m_pBuffer; }
    std::size_t GetBufferSize() const { return m_bufferSize; }
    std::uint8_t* GetDataPointer() const { return m_pData; }
    std::size_t GetDataSize() const { return m_dataSize; }

    void SetTime(double time) { m_time = time; }
    double GetTime() const { return m_time; }
    void SetFrameType(FrameType type) { m_frameType = type; }
    FrameType GetFrameType() const { return m_frameType; }
    void SetTemporalId(std::int32_t id) { m_temporalId = id; }
    std::int32_t GetTemporalId() const { return m_temporalId; }

private:
    std::uint8_t* m_pBuffer = nullptr;
    std::size_t m_bufferSize = 0;
    std::uint8_t* m_pData = nullptr;
    std::size_t m_dataSize = 0;
    bool m_bOwnsBuffer = false;
    double m_time = -1.0;
    FrameType m_frameType = NONE_PICTURE;
    std::int32_t m_temporalId = 0;
};

}  // namespace UMC
