// The FEC encoder and decoder objects: RTP forward error correction on one packet stream, over
// the process-wide FEC engines. Both work in the caller's thread; the destination and listener
// may be changed from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlMedia/common/CVideoPacketAllocator.h"
#include "qlMedia/common/qlAtomic.h"
#include "qlMedia/common/qlMutex.h"
#include "qlVideo.h"

namespace Quellin {

// What both objects share: payload types, destination, a pool of packet buffers and the one
// start of the portable core.
class qlFecCommon : public CReferenceCountedObject {
public:
    static constexpr std::size_t kBufferSize = 1600;

    explicit qlFecCommon(std::uint8_t allocatorPayloadType);
    ~qlFecCommon() override;

    virtual qlVideo::qlStatus setDestination(qlVideo::IFecDelivery* destination);
    // The destination with a reference for the caller, or null.
    virtual qlVideo::IFecDelivery* getDestination();

    // A pooled buffer with one reference and cleared metadata, or null when the pool is exhausted.
    CPacketBuffer* getNewBuffer();
    // Starts the portable core once per process; it is never stopped.
    static void QlCBaseInitIfNeeded();

protected:
    std::uint8_t m_mediaPayloadType = 96;
    std::uint8_t m_fecPayloadType = 120;
    std::uint32_t m_fecMode = 0;

private:
    CVideoPacketAllocator m_allocator;
    qlVideo::IFecDelivery* m_pDestination = nullptr;
    qlMutex m_mutex{true};
};

class qlFecEncoderImpl : public qlVideo::qlFecEncoder, public qlFecCommon {
public:
    static constexpr std::size_t kWorkBuffers = 64;

    explicit qlFecEncoderImpl(const qlVideo::qlFecEncodeParam& settings);
    ~qlFecEncoderImpl() override;

    std::int32_t AddRef() override { return CReferenceCountedObject::AddRef(); }
    std::int32_t Release() override { return CReferenceCountedObject::Release(); }
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override;
    qlVideo::qlStatus setDestination(qlVideo::IFecDelivery* destination) override
    {
        return qlFecCommon::setDestination(destination);
    }

private:
    int createFECPackets();
    int addVideoPacketToFecPacket(qlVideo::ICompressedVideo* packet);
    int getFECPackets(qlVideo::ICompressedVideo* lastMediaPacket);
    std::uint8_t getNumOfFECPackets();
    void ReleasePending();

    std::uint64_t m_handle = 0;
    void* m_pBlock = nullptr;
    void* m_applicationHandles[kWorkBuffers] = {};
    std::uint32_t m_capacities[kWorkBuffers] = {};
    std::uint8_t* m_workBuffers[kWorkBuffers] = {};
    std::uint16_t m_mediaPacketsPerBlock = 0;
    std::uint16_t m_fecPacketsPerBlock = 0;
    std::uint16_t m_lastSequenceNumber = 0;
    std::uint16_t m_sequenceOffset = 0;
    std::uint16_t m_packetsInBlock = 0;
    std::uint32_t m_maxTemporalId = 0;
    std::uint32_t m_maxQualityId = 0;
    std::uint32_t m_maxDependencyId = 0;
    std::uint8_t m_fecHeaderLength = 12;
    std::vector<qlVideo::ICompressedVideo*> m_pending;
};

class qlFecDecoderImpl : public qlVideo::qlFecDecoder, public qlFecCommon {
public:
    explicit qlFecDecoderImpl(const qlVideo::qlFecDecodeParam& settings);
    ~qlFecDecoderImpl() override;

    std::int32_t AddRef() override { return CReferenceCountedObject::AddRef(); }
    std::int32_t Release() override { return CReferenceCountedObject::Release(); }
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo** packets, std::size_t count) override;
    qlVideo::qlStatus setDestination(qlVideo::IFecDelivery* destination) override
    {
        return qlFecCommon::setDestination(destination);
    }
    qlVideo::qlStatus setEventListener(qlVideo::IFecDecoderEventListener* listener) override;
    // The listener with a reference for the caller, or null.
    qlVideo::IFecDecoderEventListener* getEventListener();

private:
    bool hasFecPacket(qlVideo::ICompressedVideo** packets, std::size_t count);
    void addPacket(qlVideo::ICompressedVideo* packet);
    void processPacket(qlVideo::ICompressedVideo* packet, std::size_t& restored,
                       std::vector<qlVideo::ICompressedVideo*>& output);
    bool restorePacket(std::uint16_t sequenceNumber, std::uint32_t timestamp,
                       std::vector<qlVideo::ICompressedVideo*>& output);
    bool doFECRestore(std::uint16_t sequenceNumber, CPacketBuffer* buffer);

    std::uint64_t m_handle = 0;
    std::uint16_t m_nextExpected = 0;
    qlVideo::IFecDecoderEventListener* m_pListener = nullptr;
    qlMutex m_listenerMutex{true};
};

}  // namespace Quellin
