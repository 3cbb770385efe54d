/*
 * Adds FEC packets to an outgoing RTP video stream and restores lost packets of an incoming one.
 * The encoder renumbers a packet, queues it and lends it to the engine's open block; a full block
 * or a protected packet with the marker appends FEC packets, and a marker hands the queue to the
 * destination. The decoder lends a whole batch to its engine, then walks it again and fills
 * sequence gaps with restored packets before delivery. Encoders share one engine and decoders
 * another, counted by users. Packets are lent with a reference that the release callback drops.
 */
#include "qlMedia/qlVideoCodec/src/qlFecEngine.h"

#include <cstring>
#include <new>

#include "qlMedia/core/QlCore.h"
#include "qlMedia/fec/QlRtpFecDecoder.h"
#include "qlMedia/fec/QlRtpFecEncoder.h"
#include "qlMedia/fec/QlRtpFecPacket.h"

namespace Quellin {

namespace {

// The engines' settings: 12 objects, 256 media packets and 64 blocks or FEC packets each, no log.
QlRtpFecEngineConfig EngineConfig()
{
    return QlRtpFecEngineConfig{12, 256, 64, 0, nullptr};
}

// The engines serve every object of their kind; the last object to go frees them.
qlMutex& EncoderEngineMutex()
{
    // A function-local static is built at first use, so the lock exists even for an object created
    // while other globals are still being initialised.
    static qlMutex mutex(true);
    return mutex;
}

qlMutex& DecoderEngineMutex()
{
    static qlMutex mutex(true);
    return mutex;
}

AtomicCounter g_encoderEngineUsers{0};
AtomicCounter g_decoderEngineUsers{0};

// Counts the user before allocating, and the count stays raised when the allocation fails. The
// destructors give up one use whatever the result was, so the two balance. The lock is held across
// the allocation, so a second object waits until it is finished.
int AllocateFecEngine(qlMutex& mutex, AtomicCounter& users, int (*allocate)(const QlRtpFecEngineConfig*))
{
    qlAutoLock lock(mutex);
    if (users.Increment() == 1) {
        qlFecCommon::QlCBaseInitIfNeeded();
        const QlRtpFecEngineConfig config = EngineConfig();
        if (allocate(&config) != 0) {
            return qlVideo::QL_ERR_FAILED;
        }
    }
    return 0;
}

// The last user frees the engine under the same lock that guards allocation, so an object created
// at that moment either keeps the engine alive or allocates it again.
int DeallocateFecEngine(qlMutex& mutex, AtomicCounter& users, int (*deallocate)())
{
    qlAutoLock lock(mutex);
    if (users.Decrement() == 0 && deallocate() != 0) {
        return qlVideo::QL_ERR_FAILED;
    }
    return 0;
}

// The release callback of both objects: the engines give back packets on which the object took
// a reference before lending them.
int qlFecImplReleaseCB(void*, std::uint32_t count, std::uint8_t**, QlRtpFecPacketAppHandle* handles)
{
    // The handle is the packet itself, so the buffer pointers are not needed. Null handles are
    // passed over; the encoder's m_applicationHandles, which go with its work buffers, start out
    // null. Clearing a handle keeps a second pass over the same array from releasing twice.
    for (std::uint32_t n = 0; n < count; ++n) {
        if (handles[n] != nullptr) {
            static_cast<qlVideo::ICompressedVideo*>(handles[n])->Release();
            handles[n] = nullptr;
        }
    }
    return 0;
}

int qlFecEncoderImplReleaseCB(void* context, std::uint32_t count, std::uint8_t** buffers,
                              QlRtpFecPacketAppHandle* handles)
{
    return qlFecImplReleaseCB(context, count, buffers, handles);
}

int qlFecDecoderImplReleaseCB(void* context, std::uint32_t count, std::uint8_t** buffers,
                              QlRtpFecPacketAppHandle* handles)
{
    return qlFecImplReleaseCB(context, count, buffers, handles);
}

// Reads RTP bytes 2 and 3 without a check, so the packet must have passed Usable first.
std::uint16_t SequenceNumberOf(qlVideo::ICompressedVideo* packet)
{
    return QlReadBe16(packet->getBuffer() + 2);
}

// The marker is the top bit of RTP byte 1; in video streams it commonly ends a frame. Like
// SequenceNumberOf, it relies on Usable.
bool MarkerOf(qlVideo::ICompressedVideo* packet)
{
    return (packet->getBuffer()[1] & 0x80) != 0;
}

// A packet the engines can take: a buffer and a whole RTP header.
bool Usable(qlVideo::ICompressedVideo* packet)
{
    return packet != nullptr && packet->getBuffer() != nullptr && packet->getLength() >= kQlRtpHeaderLength;
}

}  // namespace

// The encoder passes its FEC payload type and the decoder its media payload type, since those are
// the packets they make from this pool.
qlFecCommon::qlFecCommon(std::uint8_t allocatorPayloadType)
    : m_allocator(kBufferSize, static_cast<qlVideo::qlH26xPayloadTypes>(allocatorPayloadType), 1, 512, 5)
{
}

qlFecCommon::~qlFecCommon()
{
    setDestination(nullptr);
}

qlVideo::qlStatus qlFecCommon::setDestination(qlVideo::IFecDelivery* destination)
{
    qlAutoLock lock(m_mutex);
    // The new reference is taken before the old one is dropped, so setting the same destination
    // again cannot destroy it in between.
    if (destination != nullptr) {
        destination->AddRef();
    }
    if (m_pDestination != nullptr) {
        m_pDestination->Release();
    }
    m_pDestination = destination;
    return qlVideo::QL_OK;
}

qlVideo::IFecDelivery* qlFecCommon::getDestination()
{
    // The reference is taken under the lock, so a setDestination from another thread cannot free
    // the object between reading the pointer and using it.
    qlAutoLock lock(m_mutex);
    if (m_pDestination != nullptr) {
        m_pDestination->AddRef();
    }
    return m_pDestination;
}

CPacketBuffer* qlFecCommon::getNewBuffer()
{
    CPacketBuffer* buffer = m_allocator.GetBuffer();
    if (buffer == nullptr) {
        return nullptr;
    }
    buffer->setHeaderLength(0);
    buffer->setTemporalID(0);
    buffer->setProcessingTime(0);
    buffer->setTimestamp(0);
    buffer->setQualityID(-1);
    buffer->setDependencyID(-1);
    buffer->setLength(0);
    buffer->setKeyFrame(false);
    return buffer;
}

// Needs a lock of its own: encoder and decoder creation hold different engine mutexes, so both can
// arrive here at once.
void qlFecCommon::QlCBaseInitIfNeeded()
{
    static qlMutex mutex(true);
    static bool started = false;
    qlAutoLock lock(mutex);
    if (!started) {
        QlCBaseInit();
        started = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Encoder

qlFecEncoderImpl::qlFecEncoderImpl(const qlVideo::qlFecEncodeParam& settings) : qlFecCommon(settings.fecPayloadType)
{
    m_mediaPayloadType = settings.mediaPayloadType;
    m_fecPayloadType = settings.fecPayloadType;
    m_fecMode = settings.fecMode;
    m_maxTemporalId = settings.maxTemporalId;
    m_maxQualityId = settings.maxQualityId;
    m_maxDependencyId = settings.maxDependencyId;
    m_mediaPacketsPerBlock = settings.mediaPacketsPerBlock;
    m_fecPacketsPerBlock = settings.fecPacketsPerBlock;
    // Held in 8 bits: anything that does not fit, like anything below 13, is the plain header.
    m_fecHeaderLength =
        settings.fecHeaderLength < 13 || settings.fecHeaderLength > 255 ? 12
                                                                          : static_cast<std::uint8_t>(settings.fecHeaderLength);
    // Without FEC there is no engine, handle or work buffer. Packets are still queued and
    // delivered at the marker, and the destructor tests the same mode to skip the cleanup.
    if (m_fecMode == 0) {
        return;
    }
    AllocateFecEngine(EncoderEngineMutex(), g_encoderEngineUsers, &QlRtpFecEncoderEngineAlloc);
    const QlRtpFecCoderConfig config{0, 0, &qlFecEncoderImplReleaseCB, &qlFecEncoderImplReleaseCB, nullptr};
    m_handle = static_cast<std::uint64_t>(QlRtpFecEncoderConstruct(&config, this));
    // The work buffers live as long as the object and are offered again for later blocks. The
    // capacity leaves room for the header that getFECPackets puts in front: with 12 bytes it is
    // 1600 - 12 = 1588. A buffer that could not be allocated stays null and is caught in
    // createFECPackets if the block needs it.
    for (std::size_t n = 0; n < kWorkBuffers; ++n) {
        m_workBuffers[n] = new (std::nothrow) std::uint8_t[kBufferSize];
        m_capacities[n] = static_cast<std::uint32_t>(kBufferSize - m_fecHeaderLength);
    }
    createFECPackets();
}

qlFecEncoderImpl::~qlFecEncoderImpl()
{
    if (m_fecMode != 0) {
        // The engine object goes first, because it has been given the work buffers; then they can
        // be deleted, and the share in the engine is given up last.
        if (m_handle != 0) {
            QlRtpFecEncoderDestruct(static_cast<std::uint32_t>(m_handle));
        }
        for (std::uint8_t*& buffer : m_workBuffers) {
            delete[] buffer;
            buffer = nullptr;
        }
        DeallocateFecEngine(EncoderEngineMutex(), g_encoderEngineUsers, &QlRtpFecEncoderEngineDealloc);
    }
    ReleasePending();
}

void qlFecEncoderImpl::ReleasePending()
{
    for (qlVideo::ICompressedVideo* packet : m_pending) {
        packet->Release();
    }
    m_pending.clear();
}

// More than a getter: it writes the defaults of the mode into the members. Mode 1 forces one FEC
// packet and takes 4 media packets when none are set; mode 2 replaces zeros by 2 and 8; other
// modes leave the settings alone. addVideoPacketToFecPacket compares with the media count, so this
// must have run before; the constructor sees to that through createFECPackets.
std::uint8_t qlFecEncoderImpl::getNumOfFECPackets()
{
    if (m_fecMode == 1) {
        m_fecPacketsPerBlock = 1;
        if (m_mediaPacketsPerBlock == 0) {
            m_mediaPacketsPerBlock = 4;
        }
    } else if (m_fecMode == 2) {
        if (m_fecPacketsPerBlock == 0) {
            m_fecPacketsPerBlock = 2;
        }
        if (m_mediaPacketsPerBlock == 0) {
            m_mediaPacketsPerBlock = 8;
        }
    }
    return static_cast<std::uint8_t>(m_fecPacketsPerBlock);
}

// Opens the next block and has the engine store it in m_pBlock. Called at construction and again
// after a block is closed, so that a block is open before the next packet comes.
int qlFecEncoderImpl::createFECPackets()
{
    const std::uint8_t count = getNumOfFECPackets();
    for (std::uint8_t n = 0; n < count && n < kWorkBuffers; ++n) {
        if (m_workBuffers[n] == nullptr) {
            return qlVideo::QL_ERR_FAILED;
        }
    }
    const int result =
        QlRtpFecCreateFecPacketToSend(static_cast<std::uint32_t>(m_handle), count, m_workBuffers,
                                      m_applicationHandles, m_capacities, &m_pBlock);
    return result == 0 ? 0 : qlVideo::QL_ERR_FAILED;
}

qlVideo::qlStatus qlFecEncoderImpl::handleCompressedVideo(qlVideo::ICompressedVideo* packet)
{
    if (!Usable(packet)) {
        return qlVideo::QL_ERR_FAILED;
    }
    // Renumbering: the media packets move up by one number per FEC packet sent, as long as the
    // incoming numbering runs on without a jump.
    const std::uint16_t sequenceNumber = SequenceNumberOf(packet);
    // Example for a new encoder in mode 1 with blocks of 4 and a frame numbered 1 to 6, all
    // protected: 1 to 4 keep their numbers, the FEC packet takes 5 and the offset becomes 1, so 5
    // and 6 leave as 6 and 7, and the closing FEC packet is 8. The next frame's 7 becomes 9. The
    // 16-bit counters wrap as RTP numbers do.
    const auto shifted = static_cast<std::uint16_t>(sequenceNumber + m_sequenceOffset);
    if (++m_lastSequenceNumber == shifted) {
        QlWriteBe16(packet->getBuffer() + 2, shifted);
    } else {
        // A jump, or a first packet not numbered 1, restarts the count: the packet keeps its
        // number and the shift is dropped.
        m_lastSequenceNumber = sequenceNumber;
        m_sequenceOffset = 0;
    }
    // This reference belongs to the queue, apart from the one lent to the engine. Queueing comes
    // before the FEC step, so the FEC packets of a block land behind its last media packet.
    packet->AddRef();
    m_pending.push_back(packet);
    if (m_fecMode != 0) {
        addVideoPacketToFecPacket(packet);
    }
    if (!MarkerOf(packet)) {
        return qlVideo::QL_ERR_FAILED;
    }
    qlVideo::qlStatus result = qlVideo::QL_ERR_FAILED;
    if (qlVideo::IFecDelivery* destination = getDestination()) {
        result = destination->handleCompressedVideo(m_pending.data(), m_pending.size());
        destination->Release();
    }
    // The queue is emptied even without a destination or after a failed delivery, so the next
    // frame starts with an empty one.
    ReleasePending();
    return result;
}

int qlFecEncoderImpl::addVideoPacketToFecPacket(qlVideo::ICompressedVideo* packet)
{
    const auto temporalId = static_cast<std::uint32_t>(packet->getTemporalID());
    const std::uint32_t dependencyId = packet->getDependencyID();
    const std::uint32_t qualityId = packet->getQualityID();
    // Protects up to a chosen layer. With limits of dependency 1 and quality 0, a packet of
    // dependency 0 and quality 3 is covered, but one of dependency 1 and quality 1 is not. The
    // comparison is unsigned, so a negative id counts as very large.
    const bool protect = temporalId <= m_maxTemporalId &&
                         (dependencyId < m_maxDependencyId ||
                          (dependencyId == m_maxDependencyId && qualityId <= m_maxQualityId));
    if (!protect) {
        return 0;
    }
    ++m_packetsInBlock;
    // This reference goes to the engine with the packet. If the engine reports that the caller
    // keeps the packet, it is dropped below; otherwise the release callback does it.
    packet->AddRef();
    const int result = QlRtpFecAddPacketToFecPacket(static_cast<std::uint32_t>(m_handle), m_pBlock,
                                                    packet->getBuffer(), packet,
                                                    static_cast<std::uint32_t>(packet->getLength()));
    if (result != 0) {
        if (QlRtpFecCallerKeepsPacket(result)) {
            packet->Release();
        }
        return qlVideo::QL_ERR_FAILED;
    }
    // The marker closes a short block too: with 8 packets per block, a frame of 3 still gets its
    // FEC packets before it is delivered.
    if (MarkerOf(packet) || m_packetsInBlock == m_mediaPacketsPerBlock) {
        m_packetsInBlock = 0;
        const int fecResult = getFECPackets(packet);
        // getFECPackets has given the old block away, so a new one is needed even when encoding
        // failed.
        createFECPackets();
        return fecResult;
    }
    return 0;
}

// Closes the open block and turns the engine's FEC payloads into RTP packets on m_pending, with
// the last media packet as the model for their headers.
int qlFecEncoderImpl::getFECPackets(qlVideo::ICompressedVideo* lastMediaPacket)
{
    std::uint32_t count = getNumOfFECPackets();
    std::uint8_t* data[kQlFecMaxFecPerBlock] = {};
    QlRtpFecPacketAppHandle handles[kQlFecMaxFecPerBlock] = {};
    std::uint32_t sizes[kQlFecMaxFecPerBlock] = {};
    std::uint8_t offset = 0;
    std::uint32_t done = 0;
    void* block = m_pBlock;
    // Cleared before the call, so that the block cannot be used again once it has gone to
    // encoding.
    m_pBlock = nullptr;
    const int encoded = QlRtpFecEncodeFecPacket(static_cast<std::uint32_t>(m_handle), block, &count, data, handles,
                                                sizes, &offset, &done);
    if (encoded != 0 || count == 0) {
        return qlVideo::QL_ERR_FAILED;
    }
    int result = 0;
    const std::uint8_t* media = lastMediaPacket->getBuffer();
    for (std::uint32_t n = 0; n < count && n < kQlFecMaxFecPerBlock; ++n) {
        CPacketBuffer* buffer = getNewBuffer();
        const std::size_t length = static_cast<std::size_t>(sizes[n]) + m_fecHeaderLength;
        if (buffer == nullptr || !buffer->setLength(length)) {
            if (buffer != nullptr) {
                buffer->Release();
            }
            result = qlVideo::QL_ERR_NO_RESOURCES;
            // Skipped before a sequence number is taken, so a missing buffer leaves no hole in the
            // sent numbering.
            continue;
        }
        result = 0;
        m_pending.push_back(buffer);
        std::uint8_t* bytes = buffer->getBuffer();
        // Brings over the timestamp and SSRC of the media packet. The low four bits of byte 0, the
        // CSRC count, are then cleared because no CSRC list is copied (0x82 becomes 0x80), and
        // byte 1 gets the FEC payload type with the marker off.
        std::memcpy(bytes, media, kQlRtpHeaderLength);
        bytes[0] &= 0xF0;
        bytes[1] = static_cast<std::uint8_t>(m_fecPayloadType & 0x7F);
        QlWriteBe16(bytes + 2, ++m_lastSequenceNumber);
        ++m_sequenceOffset;
        // The header room past the 12 bytes carries nothing of earlier packets of this buffer.
        std::memset(bytes + kQlRtpHeaderLength, 0, m_fecHeaderLength - kQlRtpHeaderLength);
        std::memcpy(bytes + m_fecHeaderLength, data[n] + offset, sizes[n]);
        buffer->setHeaderLength(m_fecHeaderLength);
        buffer->setTimestamp(lastMediaPacket->getTimestamp());
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Decoder

qlFecDecoderImpl::qlFecDecoderImpl(const qlVideo::qlFecDecodeParam& settings) : qlFecCommon(settings.mediaPayloadType)
{
    m_mediaPayloadType = settings.mediaPayloadType;
    m_fecPayloadType = settings.fecPayloadType;
    m_fecMode = settings.fecMode;
    // In mode 0 no engine is joined: addPacket lends nothing and doFECRestore refuses, so gaps
    // stay open.
    if (m_fecMode == 0) {
        return;
    }
    AllocateFecEngine(DecoderEngineMutex(), g_decoderEngineUsers, &QlRtpFecDecoderEngineAlloc);
    const QlRtpFecCoderConfig config{0, 1, &qlFecDecoderImplReleaseCB, &qlFecDecoderImplReleaseCB, nullptr};
    m_handle = static_cast<std::uint64_t>(QlRtpFecDecoderConstruct(&config, this));
}

qlFecDecoderImpl::~qlFecDecoderImpl()
{
    if (m_fecMode != 0) {
        // The decoder object must go before the share in the engine, since the last share frees
        // the engine.
        if (m_handle != 0) {
            QlRtpFecDecoderDestruct(static_cast<std::uint32_t>(m_handle));
        }
        DeallocateFecEngine(DecoderEngineMutex(), g_decoderEngineUsers, &QlRtpFecDecoderEngineDealloc);
    }
    setEventListener(nullptr);
}

qlVideo::qlStatus qlFecDecoderImpl::setEventListener(qlVideo::IFecDecoderEventListener* listener)
{
    qlAutoLock lock(m_listenerMutex);
    if (listener != nullptr) {
        listener->AddRef();
    }
    if (m_pListener != nullptr) {
        m_pListener->Release();
    }
    m_pListener = listener;
    return qlVideo::QL_OK;
}

qlVideo::IFecDecoderEventListener* qlFecDecoderImpl::getEventListener()
{
    // Works as getDestination does, under a lock of its own, so changing the listener does not
    // wait for the destination.
    qlAutoLock lock(m_listenerMutex);
    if (m_pListener != nullptr) {
        m_pListener->AddRef();
    }
    return m_pListener;
}

// Besides giving the answer it keeps m_nextExpected current: a batch without FEC skips
// processPacket, so the number after its last usable packet is stored here. Once a FEC packet is
// found the field stays untouched, because processPacket measures the gaps from it.
bool qlFecDecoderImpl::hasFecPacket(qlVideo::ICompressedVideo** packets, std::size_t count)
{
    qlVideo::ICompressedVideo* last = nullptr;
    for (std::size_t n = 0; n < count; ++n) {
        qlVideo::ICompressedVideo* packet = packets[n];
        if (!Usable(packet)) {
            continue;
        }
        if ((packet->getBuffer()[1] & 0x7F) == m_fecPayloadType) {
            return true;
        }
        last = packet;
    }
    if (last != nullptr) {
        m_nextExpected = static_cast<std::uint16_t>(SequenceNumberOf(last) + 1);
    }
    return false;
}

qlVideo::qlStatus qlFecDecoderImpl::handleCompressedVideo(qlVideo::ICompressedVideo** packets, std::size_t count)
{
    qlVideo::IFecDelivery* destination = getDestination();
    if (destination == nullptr) {
        return qlVideo::QL_ERR_FAILED;
    }
    // A batch without FEC packets goes on as it is and is not lent to the engine. A null array is
    // passed on too, without touching m_nextExpected.
    if (packets == nullptr || !hasFecPacket(packets, count)) {
        const qlVideo::qlStatus result = destination->handleCompressedVideo(packets, count);
        destination->Release();
        return result;
    }
    // The whole batch goes in before anything is restored, because a FEC packet can stand behind
    // the gap it helps to fill.
    for (std::size_t n = 0; n < count; ++n) {
        addPacket(packets[n]);
    }
    std::vector<qlVideo::ICompressedVideo*> output;
    output.reserve(count + 8);
    std::size_t restored = 0;
    for (std::size_t n = 0; n < count; ++n) {
        processPacket(packets[n], restored, output);
    }
    const qlVideo::qlStatus result = destination->handleCompressedVideo(output.data(), output.size());
    // output holds a reference on each of its packets, received or restored; they are dropped once
    // the destination has returned.
    for (qlVideo::ICompressedVideo* packet : output) {
        packet->Release();
    }
    if (restored != 0) {
        if (qlVideo::IFecDecoderEventListener* listener = getEventListener()) {
            listener->onPacketsRestored(restored);
            listener->Release();
        }
    }
    destination->Release();
    return result;
}

void qlFecDecoderImpl::addPacket(qlVideo::ICompressedVideo* packet)
{
    if (!Usable(packet)) {
        return;
    }
    std::uint8_t* bytes = packet->getBuffer();
    const std::size_t length = packet->getLength();
    const std::uint8_t payloadType = bytes[1] & 0x7F;
    const std::uint16_t sequenceNumber = SequenceNumberOf(packet);
    int result = 0;
    // Media packets go in whole, since FEC recovers RTP header fields as well; a FEC packet goes
    // in from behind its header. The reference is taken before the call because the engine may
    // keep the packet.
    if (payloadType == m_mediaPayloadType && m_fecMode != 0) {
        packet->AddRef();
        result = QlRtpFecDecoderAddReceivedRtpPacket(static_cast<std::uint32_t>(m_handle), bytes, packet,
                                                     static_cast<std::uint32_t>(length), sequenceNumber);
    } else if (payloadType == m_fecPayloadType && m_fecMode != 0) {
        // Clipped to the packet length, so that length - header cannot wrap below zero.
        const std::size_t header = packet->getHeaderLength() < length ? packet->getHeaderLength() : length;
        std::uint32_t reedSolomon = 0;
        std::uint8_t fecPackets = 0;
        packet->AddRef();
        result = QlRtpFecDecoderAddReceivedFecPacket(static_cast<std::uint32_t>(m_handle), sequenceNumber,
                                                     bytes + header, packet,
                                                     static_cast<std::uint32_t>(length - header), &reedSolomon,
                                                     &fecPackets, QlReadBe32(bytes + 8));
    } else {
        return;
    }
    if (QlRtpFecCallerKeepsPacket(result)) {
        packet->Release();
    }
}

// Appends the packet to output, preceded by what can be restored of the numbers missing before it,
// so restored packets stand in sequence order. FEC packets come through here as well and are
// delivered with the rest.
void qlFecDecoderImpl::processPacket(qlVideo::ICompressedVideo* packet, std::size_t& restored,
                                     std::vector<qlVideo::ICompressedVideo*>& output)
{
    if (!Usable(packet)) {
        return;
    }
    const std::uint8_t* bytes = packet->getBuffer();
    const std::uint16_t sequenceNumber = SequenceNumberOf(packet);
    const std::uint32_t timestamp = QlReadBe32(bytes + 4);
    // Counted modulo 65536: with 65534 expected and 1 arriving the gap is 3, and 65534, 65535 and
    // 0 are tried.
    const auto gap = static_cast<std::uint16_t>(sequenceNumber - m_nextExpected);
    if (gap != 0) {
        // Limits the work to the last 8 numbers. With 100 expected, the arrival of 103 tries 100
        // to 102, while 120 tries 112 to 119.
        std::uint16_t number = gap >= 9 ? static_cast<std::uint16_t>(sequenceNumber - 8) : m_nextExpected;
        for (; number != sequenceNumber; ++number) {
            m_nextExpected = static_cast<std::uint16_t>(number + 1);
            if (restorePacket(number, timestamp, output)) {
                ++restored;
            }
        }
    }
    packet->AddRef();
    output.push_back(packet);
    m_nextExpected = static_cast<std::uint16_t>(sequenceNumber + 1);
}

bool qlFecDecoderImpl::restorePacket(std::uint16_t sequenceNumber, std::uint32_t timestamp,
                                     std::vector<qlVideo::ICompressedVideo*>& output)
{
    CPacketBuffer* buffer = getNewBuffer();
    if (buffer == nullptr) {
        return false;
    }
    bool kept = false;
    // The order matters: doFECRestore sets the timestamp that is compared next. It must equal that
    // of the packet behind the gap, which in RTP video normally means the same frame; otherwise
    // the restored packet is discarded.
    if (doFECRestore(sequenceNumber, buffer) && buffer->getTimestamp() == timestamp) {
        buffer->AddRef();
        output.push_back(buffer);
        kept = true;
    }
    // Drops the reference from getNewBuffer on both paths; output has taken its own.
    buffer->Release();
    return kept;
}

bool qlFecDecoderImpl::doFECRestore(std::uint16_t sequenceNumber, CPacketBuffer* buffer)
{
    // Tested before the engine's reference is taken, so there is nothing to give back here.
    if (m_fecMode == 0) {
        return false;
    }
    std::uint8_t* bytes = buffer->getBuffer();
    std::uint16_t length = 0;
    std::uint32_t status = 0;
    std::uint32_t restored = 0;
    buffer->AddRef();  // the engine's, while it holds the buffer
    // One byte short of the buffer: a packet length must stay below its capacity.
    const auto capacity = static_cast<std::uint16_t>(buffer->getCapacity() - 1);
    const int result = QlRtpFecDecoderRestorePacket(static_cast<std::uint32_t>(m_handle), sequenceNumber, bytes,
                                                    capacity, buffer, &length, &status, &restored);
    if (result == 0 && restored == 1 && status == 0) {
        // Keeps the restored marker bit and sets the media payload type: for type 96 with the
        // marker the byte is 0xE0.
        bytes[1] = static_cast<std::uint8_t>((bytes[1] & 0x80) | (m_mediaPayloadType & 0x7F));
        buffer->setTimestamp(QlReadBe32(bytes + 4));
        buffer->setLength(length);
        // The fixed 12 bytes plus 4 per CSRC entry: a count of 2 gives 20.
        buffer->setHeaderLength(kQlRtpHeaderLength + 4u * (bytes[0] & 0x0Fu));
        return true;
    }
    if (QlRtpFecCallerKeepsPacket(result)) {
        buffer->Release();
    }
    return false;
}

}  // namespace Quellin

extern "C" qlVideo::qlFecEncoder* createQlFecEncoder(qlVideo::qlFecEncodeParam* settings)
{
    if (settings == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) Quellin::qlFecEncoderImpl(*settings);
}

extern "C" qlVideo::qlFecDecoder* createQlFecDecoder(qlVideo::qlFecDecodeParam* settings)
{
    // Without settings the decoder gets the same values that the fields of qlFecCommon start with,
    // whereas the encoder's factory returns null.
    const qlVideo::qlFecDecodeParam defaults{96, 120, 0};
    return new (std::nothrow) Quellin::qlFecDecoderImpl(settings != nullptr ? *settings : defaults);
}
