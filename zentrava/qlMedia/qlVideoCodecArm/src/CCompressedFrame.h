// CCompressedFrame: the library's ICompressedFrame, one access unit. Its bytes are either those
// of a whole-access-unit packet it wraps (no copy) or a buffer of its own that reserveSpace
// makes; the media data part says where they are and how many hold data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/umc/MediaData.h"
#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlVideo.h"

namespace Quellin {

class CCompressedFrame : public TReferenceCounted<qlVideo::ICompressedFrame>, public UMC::MediaData {
public:
    // Empty: no bytes, timestamp 0.
    CCompressedFrame() = default;
    // The bytes of packet after its header, with the packet's timestamp; holds a reference to it.
    explicit CCompressedFrame(qlVideo::ICompressedVideo* packet);
    ~CCompressedFrame() override;

    // Makes the buffer at least size bytes, keeping the data; false when memory runs out.
    bool reserveSpace(std::size_t size);

    unsigned char* GetDataPointer() override { return MediaData::GetDataPointer(); }
    std::size_t GetDataSize() override { return MediaData::GetDataSize(); }
    std::uint32_t getTimestamp() const override { return m_timestamp; }
    void setTimestamp(std::uint32_t timestamp) { m_timestamp = timestamp; }

private:
    void ReleasePacket();

    unsigned char* m_pOwnBuffer = nullptr;
    std::uint64_t m_ownBufferSize = 0;
    std::uint32_t m_timestamp = 0;
    qlVideo::ICompressedVideo* m_pPacket = nullptr;
};

}  // namespace Quellin
